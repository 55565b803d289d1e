/*
 * Writes three images to a simulated ROM whose Faults invert bits in the offset or size of chosen
 * BEGIN commands, then compares the outcome with a model. The host side always sends the undamaged
 * ASKED offsets; the table states where each erase and image should land instead. after_writing()
 * plays those landings onto the same starting pattern that the ROM was loaded with, so a stray
 * byte anywhere in the flash shows.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/devsim/rom_harness.h"

using namespace rom_test;

// No checksum covers a BEGIN, so the chip carries out whatever offset and size arrive: each case
// writes three small images and checks the whole flash for where their erases and bytes went.
namespace begin_damage_test {

using devsim::BeginDamage;
using Word = BeginDamage::Word;

constexpr std::size_t FLASH_SIZE = 4 * 1024 * 1024;
constexpr std::uint32_t IMAGE_SIZE = 0x400;
constexpr std::uint32_t ASKED[] = {0x20000, 0x40000, 0x60000};

// Where one BEGIN's erase went and how far it reached, as the chip took it.
struct Landing {
    std::uint32_t offset;
    std::uint32_t erase_size;
};

Bytes before_writing() {
    Bytes flash(FLASH_SIZE);
    // Depends on both the byte's position and its sector number, so neighbouring sectors differ
    // and a shifted erase or write cannot go unnoticed.
    for (std::size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<std::uint8_t>(i * 13 ^ i >> 12 ^ 0x3C);
    return flash;
}

// Each erase covers whole 4 KiB sectors; image n is filled with n + 1.
Bytes after_writing(const std::vector<Landing>& landings) {
    Bytes flash = before_writing();
    for (std::size_t n = 0; n < landings.size(); ++n) {
        const std::size_t first = landings[n].offset / 0x1000 * 0x1000;
        // Rounds the end up to a sector: offset 0x41000 with size 0x10400 ends at 0x51400, so the
        // erase runs to 0x52000. Landings must fit inside FLASH_SIZE.
        const std::size_t end = (std::size_t(landings[n].offset) + landings[n].erase_size + 0xFFF) / 0x1000 * 0x1000;
        std::fill(flash.begin() + std::ptrdiff_t(first), flash.begin() + std::ptrdiff_t(end), 0xFF);
        // A damaged size changes only the erase; the host still sends one block of IMAGE_SIZE
        // bytes.
        std::fill_n(flash.begin() + landings[n].offset, IMAGE_SIZE, static_cast<std::uint8_t>(n + 1));
    }
    return flash;
}

TEST(RomBeginDamage, TheChipErasesAndWritesWhereTheDamagedWordsSay) {
    struct Case {
        const char* name;
        std::vector<BeginDamage> damages;
        std::vector<Landing> landings;
    };
    // Landings are the asked words XORed with the damage: 0x20000 with bit 17 gives 0, 0x40000 ^
    // 0x210000 gives 0x250000, and size 0x400 ^ 0x3000 gives 0x3400. Bits are numbered 0 to 31 and
    // BEGINs from 1.
    const Case cases[] = {
        {"nothing damaged", {}, {{0x20000, 0x400}, {0x40000, 0x400}, {0x60000, 0x400}}},
        {"one bit of the first offset", {BeginDamage{1, Word::offset, 17}}, {{0x0, 0x400}, {0x40000, 0x400}, {0x60000, 0x400}}},
        {"two bits of the second offset", {BeginDamage::flipping(2, Word::offset, 0x00210000)},
         {{0x20000, 0x400}, {0x250000, 0x400}, {0x60000, 0x400}}},
        {"two bits of the first size", {BeginDamage::flipping(1, Word::size, 0x00003000)},
         {{0x20000, 0x3400}, {0x40000, 0x400}, {0x60000, 0x400}}},
        {"the first and third BEGIN, the second untouched",
         {BeginDamage{1, Word::offset, 12}, BeginDamage::flipping(3, Word::offset, 0x00030000)},
         {{0x21000, 0x400}, {0x40000, 0x400}, {0x50000, 0x400}}},
        {"offset and size of the same BEGIN", {BeginDamage::flipping(2, Word::offset, 0x1000), BeginDamage{2, Word::size, 16}},
         {{0x20000, 0x400}, {0x41000, 0x10400}, {0x60000, 0x400}}},
        {"a bit past 31 damages nothing", {BeginDamage{1, Word::offset, 32}}, {{0x20000, 0x400}, {0x40000, 0x400}, {0x60000, 0x400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.damage_begins = c.damages;
        devsim::SimulatedRom rom(faults, FLASH_SIZE);
        rom.load_flash(before_writing());
        rom.enter_download_mode();
        attach(rom, FLASH_SIZE);
        for (std::size_t n = 0; n < std::size(ASKED); ++n) {
            // The chip must accept the damaged BEGIN as well: nothing in its reply tells the host
            // that the words changed.
            ASSERT_TRUE(command(rom, Op::flash_begin, words({IMAGE_SIZE, 1, IMAGE_SIZE, ASKED[n], 0})).ok()) << "BEGIN " << n + 1;
            auto block = data_packet(0, Bytes(IMAGE_SIZE, static_cast<std::uint8_t>(n + 1)));
            EXPECT_TRUE(command(rom, Op::flash_data, block.data, block.checksum).ok()) << "image " << n + 1;
        }
        std::size_t erased = 0;
        // Counts whole sectors from the one holding the offset, so size 0x3400 at 0x20000 adds
        // 0x4000.
        for (const Landing& landing : c.landings)
            erased += (landing.offset % 0x1000 + landing.erase_size + 0xFFF) / 0x1000 * 0x1000;
        EXPECT_EQ(rom.erased_bytes(), erased);
        EXPECT_TRUE(rom.flash() == after_writing(c.landings)) << "the whole flash";
    }
}

}  // namespace begin_damage_test
