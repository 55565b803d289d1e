/*
 * Checks how flasher output is split into progress messages, and how a run's ending becomes a
 * result. Sink receives text in arbitrary chunks: it keeps the raw chunks in a captured list,
 * holds an unfinished line in pending, and posts finished lines to the ProgressQueue. run_esptool
 * is driven with a ScriptedFlasher, whose steps stand in for real runs, and its ok flag, its full
 * text and the queued lines are compared. The queue is read after writing ends, so the tests see
 * the messages in posting order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/flasher_run.h"
#include "tests/support/scripted_flasher.h"

namespace {

// Empties the queue, so a second call returns just what was posted since. A message of another
// kind is reported as a failure but its text is still collected.
std::vector<std::string> drain_log(ProgressQueue& q) {
    std::vector<std::string> lines;
    while (auto message = q.take()) {
        EXPECT_EQ(message->kind, "log");
        lines.push_back(message->text);
    }
    return lines;
}

struct ChunkCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;

    // googletest finds this by argument-dependent lookup and prints the case name instead of
    // dumping the strings, some of which are not valid UTF-8.
    friend void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }
};

class SinkLines : public testing::TestWithParam<ChunkCase> {};

TEST_P(SinkLines, ForwardsCompleteNonBlankLinesAndKeepsEverything) {
    const ChunkCase& c = GetParam();
    std::vector<std::string> captured;
    std::string pending;
    ProgressQueue q;
    Sink sink(captured, pending, &q);
    std::string all;
    for (const std::string& chunk : c.chunks) {
        sink.write(chunk);
        all += chunk;
    }
    EXPECT_EQ(drain_log(q), c.lines);
    std::string joined;
    // The pieces are joined before comparing, so this test checks that no byte is lost or
    // reordered, not where the pieces are cut.
    for (const auto& piece : captured)
        joined += piece;
    EXPECT_EQ(joined, all);
}

// The three chunks take bytes 0-1, 2-4 and 5 of these six, so neither character arrives whole in
// one write.
const std::string kHangul = "기기";  // three bytes a character, split below

// When a chunk holds both CR and LF, the expected cut is at whichever comes last: "a\rb\rc\n" is
// one line cut at LF, "a\nb\rc" is cut at CR and leaves "c" pending. A CR before LF goes as
// trailing space, and a lone LF after a line already ended by CR is a blank line and is dropped.
INSTANTIATE_TEST_SUITE_P(
    LineRules, SinkLines,
    testing::Values(
        ChunkCase{"crlf_in_one_chunk", {"abc\r\nxyz\r\n"}, {"abc", "xyz"}},
        ChunkCase{"crlf_split_across_chunks", {"ab", "c\r", "\nx", "yz\r\n"}, {"abc", "xyz"}},
        ChunkCase{"cr_before_lf_splits_at_lf", {"a\rb\rc\n"}, {"a\rb\rc"}},
        ChunkCase{"leading_cr_stays", {"\ra\rb\n"}, {"\ra\rb"}},
        ChunkCase{"lf_before_cr_splits_at_cr", {"a\nb\rc"}, {"a\nb"}},
        ChunkCase{"progress_updates_by_cr", {"a\r", "b\r", "c\n"}, {"a", "b", "c"}},
        ChunkCase{"blank_lines_dropped", {"\n  \t\n \r\r\n\n"}, {}},
        ChunkCase{"leading_space_kept_trailing_gone", {"  word  \n"}, {"  word"}},
        ChunkCase{"phrase_split_before_lf", {"Hash of data verified", "\n"}, {"Hash of data verified"}},
        ChunkCase{"unterminated_tail_not_forwarded", {"one\ntwo"}, {"one"}},
        ChunkCase{"unicode_trailing_space_trimmed", {"x\u3000\u00a0\u2003\u2028\n"}, {"x"}},
        ChunkCase{"unicode_only_space_is_blank", {"\u3000\u205f\n"}, {}},
        ChunkCase{"utf8_character_split_between_chunks",
                  {kHangul.substr(0, 2), kHangul.substr(2, 3), kHangul.substr(5) + "\n"}, {"기기"}},
        ChunkCase{"invalid_utf8_kept", {"ok\xff\xfe\n"}, {"ok\xff\xfe"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sink, WithoutQueuePostsNothingButCapturesAll) {
    std::vector<std::string> captured;
    std::string pending;
    Sink sink(captured, pending, nullptr);
    sink.write("abc\n");
    sink.write("def");
    sink.flush();
    // One entry for each write, unchanged; flush() adds nothing to the captured text.
    EXPECT_EQ(captured, (std::vector<std::string>{"abc\n", "def"}));
    EXPECT_TRUE(pending.empty());
}

struct EndingCase {
    const char* name;
    ScriptedFlasher::Step step;
    bool ok;
    std::string out;
    std::vector<std::string> lines;

    friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
};

class RunEndings : public testing::TestWithParam<EndingCase> {};

TEST_P(RunEndings, SettleOkAndOut) {
    const EndingCase& c = GetParam();
    ScriptedFlasher flasher({c.step});
    ProgressQueue q;
    const FlasherResult result = run_esptool(flasher, {"chip-id"}, &q);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(drain_log(q), c.lines);
}

// A failure's message is added to the text after a newline, even when it is empty: "abc" with ""
// gives "abc\n". A nonzero status adds nothing. The added message is not posted to the queue, and
// neither is an unterminated "abc".
INSTANTIATE_TEST_SUITE_P(
    Endings, RunEndings,
    testing::Values(
        EndingCase{"silent_success", ScriptedFlasher::says(""), true, "", {}},
        EndingCase{"status_zero", ScriptedFlasher::says("x\n", 0), true, "x\n", {"x"}},
        EndingCase{"status_two", ScriptedFlasher::says("x\n", 2), false, "x\n", {"x"}},
        EndingCase{"error_with_text", ScriptedFlasher::fails("abc\n", "X"), false, "abc\n\nX", {"abc"}},
        EndingCase{"error_without_text", ScriptedFlasher::fails("abc", ""), false, "abc\n", {}},
        EndingCase{"foreign_exception",
                   [](const auto&, const flasher::ReportWriter&) -> int { throw std::runtime_error("boom"); },
                   false, "\nboom", {}},
        EndingCase{"non_standard_throw", [](const auto&, const flasher::ReportWriter&) -> int { throw 42; }, false,
                   "\nthe flasher stopped with an unexpected failure", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// If pending outlived the first run, the second would log "tail without endnext".
TEST(RunEsptool, EachRunStartsWithEmptyPending) {
    ScriptedFlasher flasher({ScriptedFlasher::says("tail without end"), ScriptedFlasher::says("next\n")});
    ProgressQueue q;
    run_esptool(flasher, {}, &q);
    const FlasherResult second = run_esptool(flasher, {}, &q);
    EXPECT_EQ(second.out, "next\n");
    EXPECT_EQ(drain_log(q), std::vector<std::string>{"next"});
}

TEST(RunEsptool, WithoutQueueOutIsStillComplete) {
    ScriptedFlasher flasher({ScriptedFlasher::says("a\nb\n")});
    EXPECT_EQ(run_esptool(flasher, {}).out, "a\nb\n");
}

}  // namespace
