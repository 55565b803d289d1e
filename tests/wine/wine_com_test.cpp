/*
 * Runs the flasher and two test executables through run_under_wine and judges them by exit status,
 * by output and, in the first two tests, by the flash devsim holds afterwards. Each test gets its
 * own devsim with patterned flash from the base fixture, and sample images in a temporary folder.
 */
#include <gtest/gtest.h>

#include "engine/update_job.h"
#include "tests/wine/wine_support.h"

// The Windows build's serial path, run under Wine against the simulated chip on COM12.
namespace {

class WindowsSerialPath : public UnderWine {
protected:
    void SetUp() override {
        UnderWine::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked again here.
        if (!IsSkipped() && !HasFatalFailure())
            put_sample_images(app_dir_);
    }

    // Base members are constructed first, so dir_ already exists when this initializer uses it.
    QString app_dir_ = dir_.filePath(QString::fromUtf8("업데이트 폴더"));
};

TEST_F(WindowsSerialPath, TorvanexFlashTakesTheUpdatersThreeRuns) {
    const QString program = QDir(windows_build()).filePath("flasher/torvanex-flash.exe");
    std::vector<std::string> need;
    for (const ImageEntry& entry : PARTS)
        need.emplace_back(entry.key);

    std::vector<std::string> chip_id = base_vector(kComPort);
    chip_id.emplace_back("chip-id");
    const WineRun identified = run_under_wine(program, words_for_windows(chip_id));
    EXPECT_EQ(identified.status, 0) << identified.out;
    EXPECT_NE(identified.out.find("ESP32-C6"), std::string::npos) << identified.out;

    // Words starting with a slash become Z: paths, while options and offsets pass unchanged.
    const WineRun written = run_under_wine(program, words_for_windows(write_vector(kComPort, need, app_dir_)));
    EXPECT_EQ(written.status, 0) << written.out;
    EXPECT_EQ(written.count(std::string(VERIFIED_PHRASE)), 5u) << written.out;

    std::vector<std::string> reset = base_vector(kComPort);
    reset.insert(reset.end(), {"--after", "hard-reset", "chip-id"});
    const WineRun reset_run = run_under_wine(program, words_for_windows(reset));
    EXPECT_EQ(reset_run.status, 0) << reset_run.out;

    // This stops devsim before comparing its flash, so it must follow the last run that needs the
    // port.
    expect_images_written_and_nothing_else();
}

TEST_F(WindowsSerialPath, TheWindowsSerialSuiteAndTheUpdateJobPass) {
    const WineRun suite = run_under_wine(QDir(windows_build()).filePath("tests/wine/com_port_tests.exe"), {},
                                         {{QStringLiteral("TORVANEX_TEST_PORT=") + kComPort}, {}});
    EXPECT_EQ(suite.status, 0) << suite.out;
    // GoogleTest exits with 0 even when tests skip, so the status alone would let an unrun suite
    // pass.
    EXPECT_EQ(suite.out.find("SKIPPED"), std::string::npos) << suite.out;
    expect_images_written_and_nothing_else();
}

TEST_F(WindowsSerialPath, TheWin32TransportSuitePasses) {
    const WineRun suite = run_under_wine(QDir(windows_build()).filePath("tests/flasher/serial_transport_tests.exe"),
                                         {}, {{QStringLiteral("TORVANEX_TEST_PORT=") + kComPort}, {}});
    EXPECT_EQ(suite.status, 0) << suite.out;
}

}  // namespace
