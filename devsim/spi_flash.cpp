/*
 * Models a NOR flash as a byte vector whose size is fixed at construction. load() sets the
 * contents directly, while erase_covering() and program() follow the rules of the part: program()
 * cannot turn a 0 bit back into 1, so a region has to be erased before different data is written
 * there. An erase that runs past the end is clipped to the flash, but a program that does so is
 * refused whole.
 */
#include "devsim/spi_flash.h"

#include <QCryptographicHash>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "flasher/chip/chip_facts.h"
#include "flasher/protocol/protocol.h"

namespace devsim {

namespace {
constexpr std::size_t MIN_SIZE = 256 * 1024;
constexpr std::size_t MAX_SIZE = 128 * 1024 * 1024;
}  // namespace

SpiFlash::SpiFlash(std::size_t size) {
    if (size < MIN_SIZE || size > MAX_SIZE || !std::has_single_bit(size))
        throw std::invalid_argument("flash size must be a power of two from 256 KiB to 128 MiB");
    bytes_.assign(size, 0xFF);
}

void SpiFlash::load(std::span<const std::uint8_t> image) {
    if (image.size() > bytes_.size())
        throw std::invalid_argument("flash image is larger than the flash");
    std::copy(image.begin(), image.end(), bytes_.begin());
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(image.size()), bytes_.end(), 0xFF);
}

std::size_t SpiFlash::erase_covering(std::uint32_t offset, std::uint32_t length) {
    if (length == 0)
        return 0;
    constexpr std::uint64_t sector = flasher::chip::SECTOR_SIZE;
    std::uint64_t first = offset / sector * sector;
    // Rounds the end up to a sector boundary: offset 0x1800 with length 0x1000 erases 0x1000 to
    // 0x3000 and returns 0x2000. The sum is 64-bit because two 32-bit values could wrap.
    std::uint64_t end = (std::uint64_t(offset) + length + sector - 1) / sector * sector;
    end = std::min<std::uint64_t>(end, bytes_.size());
    if (first >= end)
        return 0;
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(first), bytes_.begin() + static_cast<std::ptrdiff_t>(end),
              0xFF);
    return static_cast<std::size_t>(end - first);
}

bool SpiFlash::program(std::uint32_t offset, std::span<const std::uint8_t> data) {
    if (!contains(offset, data.size()))
        return false;
    bool matches = true;
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint8_t& cell = bytes_[offset + i];
        // Old 0xF0 programmed with 0x3C leaves 0x30 and makes the result false; the bytes after a
        // mismatch are still programmed.
        cell &= data[i];
        matches = matches && cell == data[i];
    }
    return matches;
}

void SpiFlash::flip_bit(std::uint32_t offset, int bit) {
    if (offset < bytes_.size())
        bytes_[offset] ^= static_cast<std::uint8_t>(1u << (bit & 7));
}

std::string SpiFlash::md5_hex(std::uint32_t offset, std::uint32_t length) const {
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(QByteArrayView(reinterpret_cast<const char*>(bytes_.data()) + offset, qsizetype(length)));
    return md5.result().toHex().toStdString();
}

std::uint32_t SpiFlash::jedec_id() const {
    // For a power of two the trailing zero count is the log2: 8 MiB gives 23 (0x17), so the ID is
    // 0x1740EF.
    auto capacity = static_cast<std::uint32_t>(std::countr_zero(bytes_.size()));
    return capacity << 16 | 0x40u << 8 | 0xEFu;
}

}  // namespace devsim
