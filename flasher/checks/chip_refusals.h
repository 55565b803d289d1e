#pragma once

#include <vector>

#include "flasher/checks/images.h"
#include "flasher/report/report.h"

namespace flasher {

// Every reason the chip or the files give to refuse a write, checked before anything is erased, so
// a refusal leaves the flash as it was: Secure Boot (nothing into the bootloader region), flash
// encryption (no plain images), and each image's header (the chip and chip revisions it was built
// for). Throws Error(refused) naming the first cause; with `force`, reports every cause instead and
// lets the write go on.
void check_write_allowed(const chip::ChipInfo& chip, const std::vector<Image>& images, bool force, Report& report);

// Whether what identified the chip can be believed: every value that decides a refusal read until two
// readings agreed, and the chip's two names for itself and its locks' two sources not contradicting
// each other. Throws Error(refused) saying what disagreed; with `force`, reports it and lets the run
// go on. Checked before anything else is judged of the chip, at every connection.
void check_identity(const chip::ChipInfo& chip, bool force, Report& report);

// The chip's locks alone, as check_write_allowed judges them, for a chip identified again after a
// lost connection: firmware may have turned on flash encryption at its first boot in between.
void check_security(const chip::ChipInfo& chip, const std::vector<Image>& images, bool force, Report& report);

// The chip's locks for `torvanex-flash probe`, which erases and writes flash of its own choosing:
// refused as a write is, and with Secure Boot on wherever it would write, since a locked chip is
// not one to experiment on. Nothing is forced past.
void check_probe_allowed(const chip::ChipInfo& chip, Report& report);

// One line for each application image: which app and version is about to go on the device.
void report_apps(const std::vector<Image>& images, Report& report);

}  // namespace flasher
