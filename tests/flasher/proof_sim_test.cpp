#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>

#include "flasher/include/phrases.h"
#include "tests/support/field_flash.h"
#include "tests/support/flasher_sim_fixture.h"
#include "tests/support/sample_firmware_set.h"

// "완료" is a claim about the whole flash. Each row starts the chip with the flash of a device from
// the field (older images, the settings and the records, erased space after every image and between
// the data), damages what no checksum covers, and checks how the run ends and what the whole flash
// holds afterwards: on success exactly the images over what was there, on a failure the images as
// well and nothing changed outside the places the failure names, each of which really changed.
namespace proven_flash {

using Bytes = std::vector<std::uint8_t>;
using devsim::BeginDamage;
using namespace std::chrono_literals;

enum class Ends { done, refused, outside_changed };

// How far into the chip's life things happen: the sample set's data blocks, counted as the chip
// hears them in a first full write over the field flash.
struct Row {
    std::string name;
    std::function<void(devsim::Faults&)> chip;
    Ends ends;
    std::vector<std::size_t> named = {};  // places the failure must name
    std::vector<std::string> says = {};
    std::function<Bytes(const Bytes&)> start = {};  // the flash the chip starts with; the field's when unset
    Words options = {};
    // What a refusal leaves of the flash it started with, when the refusal came after an erase.
    std::function<Bytes(Bytes)> refused_leaves = {};
};

// The spans "0x........-0x........" a failure line names, as [begin, end).
std::vector<std::pair<std::size_t, std::size_t>> named_spans(const std::string& text) {
    static const std::regex span("0x([0-9A-F]{8})-0x([0-9A-F]{8})");
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it)
        spans.emplace_back(std::stoul((*it)[1], nullptr, 16), std::stoul((*it)[2], nullptr, 16) + 1);
    return spans;
}

class ProvenFlash : public FlasherSimFixture {
protected:
    // One stream an image, so that the nth BEGIN the chip hears is the nth image's.
    ProvenFlash() { stream_piece_ = 16 * 1024 * 1024; }

    const std::vector<SampleImage>& set_ = sample_firmware_set();
    const Bytes field_ = devsim::field_flash();
    const Bytes updated_ = flash_after(field_, set_);

    // A second press: the flash holds the set, but for image `index` (if any), which is still the field's.
    std::function<Bytes(const Bytes&)> holding_all_but(std::size_t index) const {
        return [this, index](const Bytes& field) {
            Bytes flash = flash_after(field, set_);
            if (index >= set_.size())
                return flash;
            const SampleImage& image = set_[index];
            std::copy(field.begin() + image.offset, field.begin() + static_cast<std::ptrdiff_t>(sector_end(image)),
                      flash.begin() + image.offset);
            return flash;
        };
    }

    static std::function<void(devsim::Faults&)> begin_damaged(std::size_t nth, BeginDamage::Word word, std::uint32_t mask) {
        return [=](devsim::Faults& f) { f.damage_begins.push_back(BeginDamage::flipping(nth, word, mask)); };
    }

    // Data blocks the chip hears before the `nth` image's stream in a first full write over the field
    // flash, where every image differs from the start and goes as one stream.
    std::size_t blocks_before(std::size_t nth) const {
        std::size_t blocks = 0;
        for (std::size_t i = 0; i + 1 < nth; ++i)
            blocks += flasher::compress_image(padded(set_[i].content), flasher::DEFAULT_BLOCK_SIZE).block_count();
        return blocks;
    }

    static Bytes padded(Bytes content) {
        content.resize((content.size() + 3) / 4 * 4, 0xFF);
        return content;
    }

    // What the whole flash must hold after the run, and that each place the failure names changed.
    void expect_flash(const Row& row, const SimRun& outcome, const Bytes& start, const Bytes& flash) const {
        if (row.ends == Ends::refused) {
            EXPECT_TRUE(flash == (row.refused_leaves ? row.refused_leaves(start) : start)) << "a refusal that wrote";
            return;
        }
        if (row.ends == Ends::done) {
            EXPECT_TRUE(flash == updated_) << "the whole flash, outside the images included";
            return;
        }
        const auto spans = named_spans(outcome.error_text);
        ASSERT_FALSE(spans.empty()) << outcome.error_text;
        const auto named = [&](std::size_t at) {
            return std::any_of(spans.begin(), spans.end(), [at](const auto& span) { return at >= span.first && at < span.second; });
        };
        for (std::size_t at = 0; at < flash.size(); ++at) {
            if (flash[at] != updated_[at] && !named(at)) {
                ADD_FAILURE() << "the flash changed at " << flasher::hex32(static_cast<std::uint32_t>(at))
                              << ", which the failure does not name: " << outcome.error_text;
                break;
            }
        }
        for (const auto& [begin, end] : spans) {
            const bool changed = !std::equal(flash.begin() + static_cast<std::ptrdiff_t>(begin),
                                             flash.begin() + static_cast<std::ptrdiff_t>(end), start.begin() + static_cast<std::ptrdiff_t>(begin));
            EXPECT_TRUE(changed) << "named but unchanged: " << flasher::hex32(static_cast<std::uint32_t>(begin));
        }
        for (const std::size_t place : row.named)
            EXPECT_TRUE(named(place)) << flasher::hex32(static_cast<std::uint32_t>(place)) << " is not named: " << outcome.error_text;
    }
};

