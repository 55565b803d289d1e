#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devsim/simulated_rom.h"

namespace devsim {

// Where the TORVANEX-410's partition table puts the data an update must leave alone.
inline constexpr std::uint32_t SETTINGS_OFFSET = 0x9000;
inline constexpr std::uint32_t RECORDS_OFFSET = 0x612000;

// One area of a field device's flash: `data_size` bytes of a pattern of its own from `offset`,
// then erased (0xFF) up to the next area's offset, or the end of the flash after the last.
struct FieldArea {
    const char* name;
    std::uint32_t offset;
    std::uint32_t data_size;
};

// The areas in flash order: an older bootloader, partition table, settings, phy_init data, older
// stock and bridge applications, the two OTA data records and the measurement records.
std::span<const FieldArea> field_areas();

// The flash of a TORVANEX-410 that has been in use: the same bytes on every call, none of the data
// 0xFF, each area's pattern its own, so that a byte tells which area it came from and erased space
// lies right after every image and between the data. Throws std::invalid_argument for a size the
// layout does not fit in.
std::vector<std::uint8_t> field_flash(std::size_t size = DEFAULT_FLASH_SIZE);

}  // namespace devsim
