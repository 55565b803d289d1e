#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the host and the simulated chip know about the ESP32-C6 itself, apart from the wire format:
// how it names itself, where its registers and eFuses are, what its security flags mean and how its
// flash is laid out. The one place to look when a number about the chip is in doubt.
namespace flasher::chip {

// GET_SECURITY_INFO's chip id (also the one in an image's header), and the word at the chip-detect
// address for ROMs that lack that command.
inline constexpr std::uint32_t ESP32C6_CHIP_ID = 13;
inline constexpr std::uint32_t ESP32C3_CHIP_ID = 5;
inline constexpr std::uint32_t CHIP_DETECT_MAGIC_REG = 0x40001000;
inline constexpr std::uint32_t ESP32C6_MAGIC = 0x2CE0806F;
inline constexpr std::uint32_t ESP32C3_MAGIC = 0x1B31506F;

struct KnownChip {
    std::uint32_t chip_id;
    const char* name;
};

// Every chip id an image or a ROM may name, so that a wrong board or a wrong download is called by
// its name rather than "unknown".
inline constexpr KnownChip KNOWN_CHIPS[] = {
    {0, "ESP32"},     {2, "ESP32-S2"},  {ESP32C3_CHIP_ID, "ESP32-C3"}, {9, "ESP32-S3"},
    {12, "ESP32-C2"}, {ESP32C6_CHIP_ID, "ESP32-C6"}, {16, "ESP32-H2"}, {18, "ESP32-P4"},
};

// The chip's marketing name, or empty for an id no table row has.
inline std::string name_of(std::uint32_t chip_id) {
    for (const KnownChip& known : KNOWN_CHIPS)
        if (known.chip_id == chip_id)
            return known.name;
    return {};
}

// The chip each chip-detect word we know belongs to, so that the word and GET_SECURITY_INFO's chip
// id can be held against each other.
struct KnownMagic {
    std::uint32_t magic;
    std::uint32_t chip_id;
};
inline constexpr KnownMagic KNOWN_MAGICS[] = {{ESP32C6_MAGIC, ESP32C6_CHIP_ID}, {ESP32C3_MAGIC, ESP32C3_CHIP_ID}};

inline std::optional<std::uint32_t> chip_id_of_magic(std::uint32_t magic) {
    for (const KnownMagic& known : KNOWN_MAGICS)
        if (known.magic == magic)
            return known.chip_id;
    return std::nullopt;
}

// eFuse words the loader reads: the MAC (low 16 bits of MAC1 and all of MAC0) and the revision.
inline constexpr std::uint32_t EFUSE_MAC0_REG = 0x600B0844;
inline constexpr std::uint32_t EFUSE_MAC1_REG = 0x600B0848;
inline constexpr std::uint32_t EFUSE_REVISION_REG = 0x600B0850;

// The lock eFuses themselves, a second source for what GET_SECURITY_INFO says. BLOCK0 is read from
// 0x600B082C on, one word per 32 bits of the block, so its bit N sits at bit N % 32 of the word
// 0x600B082C + 4 * (N / 32).
// EFUSE_RD_REPEAT_DATA1_REG: SPI_BOOT_CRYPT_CNT, BLOCK0 bits 82..84, is bits 18..20.
inline constexpr std::uint32_t EFUSE_RD_REPEAT_DATA1_REG = 0x600B0834;
inline constexpr int EFUSE_SPI_BOOT_CRYPT_CNT_SHIFT = 18;
inline constexpr std::uint32_t EFUSE_SPI_BOOT_CRYPT_CNT_MASK = 0x7;
// EFUSE_RD_REPEAT_DATA2_REG: SECURE_BOOT_EN, BLOCK0 bit 116, is bit 20.
inline constexpr std::uint32_t EFUSE_RD_REPEAT_DATA2_REG = 0x600B0838;
inline constexpr std::uint32_t EFUSE_SECURE_BOOT_EN_BIT = 1u << 20;

inline std::uint32_t spi_boot_crypt_cnt_in(std::uint32_t repeat_data1) {
    return (repeat_data1 >> EFUSE_SPI_BOOT_CRYPT_CNT_SHIFT) & EFUSE_SPI_BOOT_CRYPT_CNT_MASK;
}
inline bool secure_boot_en_in(std::uint32_t repeat_data2) { return (repeat_data2 & EFUSE_SECURE_BOOT_EN_BIT) != 0; }
inline constexpr std::uint32_t UART_DATE_REG = 0x6000007C;

// SPI1 (MSPI) registers used to read the flash chip's JEDEC id through the ROM.
inline constexpr std::uint32_t SPI_BASE = 0x60003000;
inline constexpr std::uint32_t SPI_CMD_REG = SPI_BASE + 0x00;
inline constexpr std::uint32_t SPI_ADDR_REG = SPI_BASE + 0x04;
inline constexpr std::uint32_t SPI_USR_REG = SPI_BASE + 0x18;
inline constexpr std::uint32_t SPI_USR1_REG = SPI_BASE + 0x1C;
inline constexpr std::uint32_t SPI_USR2_REG = SPI_BASE + 0x20;
inline constexpr std::uint32_t SPI_MOSI_DLEN_REG = SPI_BASE + 0x24;
inline constexpr std::uint32_t SPI_MISO_DLEN_REG = SPI_BASE + 0x28;
inline constexpr std::uint32_t SPI_W0_REG = SPI_BASE + 0x58;
inline constexpr std::uint32_t SPI_CMD_USR = 1u << 18;
inline constexpr std::uint32_t SPI_USR_COMMAND = 1u << 31;
inline constexpr std::uint32_t SPI_USR_MISO = 1u << 28;
inline constexpr std::uint8_t FLASH_RDID = 0x9F;

// GET_SECURITY_INFO's flags word.
inline constexpr std::uint32_t SECURE_BOOT_EN = 1u << 0;
inline constexpr std::uint32_t SECURE_DOWNLOAD_ENABLE = 1u << 2;
// Everything below this offset is the second-stage bootloader, which Secure Boot checks; the
// partition table follows it there.
inline constexpr std::uint32_t BOOTLOADER_REGION_END = 0x8000;
inline constexpr std::uint32_t PARTITION_TABLE_OFFSET = 0x8000;

// Flash geometry: the erase unit, the block SPI_SET_PARAMS is told of, and the program page.
inline constexpr std::uint32_t SECTOR_SIZE = 0x1000;
inline constexpr std::uint32_t BLOCK_SIZE = 0x10000;
inline constexpr std::uint32_t PAGE_SIZE = 0x100;

}  // namespace flasher::chip
