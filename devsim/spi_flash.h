#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace devsim {

// NOR flash as the loader sees it: erasing sets whole 4 KiB sectors to 0xFF, programming can
// only clear bits, so data written over anything but erased bytes comes out as old AND new.
class SpiFlash {
public:
    // Sizes from 256 KiB to 128 MiB, powers of two, as real parts come; anything else throws
    // std::invalid_argument.
    explicit SpiFlash(std::size_t size);

    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // Replaces the contents; an image shorter than the flash leaves the rest erased.
    void load(std::span<const std::uint8_t> image);

    // Erases every sector that overlaps [offset, offset + length); returns the bytes erased.
    std::size_t erase_covering(std::uint32_t offset, std::uint32_t length);
    // Programs and reads back: false when the flash does not now hold `data` at `offset`.
    bool program(std::uint32_t offset, std::span<const std::uint8_t> data);
    void flip_bit(std::uint32_t offset, int bit);

    bool contains(std::uint64_t offset, std::uint64_t length) const { return offset + length <= bytes_.size(); }
    std::string md5_hex(std::uint32_t offset, std::uint32_t length) const;
    std::vector<std::uint8_t> read(std::uint32_t offset, std::uint32_t length) const {
        return {bytes_.begin() + offset, bytes_.begin() + offset + length};
    }

    // Manufacturer 0xEF, memory type 0x40, capacity code log2(size), as RDID returns it.
    std::uint32_t jedec_id() const;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace devsim
