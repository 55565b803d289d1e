/*
 * Runs the update job against a scripted flasher, so no device or real firmware file takes part.
 * Each script lists what successive flasher runs print, the status they return or the error they
 * throw: chip identification first, then the write, then the reset. The job posts its progress to
 * a queue, which is read once the job has returned, and the flasher keeps the argument list of
 * every run. The tests compare both records, so they pin the order of messages, the final verdict
 * and the exact command words.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "engine/image_set.h"
#include "engine/update_job.h"
#include "tests/support/job_messages.h"
#include "tests/support/scripted_flasher.h"

namespace {

using Step = ScriptedFlasher::Step;

const QString kAppDir = QStringLiteral("/opt/my apps/토르바넥스 업데이터");
const std::string kPort = "COM3";
// The order matters: the write command lists its offset and file pairs in this order, and the job
// expects one verified phrase for each of the five.
const std::vector<std::string> kNeed{"boot", "ptable", "otadata", "stock", "bridge"};

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The job runs to its end on this thread before the queue is drained, so the messages come back
// complete and in the order they were posted.
std::vector<ProgressMessage> run_job(ScriptedFlasher& flasher, const std::string& port = kPort) {
    ProgressQueue q;
    run_update_job(flasher, port, kNeed, q, kAppDir);
    std::vector<ProgressMessage> messages;
    while (auto m = q.take())
        messages.push_back(*m);
    return messages;
}

const Step kChipOk = ScriptedFlasher::says("Chip is ESP32-C6 (QFN40) (revision v0.1)\n");
const Step kWroteFive = ScriptedFlasher::says(repeat("Hash of data verified.\n", 5));

TEST(UpdateJob, SuccessPostsLinesInOrderAndUsesTheExactVectors) {
    ScriptedFlasher flasher({kChipOk, kWroteFive, ScriptedFlasher::says("reset line\n")});
    const auto messages = run_job(flasher);
    // Ten messages in all: four up to the write line, five verified phrases and the final one. The
    // reset run's line is left out on purpose, as its output is not logged.
    std::vector<ProgressMessage> expected{kJobStartLine, kJobCheckLine, {"log", "Chip is ESP32-C6 (QFN40) (revision v0.1)"},
                                          kJobWriteLine};
    for (int i = 0; i < 5; ++i)
        expected.push_back({"log", "Hash of data verified."});
    expected.push_back(kJobDone);
    EXPECT_EQ(messages, expected);

    const auto fw_path = [](const char* folder_and_file) {
        return QDir::toNativeSeparators(kAppDir + "/" + QString::fromUtf8(folder_and_file)).toStdString();
    };
    const auto calls = flasher.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"--chip", "esp32c6", "--port", "COM3", "--baud", "460800", "chip-id"}));
    // The pairs follow kNeed and not the flash addresses, which is why 0x610000 comes before
    // 0x10000. Seven leading words and five pairs make the 17 words that a later test counts.
    EXPECT_EQ(calls[1], (std::vector<std::string>{
                            "--chip", "esp32c6", "--port", "COM3", "--baud", "460800", "write-flash",
                            "0x0", fw_path("펌웨어/bootloader.bin"), "0x8000", fw_path("펌웨어/partition-table.bin"),
                            "0x610000", fw_path("펌웨어/ota_data_initial.bin"), "0x10000",
                            fw_path("펌웨어/stock-ota0.app"), "0x310000", fw_path("펌웨어/ble_gps_bridge.bin")}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"--chip", "esp32c6", "--port", "COM3", "--baud", "460800",
                                                  "--after", "hard-reset", "chip-id"}));
}

struct JobCase {
    const char* name;
    std::vector<Step> steps;
    // How many flasher runs the job should start. A failed identification stops it at 1 and a
    // failed or unverified write at 2, so the reset run happens only after a verified write.
    std::size_t runs;
    ProgressMessage last;

    friend void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }
};

class JobOutcomes : public testing::TestWithParam<JobCase> {};

TEST_P(JobOutcomes, EndWithOneFinalMessageAfterTheRightRuns) {
    const JobCase& c = GetParam();
    ScriptedFlasher flasher(c.steps);
    const auto messages = run_job(flasher);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.last);
    // Progress lines have the kind "log"; whatever else is posted is a verdict. Exactly one is
    // allowed, so a job that reported a failure and then carried on to report success would be
    // caught here.
    std::size_t finals = 0;
    for (const auto& m : messages)
        finals += m.kind != "log";
    EXPECT_EQ(finals, 1u);
    EXPECT_EQ(flasher.calls().size(), c.runs);
}

// The status outranks the text: a run that ends with 1 has failed even if it names the right chip
// or prints five phrases. The chip name is a case-sensitive substring, so xESP32-C6FH4 passes
// while esp32-c6 and ESP32C6 do not. Verification needs at least five phrases: four fail, six
// pass, and four full lines plus a fifth without a newline still make five. A failed reset does
// not undo a verified write.
INSTANTIATE_TEST_SUITE_P(
    Paths, JobOutcomes,
    testing::Values(
        JobCase{"chip_run_fails", {ScriptedFlasher::fails("Connecting...\n", "no answer")}, 1, kJobNoDevice},
        JobCase{"chip_run_status_one_even_naming_c6", {ScriptedFlasher::says("ESP32-C6\n", 1)}, 1, kJobNoDevice},
        JobCase{"wrong_chip", {ScriptedFlasher::says("Chip is ESP32-C3\n")}, 1, kJobWrongChip},
        JobCase{"chip_name_lower_case", {ScriptedFlasher::says("chip is esp32-c6\n")}, 1, kJobWrongChip},
        JobCase{"chip_name_without_hyphen", {ScriptedFlasher::says("ESP32C6\n")}, 1, kJobWrongChip},
        JobCase{"chip_name_inside_longer_word", {ScriptedFlasher::says("xESP32-C6FH4\n"), kWroteFive, kChipOk}, 3,
                kJobDone},
        JobCase{"write_fails_despite_five_phrases",
                {kChipOk, ScriptedFlasher::says(repeat("Hash of data verified\n", 5), 1)}, 2, kJobWriteFailed},
        JobCase{"write_throws", {kChipOk, ScriptedFlasher::fails("", "port vanished")}, 2, kJobWriteFailed},
        JobCase{"four_phrases", {kChipOk, ScriptedFlasher::says(repeat("Hash of data verified\n", 4))}, 2,
                kJobNotVerified},
        JobCase{"five_phrases", {kChipOk, kWroteFive, kChipOk}, 3, kJobDone},
        JobCase{"six_phrases", {kChipOk, ScriptedFlasher::says(repeat("Hash of data verified\n", 6)), kChipOk}, 3,
                kJobDone},
        JobCase{"fifth_phrase_in_unterminated_tail",
                {kChipOk, ScriptedFlasher::says(repeat("Hash of data verified\n", 4) + "Hash of data verified"),
                 kChipOk},
                3, kJobDone},
        JobCase{"reset_run_fails", {kChipOk, kWroteFive, ScriptedFlasher::fails("", "gone")}, 3, kJobDone},
        JobCase{"phrase_case_matters", {kChipOk, ScriptedFlasher::says(repeat("hash of data verified\n", 5))}, 2,
                kJobNotVerified}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateJob, ResetRunOutputNeverReachesTheLog) {
    ScriptedFlasher flasher({kChipOk, kWroteFive, ScriptedFlasher::says("RESET-ONLY LINE\n")});
    for (const auto& m : run_job(flasher))
        EXPECT_EQ(m.text.find("RESET-ONLY"), std::string::npos);
}

TEST(UpdateJob, UnusualPortAndPathsStayOneWordEach) {
    ScriptedFlasher flasher({kChipOk, kWroteFive, kChipOk});
    const std::string port = "/dev/serial/by-id/usb-1a86 CH340 \"포트\" $(x)";
    run_job(flasher, port);
    const auto calls = flasher.calls();
    ASSERT_EQ(calls.size(), 3u);
    // Spaces, quotes or $(x) must not split or expand a word, so the count stays at 17. Index 3 is
    // the port in all three runs, and index 16 is the last image's path.
    EXPECT_EQ(calls[1].size(), 17u);
    for (const auto& call : calls)
        EXPECT_EQ(call[3], port);
    EXPECT_NE(calls[1][16].find("토르바넥스 업데이터"), std::string::npos);
}

}  // namespace
