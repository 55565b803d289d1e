#include "devsim/field_layout.h"

#include <stdexcept>
#include <string>

namespace devsim {

namespace {

// Sizes no block or sector divides, as real images and data have them; the applications are
// smaller than the sample set's, as older builds are.
constexpr FieldArea AREAS[] = {
    {"bootloader", 0x0, 20'813},
    {"partition table", 0x8000, 0xC00},
    {"settings", SETTINGS_OFFSET, 0x4A64},  // the rest of the partition erased, as NVS leaves free pages
    {"phy_init", 0xF000, 0x1A0},
    {"stock application", 0x10000, 1'003'539},
    {"bridge application", 0x310000, 900'007},
    {"OTA data, first record", 0x610000, 32},
    {"OTA data, second record", 0x611000, 32},
    {"measurement records", RECORDS_OFFSET, 614'519},
};

void fill_pattern(std::uint8_t* out, std::size_t count, std::uint32_t seed) {
    std::uint32_t state = seed * 0x9E3779B9u;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto byte = static_cast<std::uint8_t>(state >> 24);
        // Data never reads as erased, so where 0xFF is found nothing was written.
        out[i] = byte == 0xFF ? static_cast<std::uint8_t>(seed) : byte;
    }
}

}  // namespace

std::span<const FieldArea> field_areas() { return AREAS; }

std::vector<std::uint8_t> field_flash(std::size_t size) {
    const FieldArea& last = AREAS[std::size(AREAS) - 1];
    if (size < std::size_t(last.offset) + last.data_size)
        throw std::invalid_argument("a field device's flash does not fit in " + std::to_string(size) + " bytes");
    std::vector<std::uint8_t> flash(size, 0xFF);
    for (std::size_t i = 0; i < std::size(AREAS); ++i)
        fill_pattern(flash.data() + AREAS[i].offset, AREAS[i].data_size, static_cast<std::uint32_t>(i + 1));
    return flash;
}

}  // namespace devsim
