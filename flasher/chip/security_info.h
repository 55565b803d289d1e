#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace flasher::chip {

// GET_SECURITY_INFO's answer as the ROM lays it out, before its status bytes; little-endian. Made
// of bytes only, so it has no padding and its offsets are pinned below. Some ROMs stop after the
// key purposes, without the chip id.
struct SecurityInfoLayout {
    std::uint8_t flags[4];
    std::uint8_t flash_crypt_cnt;
    std::uint8_t key_purposes[7];
    std::uint8_t chip_id[4];
    std::uint8_t api_version[4];
};
static_assert(sizeof(SecurityInfoLayout) == 20);
static_assert(offsetof(SecurityInfoLayout, flash_crypt_cnt) == 4);
static_assert(offsetof(SecurityInfoLayout, chip_id) == 12);
static_assert(offsetof(SecurityInfoLayout, api_version) == 16);

// What the chip says about its locks, and the one place their meaning is decided.
struct SecurityInfo {
    std::uint32_t flags = 0;
    std::uint8_t flash_crypt_cnt = 0;
    std::optional<std::uint32_t> chip_id;  // only in the long form of the answer

    // Two answers that say the same about every field decided on.
    bool operator==(const SecurityInfo&) const = default;

    bool secure_boot() const;
    bool secure_download() const;
    // The counter's eFuse bits are burnt one at a time, each burn turning encryption on or off, in
    // any order of bits: an odd number of set bits means it is on, whatever the value (2 is on, 3 off).
    bool flash_encryption() const { return std::popcount(flash_crypt_cnt) % 2 == 1; }
};

// nullopt when the answer is too short to hold even the flags and the crypt count.
std::optional<SecurityInfo> parse_security_info(std::span<const std::uint8_t> payload);

}  // namespace flasher::chip
