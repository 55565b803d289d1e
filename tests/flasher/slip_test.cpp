#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flasher/protocol/slip.h"
#include "tests/support/appending.h"

// The frame reader: every 0xC0 closes what came before it and opens what comes after, so nothing
// on the line (boot text, a device's chatter holding a 0xC0, a frame whose end was damaged) can
// swallow the frame that follows; the reader of the frames judges what each one is.
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const Bytes C0{0xC0};

struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
    std::string text;  // what stays outside every frame
    std::size_t dropped = 0;
    bool mid_frame = false;
};

TEST(SlipDecoderTest, YieldsTheSameFramesHoweverTheBytesAreSplitAcrossReads) {
    const StreamCase cases[] = {
        {"one frame", C0 + Bytes{1, 2, 3} + C0, {{1, 2, 3}}, ""},
        {"boot text before the first frame", bytes("ESP-ROM:esp32c6\r\n") + C0 + Bytes{1} + C0, {{1}}, "ESP-ROM:esp32c6\r\n"},
        {"empty frames between frames", C0 + C0 + Bytes{1} + C0 + C0 + C0 + Bytes{2} + C0, {{1}, {2}}, ""},
        {"frames back to back, sharing no 0xC0", C0 + Bytes{1} + C0 + Bytes{2} + C0, {{1}, {2}}, ""},
        {"chatter holding a stray 0xC0 before a frame", C0 + Bytes{1} + C0 + bytes("I gps: fix") + C0 + bytes(" lost\r\n") + C0 +
                                                             Bytes{2, 3} + C0,
         {{1}, bytes("I gps: fix"), bytes(" lost\r\n"), {2, 3}}, ""},
        {"a frame whose closing 0xC0 was damaged runs into the next, which survives",
         C0 + Bytes{1, 2, 0xC1} + Bytes{4, 5} + C0 + Bytes{6} + C0, {{1, 2, 0xC1, 4, 5}, {6}}, ""},
        {"escaped 0xC0 and 0xDB", C0 + Bytes{0xDB, 0xDC, 0xDB, 0xDD} + C0, {{0xC0, 0xDB}}, ""},
        {"a bad escape drops its own frame only", C0 + Bytes{1, 0xDB, 5} + C0 + Bytes{2} + C0, {{2}}, "", 1},
        {"an escape cut off by 0xC0 drops its frame only", C0 + Bytes{0xDB} + C0 + Bytes{3} + C0, {{3}}, "", 1},
        {"a frame not finished yet", C0 + Bytes{1, 2}, {}, "", 0, true},
    };
    for (const StreamCase& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(piece) + " bytes at a time");
            flasher::slip::Decoder decoder;
            std::vector<Bytes> frames;
            for (std::size_t at = 0; at < c.stream.size(); at += piece)
                decoder.feed(std::span(c.stream).subspan(at, std::min(piece, c.stream.size() - at)), frames);
            EXPECT_EQ(frames, c.frames);
            EXPECT_EQ(decoder.take_stray_text(), c.text);
            EXPECT_EQ(decoder.dropped_frames(), c.dropped);
            EXPECT_EQ(decoder.mid_frame(), c.mid_frame);
        }
    }
}

// After a reset (the port's input discarded), text counts as text again until the next 0xC0: the
// boot text a connection reads after resetting the chip is kept for its diagnosis.
TEST(SlipDecoderTest, TextAfterAResetIsKeptAsText) {
    flasher::slip::Decoder decoder;
    std::vector<Bytes> frames;
    const Bytes before = C0 + Bytes{1} + C0 + bytes("half a fr");
    decoder.feed(before, frames);
    decoder.reset();
    const Bytes after = bytes("rst:0x1 boot:0xc (SPI_FAST_FLASH_BOOT)\r\n") + C0 + Bytes{7} + C0;
    decoder.feed(after, frames);
    EXPECT_EQ(frames, (std::vector<Bytes>{{1}, {7}}));
    EXPECT_EQ(decoder.take_stray_text(), "rst:0x1 boot:0xc (SPI_FAST_FLASH_BOOT)\r\n");
}

}  // namespace
