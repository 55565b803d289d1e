/*
 * Runs the loader's identify() against a scripted chip whose answers can differ from one reading
 * to the next, and checks how often the host asked, which doubts it reports and what it concluded.
 * Each case is a script made by c6() plus the expected results; check() plays it over a fake link
 * and then counts the requests in the bytes the host wrote. The first test varies repeated
 * readings of one source, the second sets two sources of one fact against each other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"
#include "flasher/loader/loader.h"
#include "tests/flasher/fake_transport.h"
#include "tests/flasher/scripted_chip.h"

// Identifying the chip when the line damages some of its answers: a value is believed when two
// readings agree, a third breaks a tie, and three different readings, or two sources of the same
// fact that contradict each other, leave a doubt that names what was read.
namespace identity_readings {

using namespace scripted;
namespace chip = flasher::chip;

// The minor revision starts at bit 18: with bit 19 set as well it is 3, the word 0x000C0000 that
// the cases call v0.3.
constexpr std::uint32_t V0_1 = 1u << 18;  // the revision word of a v0.1 chip
constexpr std::uint32_t SECURE_BOOT_WORD = chip::EFUSE_SECURE_BOOT_EN_BIT;

std::uint32_t crypt_word(std::uint32_t count) { return count << chip::EFUSE_SPI_BOOT_CRYPT_CNT_SHIFT; }

Bytes locks(std::uint32_t flags, std::uint8_t crypt_count, std::uint32_t chip_id = chip::ESP32C6_CHIP_ID) {
    Bytes info = security_info(flags, chip_id);
    // Byte 4 is the crypt count, just after the four bytes of flags.
    info[4] = crypt_count;
    return info;
}

// A clean ESP32-C6 at v0.1 with no locks, with `change` applied.
ScriptedChip c6(const std::function<void(ScriptedChip&)>& change = {}) {
    ScriptedChip rom;
    // The lock eFuses are left out of this list. The cases expect them to read 0 then, which
    // agrees with the answer of no locks below.
    rom.registers = {{chip::CHIP_DETECT_MAGIC_REG, chip::ESP32C6_MAGIC}, {chip::EFUSE_REVISION_REG, V0_1}};
    rom.security_info = locks(0, 0);
    if (change)
        change(rom);
    return rom;
}

// How many times the host asked for `address` (0: GET_SECURITY_INFO).
std::size_t asked(const FakeTransport& link, std::uint32_t address) {
    std::vector<Bytes> requests;
    flasher::slip::Decoder decoder;
    decoder.feed(link.written, requests);
    std::size_t count = 0;
    for (const Bytes& request : requests) {
        // Byte 1 of a request is its opcode, and a register read carries its address right after
        // the eight header bytes. The opcode is compared first, so the address is looked at only
        // in requests that have one.
        if (address == 0)
            count += request[1] == static_cast<std::uint8_t>(Op::get_security_info);
        else
            count += request[1] == static_cast<std::uint8_t>(Op::read_reg) && flasher::le::u32_at(request, 8) == address;
    }
    return count;
}

std::string all(const std::vector<std::string>& doubts) {
    std::string text;
    for (const std::string& doubt : doubts)
        text += doubt + "\n";
    return text;
}

struct Case {
    const char* name;
    ScriptedChip rom;
    std::uint32_t address;  // whose requests are counted; 0: GET_SECURITY_INFO
    // Exact, over the whole of identify(): one request too many fails just as one too few does.
    std::size_t requests;
    std::string doubt;  // empty: none
    std::function<void(const flasher::chip::ChipInfo&)> holds = {};
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    FakeTransport link;
    link.respond = c.rom;
    flasher::Loader loader(link);
    const flasher::chip::ChipInfo info = loader.identify();
    EXPECT_EQ(asked(link, c.address), c.requests);
    if (c.doubt.empty()) {
        EXPECT_TRUE(info.doubts.empty()) << all(info.doubts);
    } else {
        ASSERT_EQ(info.doubts.size(), 1u) << all(info.doubts);
        EXPECT_EQ(info.doubts.front(), c.doubt);
    }
    if (c.holds)
        c.holds(info);
}

TEST(IdentityReadings, TwoReadingsThatAgreeAreBelievedAThirdBreaksATieAndThreeDifferentOnesAreDoubted) {
    // Returns a check that runs later, so major and minor are captured by value; references would
    // dangle once this call returns.
    const auto revision_is = [](int major, int minor) {
        return [=](const flasher::chip::ChipInfo& info) {
            EXPECT_EQ(info.revision_major, major);
            EXPECT_EQ(info.revision_minor, minor);
        };
    };
    const auto secure_boot_is = [](bool on) {
        return [=](const flasher::chip::ChipInfo& info) {
            ASSERT_TRUE(info.security);
            EXPECT_EQ(info.secure_boot(), on);
        };
    };
    // Two equal readings stop at 2 requests, and a mismatch costs a third. 0x000C0000 followed by
    // 0x00040000 twice gives v0.1 with no doubt, while three different words give one doubt that
    // lists them in the order read. The chip-detect variants flip one low bit each: 0x2CE0806F
    // becomes 0x2CE0806E and 0x2CE0806D.
    const Case cases[] = {
        {"the revision read alike twice", c6(), chip::EFUSE_REVISION_REG, 2, "", revision_is(0, 1)},
        {"the revision's first reading v0.3, then v0.1 twice",
         c6([](auto& r) { r.turns[chip::EFUSE_REVISION_REG] = {V0_1 | 1u << 19, V0_1}; }), chip::EFUSE_REVISION_REG, 3, "",
         revision_is(0, 1)},
        {"the revision's second reading v0.3", c6([](auto& r) { r.turns[chip::EFUSE_REVISION_REG] = {V0_1, V0_1 | 1u << 19, V0_1}; }),
         chip::EFUSE_REVISION_REG, 3, "", revision_is(0, 1)},
        {"the revision read three ways",
         c6([](auto& r) { r.turns[chip::EFUSE_REVISION_REG] = {V0_1 | 1u << 19, V0_1 | 1u << 20, V0_1}; }),
         chip::EFUSE_REVISION_REG, 3, "the revision eFuse word (0x600B0850) read 0x000C0000, then 0x00140000, then 0x00040000"},
        {"the locks answered alike twice", c6(), 0, 2, "", secure_boot_is(false)},
        {"Secure Boot's flag lost in the first answer",
         c6([](auto& r) {
             // Two turns serve three requests: the expected result, Secure Boot on, needs the last
             // turn to be given again, not the default security_info, which has the flag off.
             r.security_turns = {locks(0, 0), locks(1, 0)};
             // The eFuse has to agree with the majority, or the contradiction between the two
             // sources would add a doubt of its own.
             r.registers[chip::EFUSE_RD_REPEAT_DATA2_REG] = SECURE_BOOT_WORD;
         }),
         0, 3, "", secure_boot_is(true)},
        {"the locks answered three ways", c6([](auto& r) { r.security_turns = {locks(1, 0), locks(0, 2), locks(0, 0)}; }), 0, 3,
         "GET_SECURITY_INFO answered flags 0x00000001, crypt count 0, chip id 13; then flags 0x00000000, crypt count 2, chip id "
         "13; then flags 0x00000000, crypt count 0, chip id 13",
         [](const flasher::chip::ChipInfo& info) {
             EXPECT_FALSE(info.security) << "no answer is taken for the locks";
             EXPECT_TRUE(info.is_esp32c6()) << "the chip-detect word still names the chip";
         }},
        {"the chip-detect word read alike twice", c6(), chip::CHIP_DETECT_MAGIC_REG, 2, ""},
        {"the chip-detect word read three ways",
         c6([](auto& r) { r.turns[chip::CHIP_DETECT_MAGIC_REG] = {chip::ESP32C6_MAGIC ^ 1, chip::ESP32C6_MAGIC ^ 2, chip::ESP32C6_MAGIC}; }),
         chip::CHIP_DETECT_MAGIC_REG, 3, "the chip-detect word (0x40001000) read 0x2CE0806E, then 0x2CE0806D, then 0x2CE0806F"},
    };
    for (const Case& c : cases)
        check(c);
}

// The chip names itself twice (GET_SECURITY_INFO's chip id, the chip-detect word) and states its locks
// twice (that answer, the eFuses). A contradiction that outlasts reading again is a doubt; a second
// source read once is enough while it agrees.
TEST(IdentityReadings, TheChipsTwoNamesAndItsLocksTwoSourcesMayNotContradictEachOther) {
    // A lock eFuse is read once while it matches the answer and once more when it does not. Where
    // it reads on, then off, the second reading matches and settles the matter without a doubt; a
    // mismatch seen twice is reported with both readings. A chip-detect word of a known chip is
    // named as that chip's, an unknown one only as not an ESP32-C6's.
    const Case cases[] = {
        {"the eFuses agree with the answer, one reading each",
         c6([](auto& r) {
             r.security_info = locks(1, 1);
             r.registers[chip::EFUSE_RD_REPEAT_DATA1_REG] = crypt_word(1);
             r.registers[chip::EFUSE_RD_REPEAT_DATA2_REG] = SECURE_BOOT_WORD;
         }),
         chip::EFUSE_RD_REPEAT_DATA1_REG, 1, ""},
        {"Secure Boot's eFuse read wrong once, then right twice",
         c6([](auto& r) { r.turns[chip::EFUSE_RD_REPEAT_DATA2_REG] = {SECURE_BOOT_WORD, 0}; }), chip::EFUSE_RD_REPEAT_DATA2_REG, 2, ""},
        {"Secure Boot on in its eFuse, off in the answer",
         c6([](auto& r) { r.registers[chip::EFUSE_RD_REPEAT_DATA2_REG] = SECURE_BOOT_WORD; }), chip::EFUSE_RD_REPEAT_DATA2_REG, 2,
         "GET_SECURITY_INFO says Secure Boot off, but its eFuse SECURE_BOOT_EN (bit 20 of 0x600B0838) read on, then on"},
        {"the crypt count 1 in the answer, 0 in its eFuse", c6([](auto& r) { r.security_info = locks(0, 1); }),
         chip::EFUSE_RD_REPEAT_DATA1_REG, 2,
         "GET_SECURITY_INFO says crypt count 1, but its eFuse SPI_BOOT_CRYPT_CNT (bits 18-20 of 0x600B0834) read 0, then 0"},
        {"an ESP32-C6 by its chip id, an ESP32-C3 by its chip-detect word",
         c6([](auto& r) { r.registers[chip::CHIP_DETECT_MAGIC_REG] = chip::ESP32C3_MAGIC; }), chip::CHIP_DETECT_MAGIC_REG, 2,
         "GET_SECURITY_INFO says chip id 13 (ESP32-C6), but the chip-detect word 0x1B31506F is an ESP32-C3's"},
        {"an ESP32-C6 by its chip id, by its chip-detect word no chip we know",
         c6([](auto& r) { r.registers[chip::CHIP_DETECT_MAGIC_REG] = 0x2CE0806E; }), chip::CHIP_DETECT_MAGIC_REG, 2,
         "GET_SECURITY_INFO says chip id 13 (ESP32-C6), but the chip-detect word 0x2CE0806E is not an ESP32-C6's"},
        {"an ESP32-C3 by both", c6([](auto& r) {
             // Both sources name the other chip, and then this ESP32-C6 lock eFuse is not read at
             // all: 0 requests.
             r.security_info = locks(0, 0, chip::ESP32C3_CHIP_ID);
             r.registers[chip::CHIP_DETECT_MAGIC_REG] = chip::ESP32C3_MAGIC;
         }),
         chip::EFUSE_RD_REPEAT_DATA1_REG, 0, "", [](const flasher::chip::ChipInfo& info) { EXPECT_EQ(info.chip_id, chip::ESP32C3_CHIP_ID); }},
        {"secure download mode, which refuses register reads: nothing to hold the answer against",
         c6([](auto& r) {
             // The flag in the answer has to be enough to hold back the register read: the
             // chip-detect word is asked for 0 times, and its absence is no doubt.
             r.security_info = locks(chip::SECURE_DOWNLOAD_ENABLE, 1);
             r.registers.clear();
         }),
         chip::CHIP_DETECT_MAGIC_REG, 0, ""},
    };
    for (const Case& c : cases)
        check(c);
}

}  // namespace identity_readings
