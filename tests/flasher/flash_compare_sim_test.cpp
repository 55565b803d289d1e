#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "flasher/protocol/slip.h"
#include "flasher/session/write_plan.h"
#include "tests/support/flasher_sim_fixture.h"

// A rerun writes only what the flash does not hold yet, and still proves every image by its MD5.
namespace {

using Bytes = std::vector<std::uint8_t>;
using flasher::rom::Op;

constexpr std::size_t REGION = flasher::CompareSettings{}.region_size;

std::size_t extent(const SampleImage& image) { return sector_end(image) - image.offset; }

class ComparingFlasher : public FlasherSimFixture {
protected:
    // The sample set in its write order: bootloader, table, OTA data, stock app, bridge app.
    const std::vector<SampleImage> images_ = sample_images();
    const SampleImage& stock_ = images_[3];
    const SampleImage& bridge_ = images_[4];
    const Bytes patterned_ = patterned_flash(devsim::DEFAULT_FLASH_SIZE);
    const Bytes updated_ = flash_after(patterned_, images_);

    // The flash a link drop leaves when it strikes `cut` bytes into the stock app: its sectors
    // were erased at the start of its write, the apps after it not yet begun.
    Bytes cut_in_stock(std::size_t cut) const {
        Bytes flash = updated_;
        std::fill(flash.begin() + stock_.offset + cut, flash.begin() + stock_.offset + extent(stock_), 0xFF);
        std::copy_n(patterned_.begin() + bridge_.offset, extent(bridge_), flash.begin() + bridge_.offset);
        return flash;
    }

    // The whole set, as the updater's write run sends it.
    SimRun update(const std::shared_ptr<devsim::SimulatedRom>& rom, const Words& options = {}) {
        return run(rom, write_words(images_, options), 1);
    }

    // Host bytes on the wire up to the middle of the `nth` request with opcode `op` in a clean
    // run from `flash`: where to pull the cable to strike inside that request.
    std::size_t bytes_into(const Bytes& flash, Op op, std::size_t nth) {
        const SimRun clean = update(chip(flash));
        EXPECT_TRUE(clean.ok) << clean.report << clean.error_text;
        std::size_t bytes = 0;
        std::size_t seen = 0;
        for (const auto& request : log_.requests) {
            const std::size_t size = flasher::slip::encode(request).size();
            if (request[1] == std::uint8_t(op) && seen++ == nth)
                return bytes + size / 2;
            bytes += size;
        }
        ADD_FAILURE() << "a clean run sends fewer than " << nth + 1 << " such requests";
        return 0;
    }

};

// Every image in place afterwards, each proven by one verification line, nothing outside the
// images' sectors changed, and only as much erased as the case needs.
TEST_F(ComparingFlasher, WritesOnlyWhatDiffersWhateverTheFlashHeld) {
    std::size_t all_extents = 0;
    for (const SampleImage& image : images_)
        all_extents += extent(image);
    const std::size_t ota_extent = extent(images_[2]);
    Bytes changed_in_middle = updated_;
    changed_in_middle[stock_.offset + 150 * 1024] ^= 0x10;

    struct Case {
        std::string name;
        Bytes flash;
        std::size_t erased;
        std::size_t images_left_alone;  // reported as already in the flash
    };
    std::vector<Case> cases = {
        {"the same set again", updated_, 0, 5},
        {"one changed region in the middle of an app", changed_in_middle, REGION, 4},
        {"another firmware everywhere", patterned_, all_extents, 0},
        {"all 0xFF, as from the factory", Bytes(devsim::DEFAULT_FLASH_SIZE, 0xFF), all_extents - ota_extent, 1},
    };
    // Cut before the first block, one block in, on a region boundary, inside a region, in the last
    // block (on a byte of text, which is never 0xFF like the erased flash).
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1024}, REGION, 2 * REGION + 5 * 1024 + 4, stock_.content.size() - 100})
        cases.push_back({"stock app cut at " + std::to_string(cut), cut_in_stock(cut), extent(stock_) - cut / REGION * REGION + extent(bridge_), 3});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rom = chip(c.flash);
        const SimRun outcome = update(rom);
        ASSERT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
        EXPECT_EQ(rom->flash(), flash_after(c.flash, images_)) << "each image in place, every other byte as it was";
        EXPECT_EQ(outcome.count("Hash of data verified"), 5u) << outcome.report;
        EXPECT_EQ(rom->erased_bytes(), c.erased);
        EXPECT_EQ(outcome.count("is already in the flash; left in place, nothing written."), c.images_left_alone) << outcome.report;
        EXPECT_EQ(log_.count(Op::flash_defl_begin) == 0, c.erased == 0);
    }
}

