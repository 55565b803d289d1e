#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "flasher/chip/little_endian.h"
#include "flasher/protocol/slip.h"
#include "tests/support/flasher_sim_fixture.h"
#include "tests/support/pass_through_transport.h"

// torvanex-flash --block-size against the two chips the probe tells apart: one that takes every
// block whole, on which a write in larger blocks is written, verified and proven as any other, and
// one that refuses blocks past its limit, on which the run ends naming the size.
namespace {

using flasher::rom::Op;

// Where a BEGIN names its block size, and where a data block says how long it is.
constexpr std::size_t BEGIN_BLOCK_SIZE_AT = flasher::rom::HEADER_SIZE + 8;
constexpr std::size_t DATA_LENGTH_AT = flasher::rom::HEADER_SIZE;

// A ROM that meets blocks longer than 1 KiB otherwise than the simulated chip does: it refuses the
// BEGIN that names them as malformed, or its buffer overflows and such a block is lost unanswered.
class LargerBlocksJudged : public PassThroughTransport {
public:
    enum class Way { begin_refused, blocks_dropped };

    LargerBlocksJudged(std::unique_ptr<flasher::Transport> inner, Way way) : PassThroughTransport(std::move(inner)), way_(way) {}

    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override {
        std::vector<std::vector<std::uint8_t>> frames;
        requests_.feed(bytes, frames);
        for (const auto& frame : frames) {
            const bool begin = frame[1] == static_cast<std::uint8_t>(Op::flash_defl_begin) &&
                               flasher::le::u32_at(frame, BEGIN_BLOCK_SIZE_AT) > 1024;
            const bool data = frame[1] == static_cast<std::uint8_t>(Op::flash_defl_data) &&
                              flasher::le::u32_at(frame, DATA_LENGTH_AT) > 1024;
            if (way_ == Way::begin_refused && begin) {
                const std::vector<std::uint8_t> refusal{flasher::rom::DIR_RESPONSE, frame[1], 4, 0, 0, 0, 0, 0, 1, 0x05, 0, 0};
                const std::vector<std::uint8_t> encoded = flasher::slip::encode(refusal);
                answers_.insert(answers_.end(), encoded.begin(), encoded.end());
                return;
            }
            if (way_ == Way::blocks_dropped && data)
                return;
        }
        PassThroughTransport::write(bytes, deadline);
    }

    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) override {
        if (answers_.empty())
            return PassThroughTransport::read(buffer, deadline);
        const std::size_t n = std::min(buffer.size(), answers_.size());
        std::copy_n(answers_.begin(), n, buffer.begin());
        answers_.erase(answers_.begin(), answers_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

private:
    Way way_;
    flasher::slip::Decoder requests_;
    std::vector<std::uint8_t> answers_;
};

class FlasherBlockSizes : public FlasherSimFixture {
protected:
    std::vector<std::uint32_t> logged(Op op, std::size_t at) const {
        std::vector<std::uint32_t> values;
        for (const auto& request : log_.requests)
            if (request[1] == static_cast<std::uint8_t>(op))
                values.push_back(flasher::le::u32_at(request, at));
        return values;
    }

    // Over a flash that holds a pattern everywhere, so that an erase reaching a sector beyond an
    // image shows; the partition table's 3 KiB at 0x8000 would reach 0x9000 if its erase were
    // rounded to a 6 KiB block.
    const std::vector<std::uint8_t> before_ = patterned_flash(devsim::DEFAULT_FLASH_SIZE);
    const std::vector<SampleImage> images_ = sample_images();
};

struct SizeCase {
    const char* name;
    Words options;               // before the command; none is what the updater sends
    std::uint32_t block;         // what every BEGIN must name
    std::function<void(devsim::Faults&)> fault;  // none where the run goes undisturbed
};

TEST_F(FlasherBlockSizes, AWriteInLargerBlocksIsVerifiedAndProvenAsAnyOtherAndErasesNoMore) {
    const SizeCase cases[] = {
        {"the updater's words: 1 KiB", {}, 1024, nullptr},
        {"2 KiB", {"--block-size", "2048"}, 2048, nullptr},
        {"4 KiB", {"--block-size", "4096"}, 4096, nullptr},
        {"6 KiB", {"--block-size", "6144"}, 6144, nullptr},
        // A 6 KiB block's answer lost: found in the flash by its bytes, and the stream goes on.
        {"6 KiB, an answer lost", {"--block-size", "6144"}, 6144, [](devsim::Faults& f) { f.lose_reply_to_data_frame = 30; }},
        {"4 KiB, a block damaged on the line", {"--block-size", "4096"}, 4096,
         [](devsim::Faults& f) { f.damage_block_seqs = {3}; }},
        {"4 KiB, the chip restarting behind a block", {"--block-size", "4096"}, 4096,
         [](devsim::Faults& f) { f.restart_after_data_frames = {20}; }},
    };
    std::size_t blocks_before = SIZE_MAX;  // of the undisturbed write at the size before
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        if (c.fault)
            c.fault(faults);
        const auto rom = chip(before_, faults);
        const SimRun written = run(rom, write_words(images_, c.options));
        ASSERT_TRUE(written.ok) << written.report << written.error_text;
        EXPECT_EQ(written.count("Hash of data verified"), images_.size()) << written.report;
        EXPECT_TRUE(written.says("Read the flash back: ")) << written.report;
        EXPECT_EQ(rom->flash(), flash_after(before_, images_));

        const std::vector<std::uint32_t> named = logged(Op::flash_defl_begin, BEGIN_BLOCK_SIZE_AT);
        ASSERT_FALSE(named.empty());
        EXPECT_TRUE(std::all_of(named.begin(), named.end(), [&](std::uint32_t n) { return n == c.block; }));
        const std::vector<std::uint32_t> lengths = logged(Op::flash_defl_data, DATA_LENGTH_AT);
        EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), c.block);
        const devsim::FaultTally struck = rom->struck();
        EXPECT_EQ(struck.lost_replies + struck.restarts + rom->damaged_blocks() > 0, c.fault != nullptr) << "the fault struck";
        if (!c.fault) {
            EXPECT_LT(lengths.size(), blocks_before) << "fewer blocks than at the size before";
            blocks_before = lengths.size();
        }
    }
}

