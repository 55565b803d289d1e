#include <gtest/gtest.h>

#include <functional>

#include "flasher/include/phrases.h"
#include "tests/support/flasher_sim_fixture.h"
#include "tests/support/sample_firmware_set.h"

// A glitch is not an unplug: noise on the chip's answers, answers or blocks lost on the line, a
// device that prints between answers and an erase that outlasts its timeout are each ridden out
// on the port the run has, without a reconnect, and every image is still proven by its MD5.
namespace {

using Bytes = std::vector<std::uint8_t>;

class LinkGlitches : public FlasherSimFixture {
public:
    struct Recoveries {
        std::size_t repeats = 0;
        std::size_t resyncs = 0;
        std::size_t reconnects = 0;
    };

    static Recoveries recoveries(const SimRun& outcome) {
        return {outcome.count("Asking the chip again") + outcome.count("No clear answer to the baud change"),
                outcome.count("without reconnecting"), outcome.count("Lost the connection") + outcome.count("resetting the chip and connecting again")};
    }

protected:
    const Bytes before_ = patterned_flash(devsim::DEFAULT_FLASH_SIZE);
};

enum class Set { device, sample, tiny };

struct GlitchCase {
    const char* name;
    Set set;
    std::function<void(devsim::Faults&)> fault;
    // What the chip's tally says the host had to recover from, set against what it reported.
    std::function<void(const devsim::FaultTally&, const LinkGlitches::Recoveries&)> expect;
};

TEST_F(LinkGlitches, EachGlitchIsRiddenOutWithoutReconnectingAndEveryImageIsVerifiedOnce) {
    const auto resync_per = [](std::size_t devsim::FaultTally::*struck) {
        return [struck](const devsim::FaultTally& tally, const Recoveries& done) {
            EXPECT_GT(tally.*struck, 0u) << "the fault never struck";
            EXPECT_EQ(done.resyncs, tally.*struck);
        };
    };
    const auto at_most_one_per_flip = [](const devsim::FaultTally& tally, const Recoveries& done) {
        EXPECT_GT(done.repeats + done.resyncs, 0u);
        EXPECT_LE(done.repeats + done.resyncs, tally.flipped_replies) << "a flipped bit costs one recovery at most";
    };
    const auto none = [](const devsim::FaultTally& tally, const Recoveries& done) {
        EXPECT_GT(tally.chatters, 0u);
        EXPECT_EQ(done.repeats + done.resyncs, 0u) << "chatter before an answer does not hide it";
    };
    const GlitchCase cases[] = {
        {"one bit flipped in every 150th answer", Set::device, [](auto& f) { f.flip_reply_bit_every = 150; }, at_most_one_per_flip},
        {"one bit flipped in every 40th answer", Set::sample,
         [](auto& f) {
             f.flip_reply_bit_every = 40;
             f.reply_noise_seed = 7;
         },
         at_most_one_per_flip},
        {"the answer to one block in 20 lost", Set::sample, [](auto& f) { f.lose_data_reply_every = 20; },
         resync_per(&devsim::FaultTally::lost_replies)},
        {"the answer to one block in 7 lost", Set::sample, [](auto& f) { f.lose_data_reply_every = 7; },
         resync_per(&devsim::FaultTally::lost_replies)},
        {"one block in 20 lost on its way", Set::sample, [](auto& f) { f.lose_data_request_every = 20; },
         resync_per(&devsim::FaultTally::lost_requests)},
        {"one block in 7 lost on its way", Set::sample, [](auto& f) { f.lose_data_request_every = 7; },
         resync_per(&devsim::FaultTally::lost_requests)},
        {"chatter holding a 0xC0 before one answer in 300", Set::device, [](auto& f) { f.chatter_before_reply_every = 300; }, none},
        {"chatter holding a 0xC0 before one answer in 7", Set::device, [](auto& f) { f.chatter_before_reply_every = 7; }, none},
        {"one erase in 5 outlasting its timeout", Set::tiny, [](auto& f) { f.slow_erase_every = 5; },
         resync_per(&devsim::FaultTally::slow_erases)},
        {"every other erase outlasting its timeout", Set::tiny, [](auto& f) { f.slow_erase_every = 2; },
         resync_per(&devsim::FaultTally::slow_erases)},
    };
    for (const GlitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The tiny set keeps every erase under the 3 s floor of its timeout, so that one outlasting
        // it costs seconds, not minutes.
        const std::vector<SampleImage> images = c.set == Set::device ? sample_firmware_set()
                                                : c.set == Set::sample ? sample_images()
                                                                       : sample_images(24 * 1024);
        devsim::Faults faults;
        c.fault(faults);
        auto rom = chip(before_, faults);
        const SimRun outcome = run(rom, write_words(images), 1);
        ASSERT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
        EXPECT_EQ(outcome.count("Hash of data verified"), images.size()) << outcome.report;
        for (const SampleImage& image : images)
            EXPECT_EQ(outcome.count("Hash of data verified: " + image.file_name), 1u) << image.file_name;
        EXPECT_EQ(rom->flash(), flash_after(before_, images));
        const Recoveries done = recoveries(outcome);
        EXPECT_EQ(done.reconnects, 0u) << outcome.report;
        c.expect(rom->struck(), done);
    }
}

// An erase slower than its timeout (a worn flash) is the flash's doing: the run says so while it
// waits and once the late answer is in, and never sends the user to look at the cable.
TEST_F(LinkGlitches, AnEraseThatOutlastsItsTimeoutIsToldAsASlowFlashNotACable) {
    const std::vector<SampleImage> images = sample_images(24 * 1024);
    devsim::Faults faults;
    faults.slow_erase_every = 5;
    auto rom = chip(before_, faults);
    const SimRun outcome = run(rom, write_words(images), 1);
    ASSERT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
    ASSERT_EQ(rom->struck().slow_erases, 1u);
    EXPECT_EQ(outcome.count("No answer yet to FLASH_DEFL_BEGIN"), 1u) << outcome.report;
    EXPECT_EQ(outcome.count("the chip may still be at work on it, as a slow or worn flash can be"), 1u) << outcome.report;
    EXPECT_EQ(outcome.count("The answer to FLASH_DEFL_BEGIN came late: the erase took longer than the 3 s allowed for it, so "
                            "the flash is slow or worn, not the cable"),
              1u)
        << outcome.report;
    EXPECT_FALSE(outcome.says("went astray")) << outcome.report;
    EXPECT_EQ(rom->flash(), flash_after(before_, images));
}

// A chip that stops answering while its adapter stays plugged in: the run says so, rather than
// waiting for a port that never left, and only the images' own sectors may have changed.
TEST_F(LinkGlitches, AChipThatGoesMuteWhileItsPortStaysFailsSayingSo) {
    const std::vector<SampleImage> images = sample_images();
    devsim::Faults faults;
    faults.mute_after_requests = 60;
    auto rom = chip(before_, faults);
    const SimRun outcome = run(rom, write_words(images), 1);
    ASSERT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.says("the port is still there, so letting the line go quiet and syncing again")) << outcome.report;
    EXPECT_TRUE(outcome.says("though the port is still there; resetting the chip and connecting again")) << outcome.report;
    EXPECT_FALSE(outcome.says("for the port to come back")) << outcome.report;
    EXPECT_EQ(outcome.count("Failed while"), 1u);
    EXPECT_NE(outcome.error_text.find(flasher::CHIP_SILENT_PHRASE), std::string::npos) << outcome.error_text;
    EXPECT_NE(outcome.error_text.find("unplug the device and plug it back in so that it restarts"), std::string::npos)
        << outcome.error_text;
    EXPECT_EQ(flash_after(rom->flash(), images), flash_after(before_, images)) << "only the images' sectors changed";
}

}  // namespace
