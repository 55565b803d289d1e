#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <zlib.h>

#include <algorithm>

#include "tests/devsim/rom_harness.h"

using namespace rom_test;
namespace rom = flasher::rom;

namespace {

constexpr std::uint32_t BLOCK = 0x400;

Bytes zlib_compress(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

Bytes patterned(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t state = seed;
    for (auto& byte : out) {
        state = state * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>((state >> 16) % 7 == 0 ? state >> 24 : 0x20 + (state >> 16) % 16);
    }
    return out;
}

std::string md5_of(std::span<const std::uint8_t> data) {
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

class RomFlash : public testing::Test {
protected:
    void SetUp() override {
        rom.enter_download_mode();
        drain(rom);
    }

    Reply begin(Op op, std::uint32_t size, std::uint32_t blocks, std::uint32_t offset) {
        return command(rom, op, words({size, blocks, BLOCK, offset, 0}));
    }

    Reply send_block(Op op, std::uint32_t seq, std::span<const std::uint8_t> block) {
        auto packet_data = data_packet(seq, block);
        return command(rom, op, packet_data.data, packet_data.checksum);
    }

    // The ROM-mode compressed write: size rounded up to the block, zlib stream in 1 KiB pieces.
    Reply write_compressed(std::uint32_t offset, const Bytes& image) {
        Bytes stream = zlib_compress(image);
        auto blocks = static_cast<std::uint32_t>((stream.size() + BLOCK - 1) / BLOCK);
        auto rounded = static_cast<std::uint32_t>((image.size() + BLOCK - 1) / BLOCK * BLOCK);
        Reply reply = begin(Op::flash_defl_begin, rounded, blocks, offset);
        for (std::uint32_t seq = 0; reply.ok() && seq < blocks; ++seq) {
            std::size_t at = seq * BLOCK;
            reply = send_block(Op::flash_defl_data, seq,
                               std::span(stream).subspan(at, std::min<std::size_t>(BLOCK, stream.size() - at)));
        }
        return reply;
    }

    Reply md5(std::uint32_t offset, std::uint32_t size) { return command(rom, Op::spi_flash_md5, words({offset, size, 0, 0})); }

    devsim::SimulatedRom rom;
};

TEST_F(RomFlash, FlashCommandsBeforeAttachFailToAct) {
    const Op ops[] = {Op::flash_begin, Op::flash_data, Op::flash_end, Op::flash_defl_begin,
                      Op::flash_defl_data, Op::flash_defl_end, Op::spi_flash_md5};
    for (Op op : ops) {
        Reply reply = command(rom, op, words({0, 0, 0, 0}));
        EXPECT_EQ(reply.status(), 1) << int(op);
        EXPECT_EQ(reply.error(), std::uint8_t(RomError::failed_to_act)) << int(op);
    }
}

TEST_F(RomFlash, CompressedWriteIsVerifiedByLowercaseMd5) {
    attach(rom);
    Bytes image = patterned(5000, 1);
    ASSERT_TRUE(write_compressed(0x10000, image).ok());
    Reply reply = md5(0x10000, static_cast<std::uint32_t>(image.size()));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.data.size(), 32u + 4u);
    EXPECT_EQ(reply.text(), md5_of(image));
    EXPECT_EQ(rom.completed_writes(), 1u);
}

TEST_F(RomFlash, BeginErasesExactlyTheSectorsTheRegionTouches) {
    Bytes pattern = patterned(1 << 20, 2);
    rom.load_flash(pattern);
    attach(rom);
    Bytes image = patterned(0x1800, 3);  // 6 KiB at 0x21000: sectors 0x21000 and 0x22000
    ASSERT_TRUE(write_compressed(0x21000, image).ok());
    Bytes flash = rom.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x21000));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x22800, flash.begin() + 0x23000, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x21000, pattern.begin()));
    EXPECT_TRUE(std::equal(flash.begin() + 0x23000, flash.begin() + 0x100000, pattern.begin() + 0x23000));
}

TEST_F(RomFlash, ProgrammingWithoutEraseAndsIntoTheOldBytes) {
    Bytes old(0x1000, 0xF0);
    rom.load_flash(old);
    attach(rom);
    ASSERT_TRUE(begin(Op::flash_begin, 0, 1, 0).ok());
    Bytes block(BLOCK, 0x3C);
    Reply reply = send_block(Op::flash_data, 0, block);
    EXPECT_EQ(reply.error(), std::uint8_t(RomError::flash_write));
    EXPECT_EQ(rom.flash()[0], 0x30);
}