// The chip whose buffer holds 1 KiB refuses the first longer block: the run ends there, the line
// above its end naming the size and telling to leave the option out, and nothing claims success.
// The same chip takes the updater's own words.
TEST_F(FlasherBlockSizes, AChipThatRefusesTheLargerBlocksEndsTheRunNamingTheSize) {
    devsim::Faults faults;
    faults.largest_data_block = 1024;
    for (const char* size : {"2048", "4096", "6144"}) {
        SCOPED_TRACE(size);
        const auto rom = chip(before_, faults);
        const SimRun refused = run(rom, write_words(images_, {"--block-size", size}));
        ASSERT_FALSE(refused.ok) << refused.report;
        EXPECT_EQ(refused.error, flasher::ErrorKind::device);
        const std::string line = "Failed while writing bootloader.bin at 0x00000000 on SIM0: the chip refused FLASH_DEFL_DATA: "
                                 "request not understood (bad length or parameters), error 0x05, with data blocks of " +
                                 std::string(size) + " bytes asked for with --block-size. This chip does not take data "
                                 "blocks that large: leave out --block-size, and the run sends blocks of 1024 bytes";
        EXPECT_TRUE(refused.error_text.starts_with(line)) << refused.error_text;
        EXPECT_TRUE(refused.says(line)) << refused.report;
        EXPECT_EQ(refused.count("Hash of data verified"), 0u);
        EXPECT_FALSE(refused.says("Read the flash back: ")) << refused.report;
        EXPECT_EQ(log_.count(Op::flash_defl_data), 1u) << "the refused block is the last one sent";

        const SimRun again = run(rom, write_words(images_));
        ASSERT_TRUE(again.ok) << again.report << again.error_text;
        EXPECT_EQ(rom->flash(), flash_after(before_, images_));
    }
}

// The same end where the chip refuses the BEGIN that named the size, before anything is erased; and
// where it drops the larger blocks unanswered, which looks like a line that loses them, the run ends
// as on such a line, with a line above its end that points to --block-size as the likelier cause.
TEST_F(FlasherBlockSizes, AChipThatRefusesTheBeginOrDropsTheBlocksPointsToTheOption) {
    struct Case {
        LargerBlocksJudged::Way way;
        std::string ends;  // how the failure line begins
        bool erased;
    };
    const Case cases[] = {
        {LargerBlocksJudged::Way::begin_refused,
         "Failed while writing bootloader.bin at 0x00000000 on SIM0: the chip refused FLASH_DEFL_BEGIN: request not "
         "understood (bad length or parameters), error 0x05, with data blocks of 2048 bytes asked for with --block-size. "
         "This chip does not take data blocks that large: leave out --block-size",
         false},
        {LargerBlocksJudged::Way::blocks_dropped, "Failed while writing bootloader.bin at 0x00000000 on SIM0: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ends);
        const auto rom = chip(before_);
        flasher::NativeFlasher flasher(
            [rom, &c] { return std::make_unique<LargerBlocksJudged>(devsim::make_in_process_transport(rom), c.way); },
            quick_reconnect(flasher::ConnectSettings{}));
        const SimRun failed = run(flasher, write_words(images_, {"--block-size", "2048"}));
        ASSERT_FALSE(failed.ok) << failed.report;
        EXPECT_TRUE(failed.error_text.starts_with(c.ends)) << failed.error_text;
        const std::string pointer = "The run sent data blocks of 2048 bytes (--block-size 2048): a chip that does not take "
                                    "blocks that large may leave them unanswered instead of refusing them; try again "
                                    "without --block-size.\nFailed while";
        EXPECT_EQ(failed.says(pointer), c.way == LargerBlocksJudged::Way::blocks_dropped) << failed.report;
        EXPECT_EQ(rom->erased_bytes() > 0, c.erased);
        EXPECT_FALSE(failed.says("Read the flash back: "));
    }
}

}  // namespace
