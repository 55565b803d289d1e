#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"
#include "flasher/include/phrases.h"
#include "flasher/text/text_format.h"
#include "tests/support/answer_flip_transport.h"
#include "tests/support/flasher_sim_fixture.h"
#include "tests/support/sample_firmware_set.h"
#include "tools/image_builder.h"

// Nothing covers an answer with a checksum, so one bit flipped on the line can make a locked chip
// look open, an ESP32-C3 look like an ESP32-C6 or an old chip look new enough. Each row flips one
// bit of one answer on its way from the simulated chip to our flasher, and the run must end as the
// same run ends without the flip; two sources that contradict each other, or three readings that
// never agree, end in a refusal before anything is erased.
namespace flipped_answers {

using Bytes = std::vector<std::uint8_t>;
using flasher::rom::Op;
using namespace std::chrono_literals;
namespace chip = flasher::chip;

AnswerFlip security(std::size_t nth, std::size_t bit) { return {Op::get_security_info, std::nullopt, nth, bit}; }
AnswerFlip reg(std::uint32_t address, std::size_t nth, std::size_t bit) { return {Op::read_reg, address, nth, value_bit(bit)}; }

// GET_SECURITY_INFO's fields, as bits of its answer.
std::size_t flags_bit(std::size_t n) { return payload_bit(0, n); }
std::size_t crypt_bit(std::size_t n) { return payload_bit(4, n); }
std::size_t chip_id_bit(std::size_t n) { return payload_bit(12, n); }

// The cable goes during the first erase and is back 50 ms later, as the same chip.
void pulled_during_first_erase(devsim::Faults& f) {
    f.drop_during_first_erase = true;
    f.link_returns_after = 50ms;
}

class FlippedAnswers : public FlasherSimFixture {
protected:
    // The updater's write run, `flips` applied to the answers of each connection in turn.
    SimRun update(const std::shared_ptr<devsim::SimulatedRom>& rom, std::vector<std::vector<AnswerFlip>> flips,
                  const Words& options = {}) {
        log_ = {};
        auto plan = std::make_shared<FlipPlan>(FlipPlan{std::move(flips)});
        flasher::NativeFlasher flasher(
            [this, rom, plan] {
                return std::make_unique<RecordingTransport>(
                    std::make_unique<AnswerFlipTransport>(devsim::make_in_process_transport(rom), plan), log_);
            },
            quick_reconnect(flasher::ConnectSettings{1}));
        return run(flasher, write_words(set_, options));
    }

    // How often the last run asked for what a flip changes.
    std::size_t asked(const AnswerFlip& flip) const {
        std::size_t count = 0;
        for (const auto& request : log_.requests)
            count += request[1] == static_cast<std::uint8_t>(flip.op) &&
                     (!flip.address || flasher::le::u32_at(request, flasher::rom::HEADER_SIZE) == *flip.address);
        return count;
    }

    // The set with its bootloader built for chip revision v0.2 and later; the simulated chip is v0.1.
    void bootloader_needs_v0_2() {
        Bytes& boot = set_[0].content;
        boot[15] = 2;
        boot[16] = 0;
        sample_firmware::rehash(boot);
    }

