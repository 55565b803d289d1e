#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <zlib.h>

#include <QDeadlineTimer>
#include <filesystem>

#include "rom_harness.h"

using namespace rom_test;

namespace {

// The devsim program on a pseudo-terminal, driven through the same QSerialPort code the
// updater uses.
class DevsimProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        link = folder.filePath("ttySIM");
        flash_file = folder.filePath("flash.bin");
    }

    void TearDown() override {
        if (devsim.state() != QProcess::NotRunning) {
            devsim.kill();
            devsim.waitForFinished(5000);
        }
    }

    bool start(QStringList extra = {}) {
        devsim.start(DEVSIM_PROGRAM, QStringList{"--link", link, "--flash", flash_file} + extra);
        QDeadlineTimer deadline(10000);
        while (!devsim.canReadLine() && !deadline.hasExpired())
            devsim.waitForReadyRead(int(deadline.remainingTime()));
        return devsim.readLine().trimmed() == "devsim: serving on " + link.toUtf8();
    }

    std::vector<Reply> send(QSerialPort& port, std::span<const std::uint8_t> request, std::size_t expected) {
        auto wire = flasher::slip::encode(request);
        port.write(reinterpret_cast<const char*>(wire.data()), qint64(wire.size()));
        port.waitForBytesWritten(2000);
        Bytes heard;
        QDeadlineTimer deadline(3000);
        while (parse_replies(heard).size() < expected && !deadline.hasExpired()) {
            if (port.bytesAvailable() == 0 && !port.waitForReadyRead(int(deadline.remainingTime())))
                break;
            QByteArray chunk = port.readAll();
            heard.insert(heard.end(), chunk.begin(), chunk.end());
        }
        return parse_replies(heard);
    }

    QTemporaryDir folder;
    QString link;
    QString flash_file;
    QProcess devsim;
};

TEST_F(DevsimProgram, AnswersOverTheLinkAndKeepsTheFlashInItsFile) {
    ASSERT_TRUE(start({"--flash-size", "0x100000"}));
    QSerialPort port(link);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.setBaudRate(115200);
    port.clear();

    EXPECT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    EXPECT_TRUE(send(port, packet(Op::spi_attach, words({0, 0})), 1).at(0).ok());
    EXPECT_TRUE(send(port, packet(Op::spi_set_params, words({0, 0x100000, 0x10000, 0x1000, 0x100, 0xFFFF})), 1).at(0).ok());

    Bytes image(0x400, 0x5A);
    uLongf size = compressBound(uLong(image.size()));
    Bytes stream(size);
    compress2(stream.data(), &size, image.data(), uLong(image.size()), 9);
    stream.resize(size);
    EXPECT_TRUE(send(port, packet(Op::flash_defl_begin, words({0x400, 1, 0x400, 0x1000, 0})), 1).at(0).ok());
    auto block = data_packet(0, stream);
    EXPECT_TRUE(send(port, packet(Op::flash_defl_data, block.data, block.checksum), 1).at(0).ok());
    port.close();

    QByteArray expected(0x100000, char(0xFF));
    expected.replace(0x1000, 0x400, QByteArray(0x400, char(0x5A)));
    auto file_contents = [&] {
        QFile file(flash_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(file_contents() == expected) << "saved as soon as the image is complete";

    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << "the port opens again";
    port.setBaudRate(115200);
    EXPECT_TRUE(send(port, packet(Op::flash_defl_begin, words({0x400, 1, 0x400, 0x1000, 0})), 1).at(0).ok())
        << "an erase that no completed image follows";
    port.close();
    expected.fill(char(0xFF));

    devsim.terminate();
    ASSERT_TRUE(devsim.waitForFinished(10000));
    EXPECT_EQ(devsim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(devsim.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link.toStdString())) << "the link is removed";
    EXPECT_TRUE(file_contents() == expected);
}

TEST_F(DevsimProgram, BadCommandLinesAreUsageErrors) {
    const QStringList cases[] = {
        {"--link", "x", "--bogus"},
        {"--link"},
        {"--flash", "f.bin"},
        {"--link", "x", "--latency-us", "soon"},
        {"--link", "x", "--flash-size", "1000"},
    };
    for (const auto& args : cases) {
        QProcess run;
        run.start(DEVSIM_PROGRAM, args);
        ASSERT_TRUE(run.waitForFinished(10000));
        EXPECT_EQ(run.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_EQ(run.readAllStandardError().count('\n'), 1) << args.join(' ').toStdString();
    }
}

}  // namespace
