#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include "flasher/session/native_flasher.h"
#include "tests/support/devsim_process.h"
#include "tests/support/field_flash.h"
#include "tests/support/report_text.h"
#include "tests/support/sample_images.h"

// torvanex-flash and the updater's flasher on the real QSerialPort code, against the simulated
// chip behind a pseudo-terminal (the devsim program).
namespace {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;

    std::size_t count(const std::string& phrase) const { return occurrences(out, phrase); }
};

CliRun run_cli(const QStringList& words) {
    QProcess cli;
    cli.start(QStringLiteral(TORVANEX_FLASH), words);
    CliRun run;
    if (!cli.waitForStarted(10'000) || !cli.waitForFinished(120'000)) {
        cli.kill();
        cli.waitForFinished(5'000);
        return run;
    }
    run.status = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    run.out = cli.readAllStandardOutput().toStdString();
    run.err = cli.readAllStandardError().toStdString();
    return run;
}

class FlashThroughPseudoTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        const QString program = QStringLiteral(DEVSIM_PROGRAM);
        if (program.isEmpty() || !QFileInfo(program).isExecutable())
            GTEST_SKIP() << "the devsim program is not built";
        ASSERT_TRUE(devsim_.put_flash(before_));
        ASSERT_TRUE(devsim_.start()) << "devsim does not serve on its link";
    }

    QStringList base() const { return {"--chip", "esp32c6", "--port", link_, "--baud", "460800"}; }

    QStringList write_words(const std::vector<SampleImage>& images) const {
        QStringList words = base();
        words << "write-flash";
        for (const SampleImage& image : images)
            words << QString::fromStdString(image.offset_text)
                  << QString::fromStdString(write_sample_file(folder_, image.file_name, image.content));
        return words;
    }

    QTemporaryDir dir_;
    // A name of each test's own: the serial port's lock file is named after it, and ctest runs the
    // tests side by side.
    QString link_ = dir_.filePath(QStringLiteral("tty") + testing::UnitTest::GetInstance()->current_test_info()->name());
    QString folder_ = dir_.filePath(QString::fromUtf8("업데이트 파일/펌웨어"));
    std::vector<std::uint8_t> before_ = patterned_flash(8 * 1024 * 1024);
    DevsimProcess devsim_{QStringLiteral(DEVSIM_PROGRAM), link_, dir_.filePath("flash.bin")};
};

TEST_F(FlashThroughPseudoTerminal, TheUpdatersThreeRunsSucceedAndOnlyTheImagesChange) {
    const CliRun identified = run_cli(base() << "chip-id");
    EXPECT_EQ(identified.status, 0) << identified.out << identified.err;
    EXPECT_NE(identified.out.find("ESP32-C6"), std::string::npos) << identified.out;

    const std::vector<SampleImage> images = sample_images();
    const CliRun written = run_cli(write_words(images));
    EXPECT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_EQ(written.count("Hash of data verified"), 5u) << written.out;

    const CliRun reset = run_cli(base() << "--after" << "hard-reset" << "chip-id");
    EXPECT_EQ(reset.status, 0) << reset.out << reset.err;

    devsim_.stop();
    EXPECT_EQ(devsim_.flash(), flash_after(before_, images));
}