TEST_F(RomFlash, PlainWriteProgramsPaddedBlocksInSequence) {
    attach(rom);
    Bytes image = patterned(2 * BLOCK, 4);
    ASSERT_TRUE(begin(Op::flash_begin, 2 * BLOCK, 2, 0x8000).ok());
    EXPECT_TRUE(send_block(Op::flash_data, 0, std::span(image).first(BLOCK)).ok());
    EXPECT_TRUE(send_block(Op::flash_data, 1, std::span(image).subspan(BLOCK)).ok());
    EXPECT_EQ(md5(0x8000, 2 * BLOCK).text(), md5_of(image));
    EXPECT_EQ(rom.completed_writes(), 1u);
}

TEST_F(RomFlash, DataBlocksAreCheckedBeforeAnythingIsWritten) {
    attach(rom);
    Bytes block(BLOCK, 0x11);
    ASSERT_TRUE(begin(Op::flash_begin, 2 * BLOCK, 2, 0).ok());

    auto bad_sum = data_packet(0, block);
    EXPECT_EQ(command(rom, Op::flash_data, bad_sum.data, bad_sum.checksum ^ 0x01).error(),
              std::uint8_t(RomError::bad_checksum));
    auto bad_length = data_packet(0, block);
    bad_length.data[0] = 0xFF;
    EXPECT_EQ(command(rom, Op::flash_data, bad_length.data, bad_length.checksum).error(),
              std::uint8_t(RomError::invalid_message));
    EXPECT_EQ(send_block(Op::flash_data, 1, block).error(), std::uint8_t(RomError::invalid_message))
        << "sequence must start at 0";
    EXPECT_EQ(rom.flash()[0], 0xFF);

    EXPECT_TRUE(send_block(Op::flash_data, 0, block).ok()) << "a refused block can be sent again";
    EXPECT_EQ(send_block(Op::flash_data, 0, block).error(), std::uint8_t(RomError::invalid_message))
        << "a repeated sequence number";
    EXPECT_EQ(send_block(Op::flash_defl_data, 1, block).error(), std::uint8_t(RomError::failed_to_act))
        << "compressed data in a plain write";
}

TEST_F(RomFlash, GarbageInACompressedWriteIsADeflateError) {
    attach(rom);
    ASSERT_TRUE(begin(Op::flash_defl_begin, BLOCK, 1, 0).ok());
    Bytes garbage(200, 0xA7);
    EXPECT_EQ(send_block(Op::flash_defl_data, 0, garbage).error(), std::uint8_t(RomError::deflate));
}

TEST_F(RomFlash, WritesPastTheDeclaredSizeAreRefused) {
    command(rom, Op::spi_attach, words({0, 0}));
    EXPECT_EQ(begin(Op::flash_defl_begin, BLOCK, 1, 0x310000).error(), std::uint8_t(RomError::failed_to_act))
        << "before SPI_SET_PARAMS the ROM assumes 2 MiB";
    attach(rom, 4 * 1024 * 1024);
    EXPECT_TRUE(begin(Op::flash_defl_begin, BLOCK, 1, 0x310000).ok());
    EXPECT_EQ(begin(Op::flash_defl_begin, 0x2000, 8, 0x3FF000).error(), std::uint8_t(RomError::failed_to_act));
    EXPECT_EQ(rom.flash()[0x3FF000], 0xFF);

    ASSERT_TRUE(begin(Op::flash_defl_begin, BLOCK, 1, 0).ok());
    EXPECT_EQ(send_block(Op::flash_defl_data, 0, zlib_compress(Bytes(2 * BLOCK, 0))).error(),
              std::uint8_t(RomError::failed_to_act))
        << "inflating more than the BEGIN announced";
    EXPECT_EQ(md5(0x7FFFF0, 0x20).error(), std::uint8_t(RomError::flash_read_length));
}

TEST_F(RomFlash, FlashEndLeavesTheLoader) {
    attach(rom);
    EXPECT_TRUE(command(rom, Op::flash_end, words({1})).ok());
    EXPECT_FALSE(rom.in_download_mode());
    EXPECT_TRUE(round_trip(rom, packet(Op::sync, sync_payload())).empty());
}

}  // namespace
