/*
 * Runs the flasher against a simulated chip and compares the trace it writes with what a recording
 * transport saw on the wire. Each test builds a chip, with faults where it needs them, and passes
 * it with the command words to one helper, which returns the status, report and error. The wire
 * log is the fixture's shared state: the helper empties it before a run, so a test must read it
 * before starting another. The tests cover a clean write, a link lost and regained, a chip that
 * stays silent, and trace paths that cannot be written.
 */
#include <QDir>
#include <QFile>

#include "flasher/protocol/requests.h"
#include "tests/support/collected_trace.h"
#include "tests/support/flasher_sim_fixture.h"

// A run's trace against the simulated chip: what support gets from a technician's --trace file or
// from the updater's memory, set against what really went over the wire.
namespace {

class TracedRun : public FlasherSimFixture {
protected:
    SimRun run_traced(const std::shared_ptr<devsim::SimulatedRom>& rom, const Words& words, flasher::TraceSink* trace,
                      flasher::SessionSettings settings = quick_reconnect()) {
        // Clears what an earlier run in the same test recorded, so counts and the opened flag
        // speak of this run alone.
        log_ = {};
        flasher::NativeFlasher flasher(
            [this, rom] { return std::make_unique<RecordingTransport>(devsim::make_in_process_transport(rom), log_); },
            std::move(settings));
        SimRun result;
        try {
            // A run can end badly in two ways: a nonzero status returned, or an Error thrown. The
            // report is gathered chunk by chunk, so what was printed before a throw is still there
            // for the failure message.
            result.status = flasher.run(words, [&](std::string_view chunk) { result.report += chunk; }, trace);
            result.ok = result.status == 0;
        } catch (const flasher::Error& error) {
            result.error = error.kind();
            result.error_text = error.what();
        }
        return result;
    }

    static std::vector<std::string> file_lines(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        std::vector<std::string> lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            lines.push_back(line.toStdString());
        // Text ending in a newline splits into one piece too many: "a\nb\n" gives "a", "b" and "".
        // Only that last empty piece goes; an empty line in the middle stays and would show up in
        // the comparison.
        if (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

    static std::shared_ptr<devsim::SimulatedRom> erased_chip(const devsim::Faults& faults = {}) {
        return chip(std::vector<std::uint8_t>(8 * 1024 * 1024, 0xFF), faults);
    }
};

// The names of the requests the trace shows, in the order it shows them.
std::vector<std::string> traced_requests(const CollectedTrace& trace) {
    std::vector<std::string> names;
    for (const std::string& line : trace.holding(" -> ")) {
        // The 4 skips " -> " itself, so "-> SYNC size=36" after a space yields "SYNC". With no
        // space after the name, substr stops at the end of the line.
        const std::size_t from = line.find(" -> ") + 4;
        names.push_back(line.substr(from, line.find(' ', from) - from));
    }
    return names;
}

TEST_F(TracedRun, AWritesTraceShowsEveryRequestThatReachedTheChipWithItsAnswer) {
    const QString file = dir_.filePath(QString::fromUtf8("기록 trace.txt"));
    CollectedTrace trace;
    const SimRun result = run_traced(erased_chip(), write_words(sample_images(), {"--trace", file.toStdString()}), &trace);
    ASSERT_TRUE(result.ok) << result.report << result.error_text;

    // Byte 1 of a request packet is its op code. Comparing whole sequences catches a request that
    // is missing, doubled or out of order, which comparing totals would not.
    std::vector<std::string> sent;
    for (const auto& request : log_.requests)
        sent.push_back(flasher::rom::op_name(static_cast<flasher::rom::Op>(request[1])));
    EXPECT_EQ(traced_requests(trace), sent);
    // Counted from the wire, not from the trace, so the trace is held to an outside figure.
    const std::size_t blocks = log_.count(flasher::rom::Op::flash_defl_data);
    EXPECT_EQ(trace.holding("<- FLASH_DEFL_DATA value=0x00000000 status=0 error=0x00").size(), blocks);
    EXPECT_EQ(trace.holding(" seq=").size(), blocks);
    EXPECT_EQ(trace.holding("<- SPI_FLASH_MD5 ").size(), trace.holding("-> SPI_FLASH_MD5 ").size());
    EXPECT_EQ(trace.holding("** open SIM0 at 115200 baud").size(), 1u);
    EXPECT_EQ(trace.holding("** baud 460800").size(), 1u);
    EXPECT_NE(trace.lines.back().find(" == end: done"), std::string::npos) << trace.lines.back();

    // The file the words name holds the same lines as the sink the caller gave.
    EXPECT_EQ(file_lines(file), trace.lines);
}

TEST_F(TracedRun, APortLostMidWriteIsTracedAsItsLossAndItsReturn) {
    devsim::Faults faults;
    faults.drop_link_after = 150000;
    faults.link_returns_after = std::chrono::milliseconds(50);
    CollectedTrace trace;
    const SimRun result = run_traced(erased_chip(faults), write_words(sample_images()), &trace);
    ASSERT_TRUE(result.ok) << result.report << result.error_text;
    ASSERT_EQ(trace.holding("** lost: ").size(), 1u);
    // Finds the first line holding the fragment; the iterators compare by position, so "less than"
    // reads as "traced earlier".
    const auto at = [&](std::string_view fragment) {
        return std::find_if(trace.lines.begin(), trace.lines.end(),
                            [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    };
    EXPECT_LT(at("** lost: "), at("** reopen SIM0 at 115200 baud"));
    EXPECT_LT(at("** reopen SIM0"), at("== end: done"));
    EXPECT_EQ(trace.holding("** reopen SIM0").size(), 1u);
}

TEST_F(TracedRun, AFailedRunsTraceEndsWithItsFailureAndIsFlushed) {
    devsim::Faults silent;
    silent.silent = true;
    CollectedTrace trace;
    const SimRun result = run_traced(erased_chip(silent), standard_words() + Words{"chip-id"}, &trace,
                                     quick_reconnect(flasher::ConnectSettings{1}));
    ASSERT_EQ(result.error, flasher::ErrorKind::connection) << result.report;
    // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
    // traced.
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_NE(trace.lines.back().find("== end: failed: no answer"), std::string::npos) << trace.lines.back();
    EXPECT_FALSE(trace.holding("-> SYNC size=36").empty());
    EXPECT_TRUE(trace.holding("<- ").empty());
    EXPECT_EQ(trace.flushes, 1);
}

TEST_F(TracedRun, ATraceFileThatCannotBeWrittenIsAUsageErrorBeforeThePortIsOpened) {
    const QString missing_folder = dir_.filePath("no such folder/trace.txt");
    // One path is an existing folder, the other a file inside a folder that does not exist.
    for (const QString& path : {dir_.path(), missing_folder}) {
        SCOPED_TRACE(path.toStdString());
        const SimRun result = run_traced(erased_chip(), standard_words() + Words{"--trace", path.toStdString(), "chip-id"}, nullptr);
        EXPECT_EQ(result.error, flasher::ErrorKind::usage);
        EXPECT_NE(result.error_text.find("--trace '" + path.toStdString() + "' cannot be written"), std::string::npos)
            << result.error_text;
        EXPECT_FALSE(log_.opened);
    }
}

}  // namespace
