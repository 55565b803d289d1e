#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "tests/support/long_erase_image.h"
#include "tests/wine/wine_support.h"

// The Win32 transport under Wine, against the devsim program on COM12: a cable pulled in the middle
// of a long erase is reported as the port gone long before the erase would have ended. The erase
// alone takes 32 s here (2 MiB at 1 s per 64 KiB), and the flasher allows it 80 s. Then the flasher
// waits for the port to come back, and gives up when it does not.
namespace {

class UnpluggedUnderWine : public UnderWine {
protected:
    void SetUp() override {
        UnderWine::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        devsim_.stop();
        ASSERT_TRUE(devsim_.start({"--erase-ms-per-64k", "1000"}));
    }
};

TEST_F(UnpluggedUnderWine, MidEraseIsReportedAsThePortGoneBeforeTheEraseWouldHaveEnded) {
    QFile image(dir_.filePath("big.bin"));
    ASSERT_TRUE(write_long_erase_image(image.fileName()));

    QProcess flash;
    flash.setProcessChannelMode(QProcess::MergedChannels);
    flash.start(QStringLiteral("wine"), {QDir(windows_build()).filePath("flasher/torvanex-flash.exe"), "--port",
                                         QString::fromLatin1(kComPort), "--baud", "460800", "write-flash", "0x100000",
                                         as_windows_path(image.fileName())});
    ASSERT_TRUE(flash.waitForStarted(30'000));
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("Writing") && flash.state() != QProcess::NotRunning && waited.elapsed() < 120'000) {
        flash.waitForReadyRead(1'000);
        out += flash.readAll();
    }
    ASSERT_TRUE(out.contains("Writing")) << "the write never began:\n" << out.toStdString();

    // The erase starts with the request after that line; a moment later it is well under way.
    QThread::msleep(300);
    QElapsedTimer since_pulled;
    since_pulled.start();
    // A pulled cable takes its port with it; the killed program's link would stay behind, and with
    // it COM12.
    devsim_.kill();
    QFile::remove(devsim_.link());
    while (!out.contains("Lost the connection") && flash.state() != QProcess::NotRunning && since_pulled.elapsed() < 16'000) {
        flash.waitForReadyRead(200);
        out += flash.readAll();
    }
    const double seconds = double(since_pulled.elapsed()) / 1000.0;
    ASSERT_TRUE(out.contains("Lost the connection")) << "not reported 16 s after the cable went:\n" << out.toStdString();
    std::printf("the pulled cable was reported %.2f s after it went\n", seconds);
    // Then the flasher waits its half a minute for the port, which stays away.
    const bool ended = flash.waitForFinished(60'000);
    out += flash.readAll();
    if (!ended) {
        flash.kill();
        flash.waitForFinished(5'000);
    }
    ASSERT_TRUE(ended) << "still waiting a minute after the cable went:\n" << out.toStdString();
    std::printf("its last words:\n%s\n", out.right(400).constData());
    EXPECT_NE(flash.exitCode(), 0);
    EXPECT_TRUE(out.contains("the port went away")) << out.toStdString();
    EXPECT_TRUE(out.contains("and the port did not come back within 30 s")) << out.toStdString();
}

}  // namespace
