#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flasher {

// One entry of a partition table as the bootloader reads it.
struct Partition {
    std::uint8_t type = 0;  // 0 an application, 1 data
    std::uint8_t subtype = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string label;  // as the entry holds it, up to its first 0 byte
};

inline constexpr std::uint8_t PARTITION_APP = 0x00;
inline constexpr std::uint8_t PARTITION_DATA = 0x01;
inline constexpr std::uint8_t SUBTYPE_NVS = 0x02;

// The entries of a partition table read from the start of `file`: entries of 32 bytes, each opening
// with AA 50; the first that does not (the checksum entry, erased flash) ends the table, which never
// runs past 0xC00 bytes. Empty where the file does not open with an entry.
std::vector<Partition> partition_entries(std::span<const std::uint8_t> file);

}  // namespace flasher