TEST_F(ProvenFlash, WhatNoChecksumCoversEndsTheRunTruthfullyOnAFieldDevice) {
    using Word = BeginDamage::Word;
    const std::string outside(flasher::OUTSIDE_CHANGED_PHRASE);
    const SampleImage& stock = set_[3];
    const SampleImage& bridge = set_[4];
    ASSERT_EQ(stock.offset, 0x10000u);
    ASSERT_EQ(bridge.offset, 0x310000u);

    const std::vector<Row> rows = {
        // The table's size arrives 8 KiB larger: its erase runs on into the settings, past a sector
        // after the table that holds settings too; nothing else looks like trouble.
        {"a BEGIN's size one bit off: the table's erase runs into the settings", begin_damaged(2, Word::size, 0x2000),
         Ends::outside_changed, {SETTINGS_OFFSET},
         {outside, "(the settings in nvs partition \"settings\"; data partition \"phy_init\")", "every image is in place and was read back"}},
        // The OTA data's 8 KiB become 40 KiB: the erase runs over the erased tail of the OTA data
        // partition into the records.
        {"a BEGIN's size one bit off: the OTA data's erase runs into the records", begin_damaged(3, Word::size, 0x8000),
         Ends::outside_changed, {RECORDS_OFFSET}, {"(data partition \"records\")", "settings or records there may be lost"}},
        // The stock app's size 256 KiB larger: its erase runs on past the app into the end of its own
        // partition, which the device never reads, and which held data from an older app.
        {"a BEGIN's size one bit off: the stock app's erase runs into the unused end of its partition",
         begin_damaged(4, Word::size, 0x40000), Ends::outside_changed, {0x150000},
         {std::string(flasher::UNUSED_END_ONLY_PHRASE), "(the unused end of app partition \"ota_0\", which the device never reads)",
          "the device's settings and records are untouched"},
         [](const Bytes& field) {
             Bytes flash = field;
             std::fill(flash.begin() + 0x140000, flash.begin() + 0x160000, 0x5A);
             return flash;
         }},
        {"the bridge sent one bit off, into free space, and that stream broken off by a lost answer",
         [this](devsim::Faults& f) {
             f.damage_begins.push_back(BeginDamage::flipping(5, Word::offset, 0x100000));
             f.lose_reply_to_data_frame = blocks_before(5) + 20;
         },
         Ends::outside_changed, {bridge.offset ^ 0x100000}},
        {"a second press: the table's write lands on the bootloader already in place", begin_damaged(1, Word::offset, 0x8000), Ends::done,
         {}, {"bootloader.bin at 0x00000000 no longer holds what was written"}, holding_all_but(1)},
        {"a second press: the bridge's write lands on the stock app already in place and past it",
         begin_damaged(1, Word::offset, 0x200000), Ends::outside_changed, {sector_end(stock)},
         {"stock-ota0.app at 0x00010000 no longer holds what was written"}, holding_all_but(4)},
        // Everything is in place, but one digit of the answer for the stock app's first region is
        // damaged: that region is written, and its write request goes astray into free space.
        {"a second press: a damaged digit in the comparison, and that region's write sent astray",
         [](devsim::Faults& f) {
             f.flip_answers.push_back(devsim::AnswerFlip::in_md5_digit(7, 0));
             f.damage_begins.push_back(BeginDamage::flipping(1, Word::offset, 0x200000));
         },
         Ends::outside_changed, {stock.offset ^ 0x200000}, {}, holding_all_but(set_.size())},
        {"the stock app sent two bits off, apart from its place", begin_damaged(4, Word::offset, 0x500000), Ends::outside_changed,
         {stock.offset ^ 0x500000}},
        {"the stock app sent two bits off, overlapping its own place", begin_damaged(4, Word::offset, 0x3000), Ends::outside_changed,
         {sector_end(stock)}},
        {"the stock app sent to 0x0, over the bootloader, the table and the settings, with noise on the line",
         [](devsim::Faults& f) {
             f.damage_begins.push_back(BeginDamage{4, Word::offset, 16});
             f.flip_reply_bit_every = 300;
         },
         Ends::outside_changed, {SETTINGS_OFFSET}},
        // The bootloader's size 32 KiB larger: its erase runs over the table into the settings.
        {"the bootloader's size one bit off, then the cable pulled during that erase and back",
         [](devsim::Faults& f) {
             f.damage_begins.push_back(BeginDamage{1, Word::size, 15});
             f.drop_during_first_erase = true;
             f.link_returns_after = 50ms;
         },
         Ends::outside_changed, {SETTINGS_OFFSET}, {"Carrying on with bootloader.bin"}},
        {"a brown-out behind a data block of the stock app, the port still there",
         [this](devsim::Faults& f) { f.restart_after_data_frames.push_back(blocks_before(4) + 30); }, Ends::done, {},
         {"restarted into its loader", "Hash of data verified: stock-ota0.app"}},
        {"a brown-out behind the bootloader's last data block", [this](devsim::Faults& f) { f.restart_after_data_frames.push_back(blocks_before(2)); },
         Ends::done, {}, {"restarted into its loader", "Hash of data verified: bootloader.bin"}},
        // Locked at the chip's return, the run stops: the bootloader's first erase has happened.
        {"flash encryption on when the chip comes back",
         [](devsim::Faults& f) {
             f.drop_during_first_erase = true;
             f.link_returns_after = 50ms;
             f.returns_with_flash_crypt_cnt = 1;
         },
         Ends::refused, {}, {"Failed while connecting again on SIM0: flash encryption is enabled on this chip"}, {}, {},
         [this](Bytes flash) {
             std::fill_n(flash.begin(), sector_end(set_[0]), 0xFF);
             return flash;
         }},
        {"the security state unreadable once", [](devsim::Faults& f) { f.security_info_refusals = 1; }, Ends::done},
        {"the security state unreadable always", [](devsim::Faults& f) { f.security_info_refusals = devsim::ALWAYS; }, Ends::refused, {},
         {std::string(flasher::SECURITY_UNKNOWN_PHRASE), "check the cable and try again"}},
        {"the security state unreadable always, and --force", [](devsim::Faults& f) { f.security_info_refusals = devsim::ALWAYS; },
         Ends::done, {}, {"--force: writing although the chip's security state could not be read"}, {}, {"--force"}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        devsim::Faults faults;
        row.chip(faults);
        const Bytes start = row.start ? row.start(field_) : field_;
        auto rom = chip(start, faults);
        const SimRun outcome = run(rom, write_words(set_, row.options), 1);
        EXPECT_EQ(outcome.ok, row.ends == Ends::done) << outcome.error_text << "\n" << outcome.report;
        if (row.ends != Ends::done) {
            const auto kind = row.ends == Ends::refused ? flasher::ErrorKind::refused : flasher::ErrorKind::device;
            EXPECT_EQ(outcome.error, kind) << outcome.error_text;
        }
        for (const std::string& words : row.says)
            EXPECT_TRUE(outcome.says(words) || outcome.error_text.find(words) != std::string::npos) << words << "\n" << outcome.report;
        expect_flash(row, outcome, start, rom->flash());
    }
}

// Each burn of the flash-crypt count's eFuse turns encryption on or off: an odd number of set bits is on.
TEST_F(ProvenFlash, TheFlashCryptCountIsReadAsBurnt) {
    for (const auto& [count, on] : {std::pair{0, false}, {1, true}, {2, true}, {3, false}, {7, true}}) {
        SCOPED_TRACE(count);
        devsim::Faults faults;
        faults.flash_crypt_cnt = static_cast<std::uint8_t>(count);
        auto rom = chip(field_, faults);
        const SimRun outcome = run(rom, write_words(set_), 1);
        EXPECT_EQ(outcome.ok, !on) << outcome.report;
        EXPECT_TRUE(outcome.says(std::string("flash encryption ") + (on ? "on" : "off") + " (crypt count " + std::to_string(count) + ")"));
        EXPECT_TRUE(rom->flash() == (on ? field_ : updated_));
    }
}

// A run that erases nothing reads nothing more; one that erases hashes the flash outside the images
// before its first erase and after its last write, and names what it proved.
TEST_F(ProvenFlash, OnlyARunThatErasesProvesTheFlashOutsideTheImages) {
    auto rom = chip(field_);
    const SimRun first = run(rom, write_words(set_));
    ASSERT_TRUE(first.ok) << first.report;
    EXPECT_TRUE(first.says("Read the flash back: 4 images as written, and the ")) << first.report;
    const SimRun second = run(rom, write_words(set_));
    ASSERT_TRUE(second.ok) << second.report;
    EXPECT_FALSE(second.says("Read the flash back")) << second.report;
    EXPECT_EQ(log_.count(flasher::rom::Op::flash_defl_begin), 0u);
    EXPECT_TRUE(rom->flash() == updated_);
}

}  // namespace proven_flash
