#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flasher/checks/images.h"
#include "flasher/checks/partition_table.h"

namespace flasher {

// The partitions of the table among the images being written (the image at the partition table's
// offset), in table order; none where there is no such image or it does not read as a table.
std::vector<Partition> partitions_in(const std::vector<Image>& images);

// What the flash from `begin` up to `end` holds, by the table, for a line that names a change there:
// "the settings in nvs partition "settings"", "data partition "records"", "the unused end of app
// partition "ota_1", which the device never reads" (past the application this run wrote into it),
// or "app partition "ota_0""; joined by "; ", empty where no partition lies there. `unused_only`
// is cleared unless every partition touched is the unused end of an application's.
std::string held_in(const std::vector<Partition>& partitions, const std::vector<Image>& images, std::uint32_t begin,
                    std::uint32_t end, bool& unused_only);

}  // namespace flasher