TEST_F(ComparingFlasher, APartWriteSaysWhatItKeptAndItsProgressStaysInsideThePartWritten) {
    Bytes flash = updated_;
    flash[stock_.offset + 150 * 1024] ^= 0x10;
    auto rom = chip(flash);
    const SimRun outcome = update(rom);
    ASSERT_TRUE(outcome.ok) << outcome.report << outcome.error_text;

    const std::string kept = "Writing stock.bin (" + std::to_string(stock_.content.size()) + " bytes) at 0x00010000: " +
                             flasher::amount_text(stock_.content.size() - REGION) +
                             " of it already in the flash, left in place; writing the other 64.0 KiB...";
    EXPECT_TRUE(outcome.says(kept)) << outcome.report;
    const std::regex progress(R"(Writing at 0x([0-9A-F]{8})\.\.\. \((\d+) %\))");
    std::vector<int> percents;
    for (auto it = std::sregex_iterator(outcome.report.begin(), outcome.report.end(), progress); it != std::sregex_iterator(); ++it) {
        const auto address = std::stoul((*it)[1].str(), nullptr, 16);
        EXPECT_GE(address, stock_.offset + 2 * REGION) << it->str();
        EXPECT_LT(address, stock_.offset + 3 * REGION) << it->str();
        percents.push_back(std::stoi((*it)[2].str()));
    }
    ASSERT_GE(percents.size(), 2u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(ComparingFlasher, WriteAllErasesAndWritesEveryImageEvenWhenTheFlashHoldsThem) {
    auto rom = chip(updated_);
    const SimRun outcome = update(rom, {"--write-all"});
    ASSERT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
    std::size_t all_extents = 0;
    for (const SampleImage& image : images_) {
        all_extents += extent(image);
        EXPECT_TRUE(outcome.says("Writing " + std::string(image.file_name) + " (")) << outcome.report;
    }
    EXPECT_EQ(rom->erased_bytes(), all_extents);
    std::size_t streams = 0;  // one for each 64 KiB of an image, from its start
    for (const SampleImage& image : images_)
        streams += (extent(image) + flasher::DEFAULT_STREAM_PIECE - 1) / flasher::DEFAULT_STREAM_PIECE;
    EXPECT_EQ(log_.count(Op::flash_defl_begin), streams);
    EXPECT_FALSE(outcome.says("left in place")) << outcome.report;
    EXPECT_EQ(outcome.count("Hash of data verified"), 5u);
    EXPECT_EQ(rom->flash(), updated_);
}

// The cable goes while the flash is compared, or while part of an image is written: the run
// fails as a write failure, nothing outside the images changes, and the next run finishes.
TEST_F(ComparingFlasher, ALinkDropWhileComparingOrWritingAPartIsFinishedByTheNextRun) {
    const Bytes start = cut_in_stock(2 * REGION + 4096);
    struct Case {
        const char* name;
        Op op;
        std::size_t nth;
        const char* says;
    };
    const Case cases[] = {
        // The three images before stock take two hashes each (compare, verify); the seventh is stock's.
        {"during the comparison", Op::spi_flash_md5, 6, "Failed while comparing stock.bin at 0x00010000 with the flash on SIM0"},
        {"during the part write", Op::flash_defl_data, 8, "Failed while writing stock.bin at 0x00010000 on SIM0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.drop_link_after = bytes_into(start, c.op, c.nth);
        auto faulty = chip(start, faults);
        const SimRun failed = update(faulty);
        EXPECT_FALSE(failed.ok);
        EXPECT_TRUE(failed.says(c.says)) << failed.report;
        EXPECT_FALSE(failed.says("Hash of data verified: stock.bin")) << failed.report;
        const Bytes after_fault = faulty->flash();
        EXPECT_EQ(flash_after(after_fault, images_), flash_after(start, images_)) << "only the images' sectors changed";

        auto replugged = chip(after_fault);
        const SimRun finished = update(replugged);
        EXPECT_TRUE(finished.ok) << finished.report << finished.error_text;
        EXPECT_EQ(finished.count("Hash of data verified"), 5u);
        EXPECT_EQ(replugged->flash(), flash_after(start, images_));
    }
}

}  // namespace