TEST_F(FlashThroughPseudoTerminal, WorksFromAWorkerThreadWithoutAnEventLoop) {
    const std::vector<std::string> words{"--chip", "esp32c6", "--port", link_.toStdString(), "--baud", "460800", "chip-id"};
    int status = -1;
    std::string report;
    std::string error;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            status = flasher::make_serial_flasher()->run(words, [&](std::string_view chunk) { report += chunk; });
        } catch (const flasher::Error& e) {
            error = e.what();
        }
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(QDeadlineTimer(60'000)));
    EXPECT_EQ(status, 0) << report << error;
    EXPECT_NE(report.find("ESP32-C6"), std::string::npos) << report;
}

TEST_F(FlashThroughPseudoTerminal, APortInUseIsRefusedWithWordsAUserCanActOn) {
    QSerialPort holder(link_);
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    const CliRun run = run_cli(base() << "chip-id");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Failed while opening the port on " + link_.toStdString() + ": the port is in use"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("ESP32-C6"), std::string::npos);
}

TEST_F(FlashThroughPseudoTerminal, TraceWritesEveryFrameAndEventOfTheRunToTheFileNamed) {
    const QString trace = dir_.filePath(QString::fromUtf8("지원 기록.txt"));
    const CliRun run = run_cli(base() << "--trace" << trace << "chip-id");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    for (const std::string& fragment :
         {"# run: --chip esp32c6 --port " + link_.toStdString(), " ** open " + link_.toStdString() + " at 115200 baud",
          std::string(" -> SYNC size=36"), std::string(" <- SYNC value=0x"), std::string(" -> GET_SECURITY_INFO size=0"),
          std::string(" <- GET_SECURITY_INFO value=0x00000000 status=0 error=0x00 flags="), std::string(" -> READ_REG size=4 address=0x"),
          " ** close " + link_.toStdString(), std::string(" == end: done\n")})
        EXPECT_GT(occurrences(text, fragment), 0u) << fragment << "\n" << text;
    EXPECT_EQ(run.out.find("SYNC"), std::string::npos) << "the trace stays out of the report";
}

TEST_F(FlashThroughPseudoTerminal, ATraceFileThatCannotBeWrittenEndsTheRunAsAUsageError) {
    const CliRun run = run_cli(base() << "--trace" << dir_.path() << "chip-id");
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("--trace '" + dir_.path().toStdString() + "' cannot be written"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Connecting"), std::string::npos) << run.out;
}

// The run waits the updater's half a minute for the port before it gives up.
TEST_F(FlashThroughPseudoTerminal, APortThatVanishesEndsTheRunWithAnError) {
    const std::vector<SampleImage> images = sample_images(3 * 1024 * 1024);
    QProcess cli;
    cli.start(QStringLiteral(TORVANEX_FLASH), write_words(images));
    ASSERT_TRUE(cli.waitForStarted(10'000));
    std::string out;
    const auto deadline = flasher::deadline_after(std::chrono::seconds(60));
    while (out.find("Writing stock.bin") == std::string::npos && cli.state() == QProcess::Running && flasher::Clock::now() < deadline) {
        cli.waitForReadyRead(100);
        out += cli.readAllStandardOutput().toStdString();
    }
    // A pulled cable takes its device node with it; a killed devsim leaves its link behind, pointing
    // at a terminal number the system may hand to the next pseudo-terminal it makes.
    devsim_.kill();
    QFile::remove(link_);
    ASSERT_TRUE(cli.waitForFinished(90'000));
    out += cli.readAllStandardOutput().toStdString();
    EXPECT_EQ(cli.exitCode(), 1) << out;
    // Writing or, on a very quick link, already verifying: either way the image is not claimed.
    const std::size_t failed = out.find("Failed while ");
    ASSERT_NE(failed, std::string::npos) << out;
    EXPECT_NE(out.find("stock.bin at 0x00010000 on " + link_.toStdString(), failed), std::string::npos) << out;
    EXPECT_EQ(out.find("Hash of data verified: stock.bin"), std::string::npos) << out;
    EXPECT_NE(out.find("and the port did not come back within 30 s"), std::string::npos) << out;
}

// A cable pulled mid-write and plugged back: the link path goes away and comes back on a new
// pseudo-terminal, and the same run connects again and finishes.
TEST_F(FlashThroughPseudoTerminal, APortThatComesBackUnderItsNameIsWrittenToTheEnd) {
    devsim_.stop();
    ASSERT_TRUE(devsim_.start({"--drop-after", "60000", "--return-after", "1500"}));
    const std::vector<SampleImage> images = sample_images();
    const CliRun written = run_cli(write_words(images));
    EXPECT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_NE(written.out.find("Lost the connection on " + link_.toStdString()), std::string::npos) << written.out;
    EXPECT_NE(written.out.find(link_.toStdString() + " is back; connecting again..."), std::string::npos) << written.out;
    EXPECT_EQ(written.count("Hash of data verified"), 5u) << written.out;
    devsim_.stop();
    EXPECT_EQ(devsim_.flash(), flash_after(before_, images));
}

// Noise on the chip's answers, answers and blocks lost on the line and a device that prints between
// answers, all at once over the real serial port code: ridden out without a reconnect.
TEST_F(FlashThroughPseudoTerminal, GlitchesOnTheLineAreRiddenOutWithoutReconnecting) {
    devsim_.stop();
    ASSERT_TRUE(devsim_.start({"--flip-reply-bit-every", "40", "--lose-data-reply-every", "90", "--lose-data-every", "130",
                               "--chatter-every", "7"}));
    const std::vector<SampleImage> images = sample_images();
    const CliRun written = run_cli(write_words(images));
    EXPECT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_GT(written.count("without reconnecting"), 0u) << written.out;
    EXPECT_EQ(written.count("Lost the connection"), 0u) << written.out;
    EXPECT_EQ(written.count("Hash of data verified"), 5u) << written.out;
    devsim_.stop();
    EXPECT_EQ(devsim_.flash(), flash_after(before_, images));
}

// A device from the field over the real serial port code: a brown-out in the middle of the stock app,
// and the table's write request arriving with its size 8 KiB larger, so that its erase runs on into
// the settings. The run sets the chip up again and writes on, then fails naming the settings, with
// every image in place and nothing else changed.
TEST_F(FlashThroughPseudoTerminal, AFieldDevicesSettingsLostToADamagedRequestFailTheRunByName) {
    devsim_.stop();
    ASSERT_TRUE(devsim_.start({"--field-flash", "--damage-begin-size", "2:13", "--restart-after-data", "12"}));
    const std::vector<SampleImage> images = sample_images();
    const CliRun written = run_cli(write_words(images));
    EXPECT_EQ(written.status, 1) << written.out << written.err;
    EXPECT_NE(written.out.find("restarted into its loader"), std::string::npos) << written.out;
    EXPECT_NE((written.out + written.err).find("the flash outside the images changed at 0x00009000-"), std::string::npos)
        << written.out << written.err;
    devsim_.stop();
    std::vector<std::uint8_t> expected = flash_after(field_flash(), images);
    std::fill(expected.begin() + SETTINGS_OFFSET, expected.begin() + 0xB000, 0xFF);
    EXPECT_TRUE(devsim_.flash() == expected);
}

// A chip that holds no more than 1 KiB a block: the run says in one line that it goes on in 1 KiB
// blocks, and writes the whole set.
TEST_F(FlashThroughPseudoTerminal, AChipThatRefusesTheLargerBlocksIsWrittenIn1KiBBlocks) {
    devsim_.stop();
    ASSERT_TRUE(devsim_.start({"--largest-block", "1024"}));
    const std::vector<SampleImage> images = sample_images();
    const CliRun written = run_cli(write_words(images));
    EXPECT_EQ(written.status, 0) << written.out << written.err;
    EXPECT_EQ(written.count("From here on the run sends blocks of 1024 bytes rather than 6144"), 1u) << written.out;
    EXPECT_EQ(written.count("Hash of data verified"), 5u);
    devsim_.stop();
    EXPECT_EQ(devsim_.flash(), flash_after(before_, images));
}

TEST(FlashCommandLine, ExitStatusTellsUsageFromOtherFailures) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("no-such-port");
    struct Case {
        QStringList words;
        int status;
        const char* out_says;  // empty: nothing on standard output
        const char* err_says;
    };
    const Case cases[] = {
        {{}, 2, "", "no command given"},
        {{"--port", missing, "--baud", "fast", "chip-id"}, 2, "", "--baud"},
        {{"--port", missing, "chip-id", "--after", "no-reset"}, 2, "", "options go before the command"},
        {{"--port", missing, "--block-size", "3000", "write-flash", "0x0", "a.bin"}, 2, "", "--block-size '3000' is not one of"},
        {{"--port", missing, "chip-id"}, 1, "Failed while opening the port", "the port does not exist"},
        {{"--port", missing, "write-flash", "0x0", dir.filePath("없는.bin")}, 1, "Failed while checking the images", "없는.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const CliRun run = run_cli(c.words);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (*c.out_says == 0)
            EXPECT_EQ(run.out, "");
        else
            EXPECT_NE(run.out.find(c.out_says), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err_says), std::string::npos) << run.err;
        // A usage error adds one line that points to --help; a failed run has only its reason.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.status == 2 ? 2 : 1) << run.err;
        EXPECT_EQ(run.err.find("--help") != std::string::npos, c.status == 2) << run.err;
    }
}

TEST(FlashCommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
    struct Case {
        QStringList words;
        const char* out_says;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: torvanex-flash"},
        {{"-h"}, "Usage: torvanex-flash"},
        {{"--port", "COM3", "--help", "write-flash"}, "Usage: torvanex-flash"},
        {{"--version"}, "torvanex-flash " TORVANEX_VERSION "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const CliRun run = run_cli(c.words);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with(c.out_says)) << run.out;
        EXPECT_EQ(run.err, "");
    }

    const std::string usage = run_cli({"--help"}).out;
    for (const char* part : {"chip-id", "write-flash OFFSET FILE", "--port PORT", "(default: 115200)", "Exit status",
                             "0x310000 ble_gps_bridge.bin"})
        EXPECT_NE(usage.find(part), std::string::npos) << part << " in\n" << usage;
}

}  // namespace
