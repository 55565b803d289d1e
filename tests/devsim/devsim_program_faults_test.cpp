#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

#include "devsim/chip_profile.h"
#include "devsim/field_layout.h"
#include "flasher/chip/chip_facts.h"
#include "tests/devsim/devsim_program.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;

// The faults the command line asks for, as a host on the pseudo-terminal meets them.
namespace program_faults_test {

constexpr std::size_t FLASH_SIZE = 0x100000;

class DevsimProgramFaults : public DevsimProgram {
protected:
    // The flash the program starts with, patterned so an erase shows.
    Bytes put_patterned_flash() {
        Bytes flash(FLASH_SIZE);
        for (std::size_t i = 0; i < flash.size(); ++i)
            flash[i] = static_cast<std::uint8_t>(i * 29 ^ i >> 12 ^ 0xA7);
        QFile file(flash_file);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(reinterpret_cast<const char*>(flash.data()), qint64(flash.size())) ==
                                                          qint64(flash.size()));
        return flash;
    }

    // What the program wrote back to its file when it was stopped.
    Bytes stop_and_read_flash() {
        devsim.terminate();
        EXPECT_TRUE(devsim.waitForFinished(10000));
        QFile file(flash_file);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        return {bytes.begin(), bytes.end()};
    }

    static std::string md5_hex(std::span<const std::uint8_t> bytes) {
        return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                                        QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    }

    // Into the loader, synced and attached, at 115200.
    void connect(QSerialPort& port) {
        ASSERT_FALSE(open_into_loader(port).empty());
        ASSERT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
        ASSERT_TRUE(send(port, packet(Op::spi_attach, words({0, 0})), 1).at(0).ok());
        ASSERT_TRUE(send(port, packet(Op::spi_set_params, words({0, FLASH_SIZE, 0x10000, 0x1000, 0x100, 0xFFFF})), 1).at(0).ok());
    }

    // One block of `fill`, asked for at `offset`.
    void write_block(QSerialPort& port, std::uint32_t offset, std::uint8_t fill) {
        ASSERT_TRUE(send(port, packet(Op::flash_begin, words({0x400, 1, 0x400, offset, 0})), 1).at(0).ok());
        auto block = data_packet(0, Bytes(0x400, fill));
        EXPECT_TRUE(send(port, packet(Op::flash_data, block.data, block.checksum), 1).at(0).ok());
    }
};

// Repeated, and with masks: the first BEGIN's offset off by two bits and its size by one, the
// second's offset by one.
TEST_F(DevsimProgramFaults, DamagesEveryBeginItIsToldOf) {
    Bytes expected = put_patterned_flash();
    ASSERT_TRUE(start({"--damage-begin-offset", "1:0x3000", "--damage-begin-size", "1:12", "--damage-begin-offset", "2:13"}));
    QSerialPort port(link);
    connect(port);
    write_block(port, 0x10000, 0x11);
    write_block(port, 0x20000, 0x22);
    port.close();

    std::fill(expected.begin() + 0x13000, expected.begin() + 0x15000, 0xFF);  // 0x1400 bytes asked for
    std::fill_n(expected.begin() + 0x13000, 0x400, 0x11);
    std::fill(expected.begin() + 0x22000, expected.begin() + 0x23000, 0xFF);
    std::fill_n(expected.begin() + 0x22000, 0x400, 0x22);
    EXPECT_TRUE(stop_and_read_flash() == expected) << "the whole flash";
}