    std::vector<SampleImage> set_ = sample_firmware_set();
    const Bytes before_ = patterned_flash(devsim::DEFAULT_FLASH_SIZE);
};

struct FlipRow {
    const char* name;
    std::function<void(devsim::Faults&)> chip;
    std::vector<std::vector<AnswerFlip>> flips;  // by connection
    const char* says;                            // in the report of the run with the flip
    bool needs_v0_2 = false;
};

TEST_F(FlippedAnswers, OneFlippedBitEndsTheRunAsTheCleanAnswerWould) {
    const auto none = [](devsim::Faults&) {};
    const FlipRow rows[] = {
        {"Secure Boot's flag read as clear", [](auto& f) { f.secure_boot = true; }, {{security(1, flags_bit(0))}},
         "Secure Boot is enabled on this chip"},
        {"a crypt count of 1 read as 3, an even number of bits", [](auto& f) { f.flash_crypt_cnt = 1; }, {{security(1, crypt_bit(1))}},
         "flash encryption is enabled on this chip"},
        {"an ESP32-C3 (5) read as an ESP32-C6 (13)", [](auto& f) { f.chip_id = chip::ESP32C3_CHIP_ID; },
         {{security(1, chip_id_bit(3))}}, "is not the one asked for"},
        {"a v0.1 chip read as v0.3, under a bootloader for v0.2 on", none, {{reg(chip::EFUSE_REVISION_REG, 1, 19)}},
         "needs chip revision v0.2 or later, and this chip is v0.1", true},
        {"secure download mode read as on, which would skip the revision check", none, {{security(1, flags_bit(2))}},
         "needs chip revision v0.2 or later, and this chip is v0.1", true},
        {"a clean chip's chip-detect word one bit off once", none, {{reg(chip::CHIP_DETECT_MAGIC_REG, 1, 0)}},
         "Hash of data verified"},
        {"a clean chip's Secure Boot eFuse read as on once", none, {{reg(chip::EFUSE_RD_REPEAT_DATA2_REG, 1, 20)}},
         "Hash of data verified"},
        {"flash encryption on when the chip comes back, its crypt count read as 0 there",
         [](auto& f) {
             pulled_during_first_erase(f);
             f.returns_with_flash_crypt_cnt = 1;
         },
         {{}, {security(1, crypt_bit(0))}}, "Failed while connecting again on SIM0: flash encryption is enabled on this chip"},
        {"the chip that comes back with its MAC one bit off once", pulled_during_first_erase, {{}, {reg(chip::EFUSE_MAC0_REG, 1, 0)}},
         "Carrying on with"},
    };
    for (const FlipRow& row : rows) {
        SCOPED_TRACE(row.name);
        set_ = sample_firmware_set();
        if (row.needs_v0_2)
            bootloader_needs_v0_2();
        devsim::Faults faults;
        row.chip(faults);
        const AnswerFlip& flip = row.flips.back().front();

        auto clean_rom = chip(before_, faults);
        const SimRun clean = update(clean_rom, {});
        const std::size_t clean_asks = asked(flip);
        auto rom = chip(before_, faults);
        const SimRun flipped = update(rom, row.flips);

        EXPECT_TRUE(flipped.says(row.says)) << flipped.report << flipped.error_text;
        EXPECT_GT(asked(flip), clean_asks) << "the flipped answer was asked for again";
        EXPECT_EQ(flipped.ok, clean.ok) << flipped.report;
        EXPECT_EQ(flipped.error, clean.error);
        EXPECT_EQ(flipped.error_text, clean.error_text);
        EXPECT_EQ(rom->erased_bytes(), clean_rom->erased_bytes());
        EXPECT_TRUE(rom->flash() == clean_rom->flash()) << "the whole flash, as the clean run left it";
        if (row.flips.size() == 1 && !clean.ok) {
            EXPECT_TRUE(rom->flash() == before_) << "refused before erasing";
        }
    }
}

// A bit flipped in every answer to the same request, as a faulty adapter flips it, makes two readings
// agree on a wrong value; the chip's second source for the same fact then contradicts them. Three
// readings that never agree are no value at all. Either way nothing is written.
TEST_F(FlippedAnswers, ContradictionsAndReadingsThatNeverAgreeAreRefusedBeforeErasing) {
    const auto none = [](devsim::Faults&) {};
    const AnswerFlip every = {Op::get_security_info, std::nullopt, AnswerFlip::EVERY, 0};
    const auto in_every = [&](std::size_t bit) {
        AnswerFlip flip = every;
        flip.bit = bit;
        return flip;
    };
    const FlipRow rows[] = {
        {"the chip-detect word one bit off in every reading", none,
         {{reg(chip::CHIP_DETECT_MAGIC_REG, AnswerFlip::EVERY, 4)}},
         "GET_SECURITY_INFO says chip id 13 (ESP32-C6), but the chip-detect word 0x2CE0807F is not an ESP32-C6's"},
        {"an ESP32-C3 whose every answer names an ESP32-C6", [](auto& f) { f.chip_id = chip::ESP32C3_CHIP_ID; },
         {{in_every(chip_id_bit(3))}},
         "GET_SECURITY_INFO says chip id 13 (ESP32-C6), but the chip-detect word 0x1B31506F is an ESP32-C3's"},
        {"Secure Boot on in its eFuse, off in every answer", [](auto& f) { f.secure_boot = true; }, {{in_every(flags_bit(0))}},
         "GET_SECURITY_INFO says Secure Boot off, but its eFuse SECURE_BOOT_EN (bit 20 of 0x600B0838) read on, then on"},
        {"a crypt count of 1 in its eFuse, 0 in every answer", [](auto& f) { f.flash_crypt_cnt = 1; }, {{in_every(crypt_bit(0))}},
         "GET_SECURITY_INFO says crypt count 0, but its eFuse SPI_BOOT_CRYPT_CNT (bits 18-20 of 0x600B0834) read 1, then 1"},
        {"the revision read three different ways", none,
         {{reg(chip::EFUSE_REVISION_REG, 1, 19), reg(chip::EFUSE_REVISION_REG, 2, 20)}},
         "the revision eFuse word (0x600B0850) read 0x000C0000, then 0x00140000, then 0x00040000"},
    };
    for (const FlipRow& row : rows) {
        SCOPED_TRACE(row.name);
        devsim::Faults faults;
        row.chip(faults);
        auto rom = chip(before_, faults);
        const SimRun outcome = update(rom, row.flips);
        EXPECT_EQ(outcome.error, flasher::ErrorKind::refused) << outcome.report << outcome.error_text;
        EXPECT_TRUE(outcome.says("Failed while checking the chip on SIM0: " + std::string(flasher::IDENTITY_UNRELIABLE_PHRASE)))
            << outcome.report;
        EXPECT_TRUE(outcome.says(row.says)) << outcome.report;
        EXPECT_TRUE(outcome.says("Nothing was written. An answer damaged on the cable does this: check the cable and try again"))
            << outcome.report;
        EXPECT_EQ(rom->erased_bytes(), 0u);
        EXPECT_TRUE(rom->flash() == before_) << "refused before erasing";
    }
}

// At a reconnect the MAC decides whether this is still the chip being updated: read three ways, it
// proves neither, and nothing more is written.
TEST_F(FlippedAnswers, AMacReadThreeWaysAtAReconnectEndsTheRunWithoutWritingMore) {
    devsim::Faults faults;
    pulled_during_first_erase(faults);
    auto rom = chip(before_, faults);
    const SimRun outcome =
        update(rom, {{}, {reg(chip::EFUSE_MAC0_REG, 1, 0), reg(chip::EFUSE_MAC0_REG, 2, 1)}});
    EXPECT_EQ(outcome.error, flasher::ErrorKind::refused) << outcome.report << outcome.error_text;
    EXPECT_TRUE(outcome.says("Failed while connecting again on SIM0: " + std::string(flasher::IDENTITY_UNRELIABLE_PHRASE)))
        << outcome.report;
    EXPECT_TRUE(outcome.says("the MAC's low eFuse word (0x600B0844) read 0xCA5E1D43, then 0xCA5E1D40, then 0xCA5E1D42"))
        << outcome.report;
    EXPECT_TRUE(outcome.says("Nothing more was written.")) << outcome.report;
    EXPECT_TRUE(flash_after(rom->flash(), set_) == flash_after(before_, set_)) << "only the first image's sectors changed";
}

TEST_F(FlippedAnswers, ForceWritesPastAnIdentityThatDoesNotHoldTogetherAndSaysSo) {
    auto rom = chip(before_);
    const SimRun outcome = update(rom, {{reg(chip::CHIP_DETECT_MAGIC_REG, AnswerFlip::EVERY, 4)}}, {"--force"});
    EXPECT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
    EXPECT_TRUE(outcome.says("--force: writing although " + std::string(flasher::IDENTITY_UNRELIABLE_PHRASE))) << outcome.report;
    EXPECT_TRUE(rom->flash() == flash_after(before_, set_));
}

// What believing nothing on one reading costs a clean chip: one more request for each value that
// decides a refusal, and one for each lock eFuse, which agrees with the answer already read twice.
TEST_F(FlippedAnswers, ACleanChipIsAskedOnceMoreForEachValueThatDecides) {
    auto rom = chip(before_);
    ASSERT_TRUE(run(rom, standard_words() + Words{"chip-id"}, 1).ok);
    const struct {
        AnswerFlip what;
        std::size_t asked;
    } costs[] = {
        {security(1, 0), 2},
        {reg(chip::CHIP_DETECT_MAGIC_REG, 1, 0), 2},
        {reg(chip::EFUSE_REVISION_REG, 1, 0), 2},
        {reg(chip::EFUSE_MAC0_REG, 1, 0), 2},
        {reg(chip::EFUSE_MAC1_REG, 1, 0), 2},
        {reg(chip::EFUSE_RD_REPEAT_DATA1_REG, 1, 0), 1},
        {reg(chip::EFUSE_RD_REPEAT_DATA2_REG, 1, 0), 1},
    };
    for (const auto& cost : costs)
        EXPECT_EQ(asked(cost.what), cost.asked) << flasher::hex32(cost.what.address.value_or(0));
}

}  // namespace flipped_answers
