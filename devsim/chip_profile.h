#pragma once

#include <cstdint>
#include <string>

namespace devsim {

// What tells one chip from another on the wire: the id in GET_SECURITY_INFO, the word at the
// chip-detect address, and the ROM's boot text.
struct ChipProfile {
    std::uint32_t chip_id;
    std::uint32_t detect_magic;
    const char* rom_version_line;
};

ChipProfile chip_profile(std::uint32_t chip_id);

// The text the ROM prints at 115200 baud when it comes out of reset, lines ending in CR LF.
std::string download_banner(const ChipProfile& chip);
std::string flash_boot_banner(const ChipProfile& chip);

}  // namespace devsim