// Secure Boot read as off once and the chip read as an ESP32-C3 once, the revision word with a
// bit flipped at its first read: each answer whole, and the value right again the next time.
TEST_F(DevsimProgramFaults, FlipsABitOfTheAnswersItIsToldOf) {
    namespace chip = flasher::chip;
    ASSERT_TRUE(start({"--secure-boot", "--flip-answer", "security:1:0", "--flip-answer", "security:2:99", "--flip-answer",
                       "reg@0x600B0850:1:22"}));
    QSerialPort port(link);
    ASSERT_FALSE(open_into_loader(port).empty());
    ASSERT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    const std::pair<std::uint32_t, std::uint32_t> security[] = {
        {0, chip::ESP32C6_CHIP_ID}, {1, chip::ESP32C3_CHIP_ID}, {1, chip::ESP32C6_CHIP_ID}};
    for (const auto& [flags, chip_id] : security) {
        const auto info = send(port, packet(Op::get_security_info, Bytes{}), 1);
        ASSERT_EQ(info.size(), 1u);
        ASSERT_EQ(info[0].data.size(), 24u);
        EXPECT_EQ(u32_at(info[0].data, 0), flags);
        EXPECT_EQ(u32_at(info[0].data, 12), chip_id);
    }
    const std::uint32_t revision = 1u << 18;  // v0.1
    const std::pair<std::uint32_t, std::uint32_t> reads[] = {{chip::CHIP_DETECT_MAGIC_REG, chip::ESP32C6_MAGIC},
                                                             {chip::EFUSE_REVISION_REG, revision | 1u << 22},
                                                             {chip::EFUSE_REVISION_REG, revision}};
    for (const auto& [address, value] : reads) {
        const auto read = send(port, packet(Op::read_reg, words({address})), 1);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].value, value) << std::hex << address;
    }
}

// Browned out behind the second data block while the host is at 460800: the block goes
// unanswered, the boot text comes at 115200 and so as garble, and a SYNC at 460800 finds the chip
// in its loader with its flash no longer attached, all on the same open port.
TEST_F(DevsimProgramFaults, RestartsBehindTheDataBlockItIsToldOf) {
    ASSERT_TRUE(start({"--restart-after-data", "2"}));
    QSerialPort port(link);
    connect(port);
    ASSERT_TRUE(send(port, packet(Op::change_baudrate, words({460800, 0})), 1).at(0).ok());
    ASSERT_TRUE(port.setBaudRate(460800));
    ASSERT_TRUE(send(port, packet(Op::flash_begin, words({0x800, 2, 0x400, 0x10000, 0})), 1).at(0).ok());
    auto first = data_packet(0, Bytes(0x400, 0x11));
    ASSERT_TRUE(send(port, packet(Op::flash_data, first.data, first.checksum), 1).at(0).ok());

    auto second = data_packet(1, Bytes(0x400, 0x22));
    const auto wire = flasher::slip::encode(packet(Op::flash_data, second.data, second.checksum));
    port.write(reinterpret_cast<const char*>(wire.data()), qint64(wire.size()));
    const std::size_t boot_text = devsim::download_banner(devsim::chip_profile(flasher::chip::ESP32C6_CHIP_ID)).size();
    const Bytes heard = listen(port, 3000, [&](const Bytes& so_far) { return so_far.size() >= boot_text; });
    EXPECT_EQ(heard.size(), boot_text) << "the boot text, byte for byte, and nothing else";
    EXPECT_TRUE(parse_replies(heard).empty()) << "the block was answered";
    EXPECT_FALSE(says(heard, "waiting for download")) << "the boot text came at the host's rate";

    EXPECT_EQ(send(port, packet(Op::sync, sync_payload()), 8).size(), 8u);
    const auto unattached = send(port, packet(Op::flash_begin, words({0x800, 2, 0x400, 0x10000, 0})), 1);
    ASSERT_EQ(unattached.size(), 1u);
    EXPECT_EQ(unattached[0].error(), std::uint8_t(RomError::failed_to_act)) << "the flash is still attached";
}

// The chip starts as a field device whatever the flash file held, and the file keeps it.
TEST_F(DevsimProgramFaults, StartsWithAFieldDevicesFlash) {
    put_patterned_flash();
    ASSERT_TRUE(start({"--field-flash"}));
    QSerialPort port(link);
    connect(port);
    const Bytes field = devsim::field_flash();
    const auto md5 = send(port, packet(Op::spi_flash_md5, words({devsim::RECORDS_OFFSET, 0x1000, 0, 0})), 1);
    ASSERT_EQ(md5.size(), 1u);
    EXPECT_EQ(md5[0].text(), md5_hex(std::span(field).subspan(devsim::RECORDS_OFFSET, 0x1000))) << "the chip's own flash";
    port.close();
    EXPECT_TRUE(stop_and_read_flash() == field);
}

}  // namespace program_faults_test
