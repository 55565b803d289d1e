#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>

#include "devsim_program.h"
#include "rom_harness.h"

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

}  // namespace program_faults_test
