#include <gtest/gtest.h>

#include "wine_support.h"

// The Windows build's serial path, run under Wine against the simulated chip on COM12.
namespace {

class WindowsSerialPath : public UnderWine {
protected:
    void SetUp() override {
        UnderWine::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            put_sample_images(app_dir_);
    }

    QString app_dir_ = dir_.filePath(QString::fromUtf8("업데이트 폴더"));
};

TEST_F(WindowsSerialPath, TorvanexFlashTakesTheUpdatersThreeRuns) {
    run_as_the_updater_does(QDir(windows_build()).filePath("flasher/torvanex-flash.exe"), app_dir_);
    expect_images_written_and_nothing_else();
}

TEST_F(WindowsSerialPath, TheWindowsSerialSuiteAndTheUpdateJobPass) {
    const WineRun suite = run_under_wine(QDir(windows_build()).filePath("tests/wine/com_port_tests.exe"), {},
                                         {{QStringLiteral("TORVANEX_TEST_PORT=") + kComPort}, {}});
    EXPECT_EQ(suite.status, 0) << suite.out;
    EXPECT_EQ(suite.out.find("SKIPPED"), std::string::npos) << suite.out;
    expect_images_written_and_nothing_else();
}

TEST_F(WindowsSerialPath, TheWin32TransportSuitePasses) {
    const WineRun suite = run_under_wine(QDir(windows_build()).filePath("tests/flasher/serial_transport_tests.exe"),
                                         {}, {{QStringLiteral("TORVANEX_TEST_PORT=") + kComPort}, {}});
    EXPECT_EQ(suite.status, 0) << suite.out;
}

}  // namespace
