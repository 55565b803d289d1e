#pragma once

#include "devsim/field_layout.h"

// The flash of a TORVANEX-410 from the field, for tests that start the chip with one: older
// images, the settings and the measurement records, with erased space after each image and between
// the data (see devsim::field_flash). Needs devsim_core.
using devsim::field_areas;
using devsim::field_flash;
using devsim::FieldArea;
using devsim::RECORDS_OFFSET;
using devsim::SETTINGS_OFFSET;
