/*
 * Runs complete updates on a simulated chip and looks at what they leave in a temporary folder
 * that each test supplies. A recording transport logs the requests that reach the chip, and the
 * failing cases compare that log with the saved trace, then check where the job's messages name
 * the file. Two further tests cover the other outcomes: a good update that leaves no file, and a
 * failed one whose trace cannot be saved.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "devsim/simulated_rom.h"
#include "engine/trace_keeping.h"
#include "flasher/session/native_flasher.h"
#include "tests/faults/fault_harness.h"
#include "tests/support/collected_trace.h"
#include "tests/support/quick_reconnect.h"
#include "tests/support/recording_transport.h"

// What a failed update leaves behind for support: the trace of its runs in a file of its own in
// the user's temporary folder, named in the log. A good update leaves nothing there.
namespace faults {
namespace {

// One rom and one request log serve all runs of a job. The flasher's factory copies both shared
// pointers instead of capturing this, so every transport it makes writes to the same log and none
// depends on this object staying alive.
struct TracedDevice {
    std::shared_ptr<devsim::SimulatedRom> rom;
    std::shared_ptr<RecordingTransport::Log> wire = std::make_shared<RecordingTransport::Log>();

    explicit TracedDevice(const devsim::Faults& faults) : rom(std::make_shared<devsim::SimulatedRom>(faults)) {
        rom->load_flash(patterned_8mib());
    }

    // Keeps every request that reached the chip, over every run of the job.
    std::shared_ptr<flasher::Flasher> flasher() const {
        return std::make_shared<flasher::NativeFlasher>(
            [rom = rom, wire = wire] { return std::make_unique<RecordingTransport>(devsim::make_in_process_transport(rom, "SIM0"), *wire); },
            quick_reconnect());
    }
};

// Returns bare file names, not paths, so callers have to join them to the folder again.
QStringList traces_in(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("torvanex-trace-*.txt")}, QDir::Files);
}

// Text that ends in a newline splits into one empty piece too many, so "a\nb\n" gives two lines
// here and not three. A file that cannot be opened gives no lines, which the count of requests
// then shows as a failure.
std::vector<std::string> lines_of(const QString& path) {
    QFile file(path);
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    return lines;
}

struct FailedUpdateCase {
    const char* name;
    std::function<void(devsim::Faults&)> misbehave;
    ProgressMessage last;
    std::vector<std::string> traced;  // what the trace file must show of the trouble
    // The closing lines after the one naming the trace: the failure, a Korean line of the port's cause
    // just above it, and above that a line saying the flash outside the images could not be checked.
    int closing_lines;

    friend void PrintTo(const FailedUpdateCase& c, std::ostream* os) { *os << c.name; }
};

class FailedUpdateTrace : public testing::TestWithParam<FailedUpdateCase> {};

TEST_P(FailedUpdateTrace, LeavesOneFileWhoseLinesCoverEveryFrameAndTheLogNamesIt) {
    const FailedUpdateCase& c = GetParam();
    AppFolder app(QStringLiteral("TORVANEX Updater"));
    app.put_sample_set();
    QTemporaryDir temp;
    devsim::Faults faults;
    // Called without a test for empty, so every case in the table has to set misbehave.
    c.misbehave(faults);
    const TracedDevice device(faults);

    const JobOutcome outcome = run_job(device.flasher(), "SIM0", app.path(), temp.path());
    ASSERT_TRUE(ended_with(outcome, c.last));

    const QStringList kept = traces_in(temp.path());
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1) << "nothing else is left there";
    const QString path = QDir::toNativeSeparators(QDir(temp.path()).filePath(kept.front()));
    const std::string named = trace_kept_line(path);
    EXPECT_EQ(named, "통신 기록을 " + path.toStdString() + " 에 저장했습니다. 기기를 지원하는 담당자에게 이 파일을 보내 주세요.");
    ASSERT_TRUE(outcome.logged(named)) << outcome.log_text();
    const auto line_at = std::find_if(outcome.messages.begin(), outcome.messages.end(),
                                      [&](const ProgressMessage& m) { return m.text == named; });
    // Counted from the end, with the trace line itself as the 1. With one closing line it is the
    // second last message; with three it is the fourth last.
    EXPECT_EQ(outcome.messages.end() - line_at, 1 + c.closing_lines) << "the trace is named first of the closing lines";

    CollectedTrace trace;
    trace.lines = lines_of(QDir(temp.path()).filePath(kept.front()));
    // Both sides count over all runs of the job. The trace is bounded in memory, so equality also
    // means that no request line was dropped to make room; a case with far more traffic could
    // break this without any fault in the tracing.
    EXPECT_EQ(trace.holding(" -> ").size(), device.wire->requests.size()) << "a line for every request that reached the chip";
    EXPECT_FALSE(trace.holding("== end: failed").empty());
    // Each fragment may stand anywhere in the file; their order is not checked.
    for (const std::string& fragment : c.traced)
        EXPECT_TRUE(std::any_of(trace.lines.begin(), trace.lines.end(),
                                [&](const std::string& line) { return line.find(fragment) != std::string::npos; }))
            << fragment;
}

// The locked chip passes identification and is refused in the write run, so its fragments ask for
// both run headers in one file. The pulled cable uses a fixed 400,000 bytes from power-up and sets
// no return, so reopening fails. It alone has three closing lines: the flash check that could not
// be made, the port's cause and the failure. The others have only the failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedUpdateTrace,
    testing::Values(
        FailedUpdateCase{"ASilentChip", [](devsim::Faults& f) { f.silent = true; }, kJobNoDevice, {"-> SYNC size=36"}, 1},
        FailedUpdateCase{"AChipThatRefusesTheWrite",
                         [](devsim::Faults& f) { f.secure_boot = true; },
                         kJobSecureBoot,
                         {"<- GET_SECURITY_INFO value=0x00000000 status=0 error=0x00 flags=0x00000001",
                          "# run: --chip esp32c6 --port SIM0 --baud 460800 chip-id", "# run: --chip esp32c6 --port SIM0 --baud 460800 write-flash"},
                         1},
        FailedUpdateCase{"ACablePulledMidWriteThatNeverComesBack",
                         [](devsim::Faults& f) { f.drop_link_after = 400000; },
                         kJobWriteFailed,
                         {"-> FLASH_DEFL_DATA", "** lost: ", "** open SIM0 at 115200 baud failed"},
                         3}),
    [](const testing::TestParamInfo<FailedUpdateCase>& info) { return std::string(info.param.name); });

TEST(GoodUpdateTrace, LeavesNoFileAndNoWordOfOne) {
    AppFolder app(QStringLiteral("TORVANEX Updater"));
    app.put_sample_set();
    QTemporaryDir temp;
    const TracedDevice device({});
    const JobOutcome outcome = run_job(device.flasher(), "SIM0", app.path(), temp.path());
    ASSERT_TRUE(ended_with(outcome, kJobDone));
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    // Both the line that names a kept trace and the one that reports a failed save begin with
    // these words, so neither may appear.
    EXPECT_FALSE(outcome.logged("통신 기록")) << outcome.log_text();
}

TEST(TraceNotKept, IsSaidAndTheFailureStandsAsItWas) {
    AppFolder app(QStringLiteral("TORVANEX Updater"));
    app.put_sample_set();
    QTemporaryDir temp;
    devsim::Faults locked;
    locked.secure_boot = true;
    const TracedDevice device(locked);
    // The folder "gone" is never created, so saving must fail. The verdict has to remain the
    // Secure Boot one, since a trace that cannot be saved must not hide why the update failed.
    const JobOutcome outcome = run_job(device.flasher(), "SIM0", app.path(), temp.filePath("gone"));
    ASSERT_TRUE(ended_with(outcome, kJobSecureBoot));
    // The text stops at the opening bracket because what follows it is the reason, whose wording
    // is not fixed here.
    EXPECT_TRUE(outcome.logged("통신 기록을 파일로 저장하지 못했습니다(")) << outcome.log_text();
    EXPECT_FALSE(QDir(temp.filePath("gone")).exists());
}

}  // namespace
}  // namespace faults
