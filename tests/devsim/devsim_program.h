#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>

#include <functional>
#include <string_view>

#include "tests/devsim/rom_harness.h"

namespace rom_test {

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

    std::vector<Reply> send(QSerialPort& port, std::span<const std::uint8_t> request, std::size_t expected,
                            int wait_ms = 3000) {
        return parse_replies(exchange(port, request, expected, wait_ms));
    }

    // Every byte heard after the request until `expected` replies are in, boot text included.
    Bytes exchange(QSerialPort& port, std::span<const std::uint8_t> request, std::size_t expected, int wait_ms = 3000) {
        auto wire = flasher::slip::encode(request);
        port.write(reinterpret_cast<const char*>(wire.data()), qint64(wire.size()));
        port.waitForBytesWritten(2000);
        return listen(port, wait_ms, [expected](const Bytes& heard) { return parse_replies(heard).size() >= expected; });
    }

    // Reads on from what was already `heard`.
    static Bytes listen(QSerialPort& port, int wait_ms, const std::function<bool(const Bytes&)>& enough, Bytes heard = {}) {
        QDeadlineTimer deadline(wait_ms);
        while (!enough(heard) && !deadline.hasExpired()) {
            if (port.bytesAvailable() == 0 && !port.waitForReadyRead(int(deadline.remainingTime())))
                break;
            QByteArray chunk = port.readAll();
            heard.insert(heard.end(), chunk.begin(), chunk.end());
        }
        return heard;
    }

    static bool says(const Bytes& heard, std::string_view text) {
        return std::string_view(reinterpret_cast<const char*>(heard.data()), heard.size()).find(text) != std::string_view::npos;
    }

    // Opens the port and reads up to the end of the boot text that an open brings when it resets
    // the chip into its loader.
    static Bytes open_into_loader(QSerialPort& port) {
        if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(115200))
            return {};
        return listen(port, 3000, [](const Bytes& heard) { return says(heard, "waiting for download\r\n"); });
    }

    QTemporaryDir folder;
    QString link;
    QString flash_file;
    QProcess devsim;
};

}  // namespace rom_test
