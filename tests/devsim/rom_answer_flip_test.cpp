/*
 * Makes the simulated ROM flip chosen bits in chosen answers and reads the values back through
 * ordinary request packets. Each flip names a kind of answer, which one of that kind counting from
 * 1, and a bit, so the number and order of the requests decide what is hit. The three tests cover
 * security info, register reads and MD5 digests. Each also checks struck().flipped_answers, which
 * counts damaged answers and not flipped bits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "devsim/register_file.h"
#include "flasher/chip/chip_facts.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;

// A bit flipped inside an answer's value, where no checksum shows it: the answer arrives whole and
// well-formed, and only the value it carries is wrong, for the one answer the fault names.
namespace answer_flip_test {

using devsim::AnswerFlip;
namespace chip = flasher::chip;

// GET_SECURITY_INFO's payload, field by field.
struct Security {
    // The defaults describe an undamaged answer of a chip with no faults set, so Security{} serves
    // as the expected value for a clean reply.
    std::uint32_t flags = 0;
    // A single byte in the payload, at byte 4, widened here so that it prints as a number and not
    // as a character.
    std::uint32_t crypt_cnt = 0;
    std::uint64_t key_purposes = 0;  // bytes 5 to 11, the first lowest
    std::uint32_t chip_id = chip::ESP32C6_CHIP_ID;
    std::uint32_t eco = 0;
    bool operator==(const Security&) const = default;
};

// Lets a failed comparison print the fields by name.
std::ostream& operator<<(std::ostream& out, const Security& s) {
    return out << "{flags " << s.flags << ", crypt " << s.crypt_cnt << ", keys " << s.key_purposes << ", chip " << s.chip_id
               << ", eco " << s.eco << "}";
}

// The next answer, checked for the shape the ROM gives it; nullopt when it was a refusal.
std::optional<Security> ask_security(devsim::SimulatedRom& rom) {
    // The EXPECT lines only record a failure and carry on, so each is followed by a return that
    // keeps the indexing below within bounds.
    const auto replies = round_trip(rom, packet(Op::get_security_info, Bytes{}));
    EXPECT_EQ(replies.size(), 1u) << "one whole answer";
    if (replies.size() != 1 || !replies[0].ok())
        return std::nullopt;
    const Bytes& data = replies[0].data;
    EXPECT_EQ(data.size(), 20u + 4u);
    // All flag bits set matches no expected answer, so a reply of the wrong length fails the case
    // and is not taken for a refusal, which is nullopt.
    if (data.size() != 24)
        return Security{~0u};
    std::uint64_t keys = 0;
    // Goes from byte 11 down to byte 5, so that byte 5 ends up in the lowest eight bits and byte
    // 11 in bits 48 to 55.
    for (int i = 6; i >= 0; --i)
        keys = keys << 8 | data[5 + std::size_t(i)];
    return Security{u32_at(data, 0), data[4], keys, u32_at(data, 12), u32_at(data, 16)};
}

// Builds a Faults inside an expression, so that each row of a case table can hold its own
// settings.
devsim::Faults faults_with(std::function<void(devsim::Faults&)> set) {
    devsim::Faults faults;
    set(faults);
    return faults;
}

TEST(RomAnswerFlip, FlipsOneBitOfTheNamedSecurityInfoAnswer) {
    const Security c6{};
    const Security c3{0, 0, 0, chip::ESP32C3_CHIP_ID, 0};
    const Security secure{1, 0, 0, chip::ESP32C6_CHIP_ID, 0};
    const Security crypt_1{0, 1, 0, chip::ESP32C6_CHIP_ID, 0};
    struct Case {
        const char* name;
        devsim::Faults faults;
        std::vector<std::optional<Security>> answers;  // nullopt: refused
        std::size_t flipped;
    };
    const Case cases[] = {
        {"Secure Boot read as clear once", faults_with([](auto& f) {
             f.secure_boot = true;
             // The arguments are the answer's number, the byte and the bit. Bit 0 of byte 0 is the
             // flag that Secure Boot sets, so the first answer reads 0 and the next two read 1
             // again.
             f.flip_answers = {AnswerFlip::in_security_info(1, 0, 0)};
         }),
         {Security{0, 0, 0, chip::ESP32C6_CHIP_ID, 0}, secure, secure},
         1},
        {"crypt count 1 read as 3", faults_with([](auto& f) {
             f.flash_crypt_cnt = 1;
             // Bit 1 of byte 4 turns 1 into 1 ^ 2 = 3.
             f.flip_answers = {AnswerFlip::in_security_info(1, 4, 1)};
         }),
         {Security{0, 3, 0, chip::ESP32C6_CHIP_ID, 0}, crypt_1},
         1},
        {"chip id 5 read as 13 in the second answer", faults_with([](auto& f) {
             f.chip_id = chip::ESP32C3_CHIP_ID;
             // The chip id starts at byte 12, and bit 3 turns 5 into 5 ^ 8 = 13, which is the C6's
             // id: a damaged answer can name another real chip.
             f.flip_answers = {AnswerFlip::in_security_info(2, 12, 3)};
         }),
         {c3, Security{0, 0, 0, chip::ESP32C6_CHIP_ID, 0}, c3},
         1},
        {"a key purpose and the eco version, by bit number into the payload",
         faults_with([](auto& f) {
             // Bits counted from the start of the payload: 11 * 8 + 7 = 95 is the top bit of the
             // last key purpose, and 16 * 8 + 2 = 130 adds 4 to the eco version. Both fall in one
             // answer, so the count is 1.
             f.flip_answers = {AnswerFlip{AnswerFlip::Answer::security_info, 1, std::nullopt, 11 * 8 + 7},
                               AnswerFlip{AnswerFlip::Answer::security_info, 1, std::nullopt, 16 * 8 + 2}};
         }),
         {Security{0, 0, 0x80ull << 48, chip::ESP32C6_CHIP_ID, 4}, c6},
         1},
        {"two flips in the first answer, a third in the second", faults_with([](auto& f) {
             // Byte 13 is the second byte of the chip id, so its bit 0 adds 0x100. Three flips
             // strike two answers, hence a count of 2.
             f.flip_answers = {AnswerFlip::in_security_info(1, 4, 0), AnswerFlip::in_security_info(1, 13, 0),
                               AnswerFlip::in_security_info(2, 0, 2)};
         }),
         {Security{0, 1, 0, chip::ESP32C6_CHIP_ID | 0x100, 0}, Security{4, 0, 0, chip::ESP32C6_CHIP_ID, 0}, c6},
         2},
        {"a refusal carries no value and is not counted", faults_with([](auto& f) {
             // The first request is refused, so the flip meant for answer 1 lands on the second
             // request's reply.
             f.security_info_refusals = 1;
             f.flip_answers = {AnswerFlip::in_security_info(1, 0, 0)};
         }),
         {std::nullopt, Security{1, 0, 0, chip::ESP32C6_CHIP_ID, 0}, c6},
         1},
        {"a bit past the payload flips nothing", faults_with([](auto& f) {
             // The payload is 20 bytes, bits 0 to 159; bit 160 would be the first of the status
             // bytes, which stay as they are.
             f.flip_answers = {AnswerFlip{AnswerFlip::Answer::security_info, 1, std::nullopt, 20 * 8}};
         }),
         {c6},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new ROM for each case, because the answer counts start with it.
        devsim::SimulatedRom rom(c.faults);
        rom.enter_download_mode();
        for (std::size_t n = 0; n < c.answers.size(); ++n)
            EXPECT_EQ(ask_security(rom), c.answers[n]) << "answer " << n + 1;
        EXPECT_EQ(rom.struck().flipped_answers, c.flipped);
    }
}

TEST(RomAnswerFlip, FlipsOneBitOfTheNamedRegisterRead) {
    using devsim::RegisterFile;
    const std::uint32_t revision = RegisterFile::revision_word(0, 1);
    struct Read {
        std::uint32_t address;
        std::uint32_t heard;
    };
    struct Case {
        const char* name;
        std::vector<AnswerFlip> flips;
        std::vector<Read> reads;
        std::size_t flipped;
    };
    // in_register counts reads of its own register only, so the second read of the magic is the
    // third read overall. in_any_register counts every read, whatever the address. The expected
    // value is the true one with the named bit inverted: 1u << 22 is shifted first and then XORed.
    const Case cases[] = {
        {"the revision word once; reads of other registers not counted",
         {AnswerFlip::in_register(1, chip::EFUSE_REVISION_REG, 22)},
         {{chip::EFUSE_MAC0_REG, RegisterFile::MAC0}, {chip::EFUSE_REVISION_REG, revision ^ 1u << 22}, {chip::EFUSE_REVISION_REG, revision}},
         1},
        {"the chip-detect magic, its second read",
         {AnswerFlip::in_register(2, chip::CHIP_DETECT_MAGIC_REG, 0)},
         {{chip::CHIP_DETECT_MAGIC_REG, chip::ESP32C6_MAGIC},
          {chip::EFUSE_MAC0_REG, RegisterFile::MAC0},
          {chip::CHIP_DETECT_MAGIC_REG, chip::ESP32C6_MAGIC ^ 1u},
          {chip::CHIP_DETECT_MAGIC_REG, chip::ESP32C6_MAGIC}},
         1},
        {"whichever register is read second",
         {AnswerFlip::in_any_register(2, 31)},
         {{chip::EFUSE_MAC0_REG, RegisterFile::MAC0}, {chip::EFUSE_MAC1_REG, RegisterFile::MAC1 ^ 0x80000000u},
          {chip::EFUSE_MAC0_REG, RegisterFile::MAC0}},
         1},
        {"two registers, each once",
         {AnswerFlip::in_register(1, chip::CHIP_DETECT_MAGIC_REG, 4), AnswerFlip::in_register(1, chip::EFUSE_REVISION_REG, 18)},
         {{chip::EFUSE_REVISION_REG, revision ^ 1u << 18}, {chip::CHIP_DETECT_MAGIC_REG, chip::ESP32C6_MAGIC ^ 0x10u},
          {chip::EFUSE_REVISION_REG, revision}, {chip::CHIP_DETECT_MAGIC_REG, chip::ESP32C6_MAGIC}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::SimulatedRom rom(faults_with([&](auto& f) { f.flip_answers = c.flips; }));
        rom.enter_download_mode();
        for (const Read& read : c.reads) {
            // A register's value travels in the reply's value word, not in its data.
            const auto replies = round_trip(rom, packet(Op::read_reg, words({read.address})));
            ASSERT_EQ(replies.size(), 1u) << "one whole answer";
            EXPECT_TRUE(replies[0].ok());
            EXPECT_EQ(replies[0].data.size(), 4u) << "the status bytes only";
            EXPECT_EQ(replies[0].value, read.heard) << std::hex << "register 0x" << read.address;
        }
        EXPECT_EQ(rom.struck().flipped_answers, c.flipped);
        EXPECT_EQ(command(rom, Op::get_security_info, Bytes{}).data.at(12), chip::ESP32C6_CHIP_ID)
            << "other answers untouched";
    }
}

// An MD5 answer's digit turned into another hex digit: the digest still looks like one.
TEST(RomAnswerFlip, TurnsOneDigitOfTheNamedMd5Answer) {
    // Digits count from 0, so 31 is the last of the 32 in the second answer.
    devsim::SimulatedRom rom(faults_with([](auto& f) { f.flip_answers = {AnswerFlip::in_md5_digit(2, 31)}; }));
    rom.enter_download_mode();
    command(rom, Op::spi_attach, words({0, 0}));
    // Keeps the 32 digits and drops the status bytes behind them. Each call is one more counted
    // answer, so the order of the three calls below matters.
    const auto md5 = [&rom] {
        const Bytes data = command(rom, Op::spi_flash_md5, words({0, 0x1000, 0, 0})).data;
        return std::string(data.begin(), data.begin() + 32);
    };
    // All three requests cover the same 0x1000 bytes and nothing is written between them, so only
    // the flip can make the digests differ.
    const std::string erased = md5();
    const std::string damaged = md5();
    EXPECT_EQ(md5(), erased) << "the third answer untouched";
    ASSERT_EQ(damaged.size(), erased.size());
    EXPECT_EQ(damaged.substr(0, 31), erased.substr(0, 31));
    EXPECT_NE(damaged[31], erased[31]);
    EXPECT_NE(std::string("0123456789abcdef").find(damaged[31]), std::string::npos) << "still a hex digit";
    EXPECT_EQ(rom.struck().flipped_answers, 1u);
}

}  // namespace answer_flip_test
