/*
 * Runs the simulator as a separate process and meets it as a flashing host would, through the
 * pseudo-terminal its link leads to. The tests that talk to the chip start the program, open the
 * port, send a SYNC and attach the flash before they use flash commands, with requests and replies
 * passing through the fixture's send, exchange and listen. The chip's state lives in the program
 * and not in the host's port, so closing and reopening the port is itself part of what is tested.
 * Results are read from replies, from the flash file, from the link on disk and, for bad command
 * lines, from the exit code and error output.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QThread>
#include <QTemporaryDir>
#include <zlib.h>

#include <QDeadlineTimer>
#include <filesystem>
#include <functional>
#include <string_view>

#include "flasher/chip/chip_facts.h"
#include "tests/devsim/devsim_program.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;

namespace {

// One small image is written compressed, then its place is erased again with nothing written after
// it. The file is therefore compared twice: while the program still runs, and after it was told to
// stop.
TEST_F(DevsimProgram, AnswersOverTheLinkAndKeepsTheFlashInItsFile) {
    ASSERT_TRUE(start({"--flash-size", "0x100000"}));
    QSerialPort port(link);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.setBaudRate(115200);
    // Drops what the open has already brought in, since this test has no interest in the boot
    // text.
    port.clear();

    // A SYNC is answered eight times. All eight are waited for because the exchange ends once
    // enough replies are in, and any left over would be heard as the answer to the next request.
    EXPECT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    EXPECT_TRUE(send(port, packet(Op::spi_attach, words({0, 0})), 1).at(0).ok());
    EXPECT_TRUE(send(port, packet(Op::spi_set_params, words({0, 0x100000, 0x10000, 0x1000, 0x100, 0xFFFF})), 1).at(0).ok());

    Bytes image(0x400, 0x5A);
    // compressBound gives the worst case, so the buffer is large enough whatever the image holds.
    // compress2 then puts the real length into size, and the buffer must be cut to it or the block
    // would carry stray bytes after the stream.
    uLongf size = compressBound(uLong(image.size()));
    Bytes stream(size);
    compress2(stream.data(), &size, image.data(), uLong(image.size()), 9);
    stream.resize(size);
    // The words are the size, the number of blocks, the block size and the flash offset: 0x400
    // bytes in one block, bound for 0x1000.
    EXPECT_TRUE(send(port, packet(Op::flash_defl_begin, words({0x400, 1, 0x400, 0x1000, 0})), 1).at(0).ok());
    auto block = data_packet(0, stream);
    EXPECT_TRUE(send(port, packet(Op::flash_defl_data, block.data, block.checksum), 1).at(0).ok());
    port.close();

    // Flash that was never written reads as 0xFF, so only 0x1000 to 0x13FF differ in the whole 1
    // MiB.
    QByteArray expected(0x100000, char(0xFF));
    expected.replace(0x1000, 0x400, QByteArray(0x400, char(0x5A)));
    // Reads the file anew on each call. A file that cannot be opened gives an empty array, which
    // fails the comparison with the 1 MiB expected.
    auto file_contents = [&] {
        QFile file(flash_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(file_contents() == expected) << "saved as soon as the image is complete";

    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << "the port opens again";
    port.setBaudRate(115200);
    // No SYNC or attach is repeated after the reopen, so this also needs the chip to have kept its
    // state. The erase clears the image at 0x1000, which is why the whole flash is expected as
    // 0xFF from here on.
    EXPECT_TRUE(send(port, packet(Op::flash_defl_begin, words({0x400, 1, 0x400, 0x1000, 0})), 1).at(0).ok())
        << "an erase that no completed image follows";
    port.close();
    expected.fill(char(0xFF));

    // A request to stop, not a kill: the program has to get the chance to write the erased flash
    // back and remove its link before it exits.
    devsim.terminate();
    ASSERT_TRUE(devsim.waitForFinished(10000));
    EXPECT_EQ(devsim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(devsim.exitCode(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link.toStdString())) << "the link is removed";
    EXPECT_TRUE(file_contents() == expected);
}

// A host that changes its own rate by closing and reopening the port must find the chip where
// it left it: in its loader, its flash attached, at the new rate, and silent.
TEST_F(DevsimProgram, AReopenFindsTheChipInItsLoaderAsItWasLeft) {
    ASSERT_TRUE(start({"--flash-size", "0x100000"}));
    QSerialPort port(link);
    const Bytes first = open_into_loader(port);
    ASSERT_TRUE(says(first, "boot:0x4 (DOWNLOAD")) << "the first open resets the chip into its loader";
    ASSERT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    ASSERT_TRUE(send(port, packet(Op::spi_attach, words({0, 0})), 1).at(0).ok());
    // The reply is still read at 115200, as the host's port changes its rate only with the reopen
    // below.
    ASSERT_TRUE(send(port, packet(Op::change_baudrate, words({460800, 0})), 1).at(0).ok());
    port.close();

    ASSERT_TRUE(port.open(QIODevice::ReadWrite) && port.setBaudRate(460800));
    // Taken with exchange and not send, because send keeps the parsed replies only and would hide
    // boot text in front of them. The MD5 request needs an attached flash, so its success shows
    // that no reset came between.
    const Bytes heard = exchange(port, packet(Op::spi_flash_md5, words({0, 0x1000, 0, 0})), 1);
    const std::vector<Reply> replies = parse_replies(heard);
    ASSERT_EQ(replies.size(), 1u) << "no answer at the rate the chip was switched to";
    EXPECT_TRUE(replies[0].ok()) << "the flash is still attached: the chip was not reset";
    // 0xC0 is the SLIP frame mark, so an answer with nothing before it begins with this byte. The
    // check on the reply count above also ensures that heard is not empty here.
    EXPECT_EQ(heard.front(), 0xC0) << "the reopen brought something before the answer";
}

// The chip leaves its loader when told to start its firmware, either way the ROM offers; from
// there only the reset an open stands for brings it back.
TEST_F(DevsimProgram, AnOpenResetsAChipThatLeftItsLoader) {
    struct Case {
        const char* how;
        std::uint32_t end_word;
        const char* boot_text;  // what the chip prints as it leaves, if anything
    };
    const Case cases[] = {
        {"reboot", 0, "boot:0xc (SPI_FAST_FLASH_BOOT)"},
        {"run the firmware", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case gets a program of its own, so the one before must have ended by the foot of
        // the loop.
        ASSERT_TRUE(start());
        QSerialPort port(link);
        ASSERT_FALSE(open_into_loader(port).empty());
        ASSERT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
        ASSERT_TRUE(send(port, packet(Op::spi_attach, words({0, 0})), 1).at(0).ok());
        // The raw bytes are kept, since the boot text can arrive in the same read as the reply.
        const Bytes leaving = exchange(port, packet(Op::flash_end, words({c.end_word})), 1);
        ASSERT_EQ(parse_replies(leaving).size(), 1u);
        if (c.boot_text) {
            // Starts from the bytes in leaving, so text that came along with the reply still
            // counts.
            const Bytes heard = listen(port, 3000, [&](const Bytes& so_far) { return says(so_far, c.boot_text); }, leaving);
            EXPECT_TRUE(says(heard, c.boot_text)) << "the chip did not boot its firmware";
        }
        // One reply would be enough to fail, so only one is asked for. An empty result means the
        // full 300 ms passed without any.
        EXPECT_TRUE(send(port, packet(Op::sync, sync_payload()), 1, 300).empty())
            << "the firmware answered the loader's SYNC on the same open";
        port.close();

        const Bytes reopened = open_into_loader(port);
        EXPECT_TRUE(says(reopened, "boot:0x4 (DOWNLOAD")) << "no reset into the loader on the reopen";
        EXPECT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
        port.close();
        devsim.terminate();
        ASSERT_TRUE(devsim.waitForFinished(10000));
    }
}

// The security eFuses, the revision and the line noise the command line asks for, as a host sees
// them over the pseudo-terminal: a GET_SECURITY_INFO damaged once, a BEGIN's offset one bit off.
TEST_F(DevsimProgram, ShowsTheSecurityRevisionAndNoiseItWasGiven) {
    // The offset fault flips bit 12 of the first BEGIN, which turns the 0x1000 asked for below
    // into 0x0.
    ASSERT_TRUE(start({"--secure-boot", "--flash-crypt-cnt", "3", "--revision", "1.2", "--damage-last-block",
                       "--refuse-security-info", "1", "--damage-begin-offset", "1:12"}));
    QSerialPort port(link);
    ASSERT_FALSE(open_into_loader(port).empty());
    ASSERT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    const auto refused = send(port, packet(Op::get_security_info, Bytes{}), 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].error(), std::uint8_t(RomError::invalid_message));
    const auto info = send(port, packet(Op::get_security_info, Bytes{}), 1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(u32_at(info[0].data, 0), 1u) << "SECURE_BOOT_EN";
    EXPECT_EQ(info[0].data[4], 3) << "flash-crypt count";
    const auto revision = send(port, packet(Op::read_reg, words({flasher::chip::EFUSE_REVISION_REG})), 1);
    ASSERT_EQ(revision.size(), 1u);
    // The minor number starts at bit 18 and the major at bit 22, so revision 1.2 reads as 0x80000
    // + 0x400000 = 0x480000.
    EXPECT_EQ(revision[0].value, 2u << 18 | 1u << 22);

    ASSERT_TRUE(send(port, packet(Op::spi_attach, words({0, 0})), 1).at(0).ok());
    ASSERT_TRUE(send(port, packet(Op::flash_begin, words({0x800, 2, 0x400, 0x1000, 0})), 1).at(0).ok());
    for (std::uint32_t seq : {0u, 1u}) {
        auto block = data_packet(seq, Bytes(0x400, 0x77));
        auto first = send(port, packet(Op::flash_data, block.data, block.checksum), 1);
        ASSERT_EQ(first.size(), 1u);
        if (seq == 1) {
            EXPECT_EQ(first[0].error(), std::uint8_t(RomError::bad_checksum)) << "the last block arrives damaged";
            // The same block again, with the same sequence number. The chip has already moved past
            // it, so a host cannot mend a damaged last block by resending it alone.
            first = send(port, packet(Op::flash_data, block.data, block.checksum), 1);
            ASSERT_EQ(first.size(), 1u);
            EXPECT_EQ(first[0].error(), std::uint8_t(RomError::invalid_message)) << "the damaged copy was counted";
        } else {
            EXPECT_TRUE(first[0].ok()) << "seq " << seq;
        }
    }
    const auto md5 = send(port, packet(Op::spi_flash_md5, words({0x0, 0x800, 0, 0})), 1);
    ASSERT_EQ(md5.size(), 1u);
    // The first 0x400 bytes come from block 0. The second 0x400 are still 0xFF from the erase, as
    // neither copy of block 1 was written.
    const QByteArray written =
        QCryptographicHash::hash(QByteArray(0x400, 0x77) + QByteArray(0x400, char(0xFF)), QCryptographicHash::Md5).toHex();
    EXPECT_EQ(std::string(md5[0].data.begin(), md5[0].data.begin() + 32), written.toStdString())
        << "the write asked for at 0x1000 is at 0x0, without its damaged last block";
}

// The cable pulled after 100 bytes from the host and plugged back in a second later: the
// host's port hangs up, the path vanishes, and then leads to a new terminal with a chip in its
// loader at 115200, here answering as another chip, and with flash encryption on.
TEST_F(DevsimProgram, APulledCableTakesThePathAwayAndBringsItBack) {
    // The limit of 100 has to lie between two and three SYNCs. One takes 46 bytes on the wire (8
    // of header, 36 of payload, 2 frame marks), so two make 92 and the third reaches 138.
    ASSERT_TRUE(start({"--drop-after", "100", "--return-after", "1000", "--return-as-chip-id", "5",
                       "--return-with-flash-crypt-cnt", "2"}));
    const std::string path = link.toStdString();
    QSerialPort port(link);
    ASSERT_FALSE(open_into_loader(port).empty());
    ASSERT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    ASSERT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    const auto third = flasher::slip::encode(packet(Op::sync, sync_payload()));  // crosses byte 100
    port.write(reinterpret_cast<const char*>(third.data()), qint64(third.size()));
    port.waitForBytesWritten(2000);

    // Polls every 10 ms for up to 5 s. The condition is tried once more at the end, so a change
    // during the last sleep is not missed.
    auto wait_for = [](const std::function<bool()>& condition) {
        QDeadlineTimer deadline(5000);
        while (!condition() && !deadline.hasExpired())
            QThread::msleep(10);
        return condition();
    };
    // The link is away for about a second only, so this has to be looked for straight after the
    // write.
    EXPECT_TRUE(wait_for([&] { return !std::filesystem::is_symlink(path); })) << "the path is still there";
    // The test does not return to an event loop, so the port gets to notice the hang-up inside
    // blocking calls such as this one. Its error is therefore read afterwards.
    EXPECT_FALSE(port.waitForReadyRead(200)) << "the third SYNC was answered";
    EXPECT_NE(port.error(), QSerialPort::NoError) << "the host's port did not hang up";
    port.close();

    ASSERT_TRUE(wait_for([&] { return std::filesystem::is_symlink(path); })) << "the path did not come back";
    QSerialPort again(link);
    ASSERT_TRUE(again.open(QIODevice::ReadWrite) && again.setBaudRate(115200)) << again.errorString().toStdString();
    EXPECT_EQ(send(again, packet(Op::sync, sync_payload()), 8).size(), 8u);
    const auto info = send(again, packet(Op::get_security_info, Bytes{}), 1);
    ASSERT_EQ(info.size(), 1u);
    // The chip id is the word at byte 12 of the security info, and the flash-crypt count is the
    // single byte at 4.
    EXPECT_EQ(u32_at(info[0].data, 12), flasher::chip::ESP32C3_CHIP_ID);
    EXPECT_EQ(info[0].data[4], 2) << "the flash-crypt count burnt while the link was away";
}

TEST_F(DevsimProgram, BadCommandLinesAreUsageErrors) {
    // Several cases sit just past a limit: 256 does not fit the one-byte count, bit 32 lies beyond
    // a 32-bit word and 0x100000000 needs 33 bits. In the BEGIN faults the first number counts
    // from 1, and a 0x value is a mask, so 0x0 would flip nothing.
    const QStringList cases[] = {
        {"--link", "x", "--bogus"},
        {"--link"},
        {"--flash", "f.bin"},
        {"--link", "x", "--latency-us", "soon"},
        {"--link", "x", "--flash-size", "1000"},
        {"--link", "x", "--revision", "4.0"},
        {"--link", "x", "--revision", "1"},
        {"--link", "x", "--flash-crypt-cnt", "256"},
        {"--link", "x", "--return-after", "soon"},
        {"--link", "x", "--damage-begin-size", "1"},
        {"--link", "x", "--damage-begin-offset", "0:3"},
        {"--link", "x", "--damage-begin-offset", "1:32"},
        {"--link", "x", "--damage-begin-offset", "1:0x0"},
        {"--link", "x", "--damage-begin-size", "1:0x100000000"},
        {"--link", "x", "--flip-answer", "security:1:160"},
        {"--link", "x", "--flip-answer", "reg:0:1"},
        {"--link", "x", "--flip-answer", "reg@0x40001000:1:32"},
        {"--link", "x", "--flip-answer", "reg@here:1:1"},
        {"--link", "x", "--flip-answer", "flash:1:1"},
        {"--link", "x", "--flip-answer", "security:1"},
        {"--link", "x", "--restart-after-data", "0"},
        {"--link", "x", "--field-flash", "--flash-size", "0x400000"},
        {"--link", "x", "--repeated-block", "sometimes"},
        {"--link", "x", "--largest-block", "0"},
        {"--link", "x", "--largest-block", "4 KiB"},
        {"--link", "x", "--profile", "no-such-profile.json"},
    };
    for (const auto& args : cases) {
        QProcess run;
        run.start(DEVSIM_PROGRAM, args);
        // A command line taken by mistake would leave the program serving, and the test would stop
        // here after 10 s.
        ASSERT_TRUE(run.waitForFinished(10000));
        EXPECT_EQ(run.exitCode(), 2) << args.join(' ').toStdString();
        // Exactly one line is allowed, so a usage text of several lines would fail as surely as
        // silence.
        EXPECT_EQ(run.readAllStandardError().count('\n'), 1) << args.join(' ').toStdString();
    }
}

}  // namespace
