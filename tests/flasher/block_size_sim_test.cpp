#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "flasher/chip/little_endian.h"
#include "flasher/protocol/slip.h"
#include "tests/support/flasher_sim_fixture.h"
#include "tests/support/pass_through_transport.h"

// Data blocks of each size the ROM takes are written, verified and proven as any other; a chip that
// takes no blocks as large as the run's (it refuses the BEGIN naming them or the blocks themselves,
// or loses them unanswered) gets the rest of the run in 1 KiB blocks, which every ROM takes.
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

TEST_F(FlasherBlockSizes, AWriteInEachBlockSizeIsVerifiedAndProvenAsAnyOtherAndErasesNoMore) {
    const SizeCase cases[] = {
        {"1 KiB", {"--block-size", "1024"}, 1024, nullptr},
        {"2 KiB", {"--block-size", "2048"}, 2048, nullptr},
        {"4 KiB", {"--block-size", "4096"}, 4096, nullptr},
        {"the updater's words: 6 KiB", {}, 6144, nullptr},
        // A block's answer lost: sent again in its stream, and refused as counted.
        {"6 KiB, an answer lost", {}, 6144, [](devsim::Faults& f) { f.lose_reply_to_data_frame = 30; }},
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

// Whichever way the chip turns the larger blocks away, one line says the run goes on in 1 KiB
// blocks, and it does: every image is verified, the flash proven, and nothing outside the images
// changed.
TEST_F(FlasherBlockSizes, AChipThatTurnsTheLargerBlocksAwayGetsTheRestOfTheRunIn1KiBBlocks) {
    enum class Way { blocks_refused, begin_refused, blocks_dropped };
    struct Case {
        const char* name;
        Way way;
        const char* why;  // in the line that says so
    };
    const Case cases[] = {
        {"the blocks refused as malformed", Way::blocks_refused, "FLASH_DEFL_DATA: the chip refused FLASH_DEFL_DATA"},
        {"the BEGIN naming them refused", Way::begin_refused, "FLASH_DEFL_BEGIN: the chip refused FLASH_DEFL_BEGIN"},
        {"the blocks lost unanswered", Way::blocks_dropped, "FLASH_DEFL_DATA: left unanswered twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        if (c.way == Way::blocks_refused)
            faults.largest_data_block = 1024;
        const auto rom = chip(before_, faults);
        flasher::NativeFlasher flasher(
            [rom, &c] {
                std::unique_ptr<flasher::Transport> inner = devsim::make_in_process_transport(rom);
                if (c.way == Way::blocks_refused)
                    return inner;
                const auto way = c.way == Way::begin_refused ? LargerBlocksJudged::Way::begin_refused
                                                             : LargerBlocksJudged::Way::blocks_dropped;
                return std::unique_ptr<flasher::Transport>(std::make_unique<LargerBlocksJudged>(std::move(inner), way));
            },
            quick_reconnect(flasher::ConnectSettings{}));
        const SimRun written = run(flasher, write_words(images_));
        ASSERT_TRUE(written.ok) << written.report << written.error_text;
        EXPECT_EQ(written.count("From here on the run sends blocks of 1024 bytes rather than 6144 (" + std::string(c.why)), 1u)
            << written.report;
        EXPECT_EQ(written.count("Hash of data verified"), images_.size()) << written.report;
        EXPECT_TRUE(written.says("Read the flash back: ")) << written.report;
        EXPECT_EQ(rom->flash(), flash_after(before_, images_));
    }
}

}  // namespace
