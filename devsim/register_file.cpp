/*
 * Answers register reads from fixed identity words, from lock fields computed out of what
 * set_locks stored, and otherwise from a map of written values. read tries the fixed and computed
 * addresses first, and write drops anything aimed at those same addresses, so the two lists have
 * to match. Setting the user bit in the SPI command register runs the flash's identification
 * command, which takes its inputs from the map and leaves its answer there.
 */
#include "devsim/register_file.h"

#include <stdexcept>
#include <string>

#include "flasher/chip/chip_facts.h"
#include "flasher/protocol/protocol.h"

namespace devsim {

namespace rom = flasher::rom;

RegisterFile::RegisterFile(const ChipProfile& chip, std::uint32_t jedec_id, std::uint32_t revision_word)
    : chip_(chip), jedec_id_(jedec_id), revision_word_(revision_word) {}

std::uint32_t RegisterFile::revision_word(int major, int minor) {
    if (major < 0 || major > 3 || minor < 0 || minor > 15)
        throw std::invalid_argument("chip revision v" + std::to_string(major) + "." + std::to_string(minor) +
                                    " does not fit the eFuse (major 0 to 3, minor 0 to 15)");
    // v1.2 becomes 2 << 18 | 1 << 22, which is 0x480000.
    return std::uint32_t(minor) << 18 | std::uint32_t(major) << 22;
}

void RegisterFile::set_locks(std::uint32_t security_flags, std::uint8_t flash_crypt_cnt) {
    security_flags_ = security_flags;
    flash_crypt_cnt_ = flash_crypt_cnt;
}

std::uint32_t RegisterFile::read(std::uint32_t address) const {
    namespace chip = flasher::chip;
    switch (address) {
    // The field holds three bits: a count above 7 is one no ESP32-C6 reports, and the host finds the
    // two disagreeing, as it should.
    case chip::EFUSE_RD_REPEAT_DATA1_REG:
        return (flash_crypt_cnt_ & chip::EFUSE_SPI_BOOT_CRYPT_CNT_MASK) << chip::EFUSE_SPI_BOOT_CRYPT_CNT_SHIFT;
    case chip::EFUSE_RD_REPEAT_DATA2_REG:
        return (security_flags_ & chip::SECURE_BOOT_EN) ? chip::EFUSE_SECURE_BOOT_EN_BIT : 0;
    case flasher::chip::CHIP_DETECT_MAGIC_REG:
        return chip_.detect_magic;
    case flasher::chip::EFUSE_MAC0_REG:
        return MAC0;
    case flasher::chip::EFUSE_MAC1_REG:
        return MAC1;
    case flasher::chip::EFUSE_REVISION_REG:
        return revision_word_;
    default:
        break;
    }
    auto found = written_.find(address);
    return found == written_.end() ? 0 : found->second;
}

void RegisterFile::write(std::uint32_t address, std::uint32_t value, std::uint32_t mask, bool flash_attached) {
    switch (address) {
    case flasher::chip::CHIP_DETECT_MAGIC_REG:
    case flasher::chip::EFUSE_MAC0_REG:
    case flasher::chip::EFUSE_MAC1_REG:
    case flasher::chip::EFUSE_REVISION_REG:
    case flasher::chip::EFUSE_RD_REPEAT_DATA1_REG:
    case flasher::chip::EFUSE_RD_REPEAT_DATA2_REG:
        return;
    default:
        break;
    }
    // This reference is used again after run_user_command, which may insert into the map. That
    // works because an unordered_map keeps references to its elements valid through a rehash; a
    // container that moves its elements would break it.
    std::uint32_t& cell = written_[address];
    cell = (cell & ~mask) | (value & mask);
    if (address == flasher::chip::SPI_CMD_REG && (cell & flasher::chip::SPI_CMD_USR)) {
        if (flash_attached)
            run_user_command();
        // The controller finishes a 24-bit read long before the host's next READ_REG arrives.
        cell &= ~flasher::chip::SPI_CMD_USR;
    }
}

void RegisterFile::run_user_command() {
    std::uint32_t usr = read(flasher::chip::SPI_USR_REG);
    std::uint32_t command = read(flasher::chip::SPI_USR2_REG) & 0xFF;
    if (!(usr & flasher::chip::SPI_USR_COMMAND) || !(usr & flasher::chip::SPI_USR_MISO) || command != flasher::chip::FLASH_RDID)
        return;
    // The register holds the bit count less one: 23 means 24 bits and a mask of 0xFFFFFF. Counts
    // run from 1 to 1024, and from 32 up the full mask is taken, since shifting a 32-bit value by
    // 32 is undefined.
    std::uint32_t bits = (read(flasher::chip::SPI_MISO_DLEN_REG) & 0x3FF) + 1;
    std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    written_[flasher::chip::SPI_W0_REG] = jedec_id_ & mask;
}

}  // namespace devsim
