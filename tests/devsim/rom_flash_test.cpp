/*
 * Drives a simulated ROM loader with hand-built packets and checks how it erases, programs, reads
 * back and hashes its flash. The fixture's tests open a write with begin(), feed numbered blocks
 * through send_block() and judge the outcome by the reply's status and error bytes, by md5() or by
 * looking straight into the simulated flash. attach() has to come first, or the flash commands are
 * refused. The tests outside the fixture build a chip for each case, with chosen faults or timing;
 * two of them work out from zlib's own running output what a block should have programmed.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "devsim/rom_loader.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;
namespace rom = flasher::rom;

namespace {

// The block size that begin() names in its request. Tests that need another size have to build the
// BEGIN with words() themselves.
constexpr std::uint32_t BLOCK = 0x400;

// compressBound() gives the worst-case length to allocate; compress2() then overwrites `size` with
// the length it really used, and the buffer is cut to that, so block counts taken from the result
// are exact.
Bytes zlib_compress(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// Repeatable filler: the same seed gives the same bytes. About one byte in seven is a full-range
// value and the rest lie in 0x20 to 0x2F, so the data shrinks under zlib but still leaves a stream
// of several blocks for a few KiB of input.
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
        // Entering download mode can leave output queued. Draining it here keeps it out of the
        // first command()'s answer, which counts as valid only when exactly one reply comes back.
        rom.enter_download_mode();
        drain(rom);
    }

    // The request is five words: bytes to erase, number of data blocks, block size, flash offset,
    // and a last word that is zero for an unencrypted write.
    Reply begin(Op op, std::uint32_t size, std::uint32_t blocks, std::uint32_t offset) {
        return command(rom, op, words({size, blocks, BLOCK, offset, 0}));
    }

    // data_packet() computes the checksum over the block alone, so a test can damage the 16-byte
    // header and still send a matching checksum.
    Reply send_block(Op op, std::uint32_t seq, std::span<const std::uint8_t> block) {
        auto packet_data = data_packet(seq, block);
        return command(rom, op, packet_data.data, packet_data.checksum);
    }

    // The ROM-mode compressed write: size rounded up to the block, zlib stream in 1 KiB pieces.
    Reply write_compressed(std::uint32_t offset, const Bytes& image) {
        Bytes stream = zlib_compress(image);
        // The block count comes from the compressed length, but the size in the BEGIN from the
        // unpacked one. A 5000-byte image is announced as (5000 + 1023) / 1024 * 1024 = 5120
        // bytes.
        auto blocks = static_cast<std::uint32_t>((stream.size() + BLOCK - 1) / BLOCK);
        auto rounded = static_cast<std::uint32_t>((image.size() + BLOCK - 1) / BLOCK * BLOCK);
        Reply reply = begin(Op::flash_defl_begin, rounded, blocks, offset);
        // The loop stops at the first reply that is not ok, and a refused BEGIN sends no data at
        // all. The reply returned is therefore either the first failure or the answer to the last
        // block, and one ok() on it covers the whole write.
        for (std::uint32_t seq = 0; reply.ok() && seq < blocks; ++seq) {
            std::size_t at = seq * BLOCK;
            // The last piece is whatever remains of the stream; it goes out short, without
            // padding.
            reply = send_block(Op::flash_defl_data, seq,
                               std::span(stream).subspan(at, std::min<std::size_t>(BLOCK, stream.size() - at)));
        }
        return reply;
    }

    Reply md5(std::uint32_t offset, std::uint32_t size) { return command(rom, Op::spi_flash_md5, words({offset, size, 0, 0})); }

    // googletest builds a new fixture for each test, so flash contents, attach state and counters
    // do not carry over from one test to the next.
    devsim::SimulatedRom rom;
};

TEST_F(RomFlash, FlashCommandsBeforeAttachFailToAct) {
    const Op ops[] = {Op::flash_begin, Op::flash_data, Op::flash_end, Op::flash_defl_begin,
                      Op::flash_defl_data, Op::flash_defl_end, Op::spi_flash_md5, Op::read_flash_slow};
    for (Op op : ops) {
        // Four zero words go to every command, whatever layout it expects. Once attached, a
        // four-word compressed BEGIN is refused as invalid_message; getting failed_to_act here
        // shows that the missing attach is noticed before the request's length.
        Reply reply = command(rom, op, words({0, 0, 0, 0}));
        EXPECT_EQ(reply.status(), 1) << int(op);
        EXPECT_EQ(reply.error(), std::uint8_t(RomError::failed_to_act)) << int(op);
    }
}

TEST_F(RomFlash, CompressedWriteIsVerifiedByLowercaseMd5) {
    attach(rom);
    // 5000 is not a multiple of the block size, so the BEGIN announces 5120 bytes while the hash
    // below covers just the 5000 that were written.
    Bytes image = patterned(5000, 1);
    ASSERT_TRUE(write_compressed(0x10000, image).ok());
    Reply reply = md5(0x10000, static_cast<std::uint32_t>(image.size()));
    ASSERT_TRUE(reply.ok());
    // 32 hex digits followed by the four status bytes, which text() strips off again. A raw
    // 16-byte digest would fail here.
    EXPECT_EQ(reply.data.size(), 32u + 4u);
    EXPECT_EQ(reply.text(), md5_of(image));
    // No END has been sent: the write counts as complete once its last counted block is in.
    EXPECT_EQ(rom.completed_writes(), 1u);
}

TEST_F(RomFlash, BeginErasesExactlyTheSectorsTheRegionTouches) {
    // Fills the first 1 MiB with data, so that both an erase and a stray write outside the region
    // would show up as a difference.
    Bytes pattern = patterned(1 << 20, 2);
    rom.load_flash(pattern);
    attach(rom);
    Bytes image = patterned(0x1800, 3);  // 6 KiB at 0x21000: sectors 0x21000 and 0x22000
    ASSERT_TRUE(write_compressed(0x21000, image).ok());
    Bytes flash = rom.flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x21000));
    // The image ends at 0x21000 + 0x1800 = 0x22800, halfway through the second sector. The rest of
    // that sector is erased although nothing is programmed there.
    EXPECT_TRUE(std::all_of(flash.begin() + 0x22800, flash.begin() + 0x23000, [](auto b) { return b == 0xFF; }));
    // The sectors right before and right after the region must keep the old pattern, up to the end
    // of the 1 MiB that was loaded.
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0x21000, pattern.begin()));
    EXPECT_TRUE(std::equal(flash.begin() + 0x23000, flash.begin() + 0x100000, pattern.begin() + 0x23000));
}

TEST_F(RomFlash, ProgrammingWithoutEraseAndsIntoTheOldBytes) {
    Bytes old(0x1000, 0xF0);
    rom.load_flash(old);
    attach(rom);
    // A size of 0 erases nothing while the block count still lets one block through, which puts
    // the data on top of bytes that were never erased.
    ASSERT_TRUE(begin(Op::flash_begin, 0, 1, 0).ok());
    Bytes block(BLOCK, 0x3C);
    Reply reply = send_block(Op::flash_data, 0, block);
    // Programming can clear bits but not set them: 0xF0 & 0x3C = 0x30. The reply reports the
    // failed write, yet the flash has already changed, so an error here does not mean the old
    // contents survived.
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
    // As with a compressed write, the second of the two counted blocks completes the write without
    // an END.
    EXPECT_EQ(rom.completed_writes(), 1u);
}

// The ROM looks at a block's size, sequence number and length before it counts the block, and at
// its checksum only after: a block refused for any of the first three may come again, a damaged one
// has used up its number, and the stream goes on without it.
TEST_F(RomFlash, ABlockIsCountedAfterItsSizeSequenceAndLengthAreCheckedAndBeforeItsChecksum) {
    attach(rom);
    const Bytes stream = zlib_compress(patterned(4 * BLOCK, 5));
    // Guarantees that `second` holds at least one byte; otherwise the out-of-order case and the
    // last step below would test nothing.
    ASSERT_GT(stream.size(), BLOCK);
    const auto first = std::span(stream).first(BLOCK);
    const auto second = std::span(stream).subspan(BLOCK, std::min<std::size_t>(BLOCK, stream.size() - BLOCK));
    ASSERT_TRUE(begin(Op::flash_defl_begin, 4 * BLOCK, 2, 0).ok());

    // Each carries a wrong checksum too, which the ROM never gets as far as.
    struct Case {
        const char* what;
        DataPacket packet;
    };
    auto length_not_the_blocks = data_packet(0, first);
    // Flips the low byte of the header's length word: 0x400 becomes 0x401 while 0x400 bytes still
    // follow.
    length_not_the_blocks.data[0] ^= 0x01;
    // All but the out-of-order case carry sequence number 0, the one expected next, so the number
    // cannot be the reason for their refusal. The 0x401-byte block has a truthful length field and
    // is wrong only against the BEGIN.
    const Case refused[] = {
        {"a data field past 16 + 0x1800 bytes", data_packet(0, Bytes(rom::LARGEST_BLOCK + 1, 0x11))},
        {"a length field that is not the block's", length_not_the_blocks},
        {"the second block first", data_packet(1, second)},
        {"a block longer than the BEGIN's block size", data_packet(0, Bytes(BLOCK + 1, 0x11))},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const Reply reply = command(rom, Op::flash_defl_data, c.packet.data, c.packet.checksum ^ 0x01);
        EXPECT_EQ(reply.status(), 1);
        EXPECT_EQ(reply.error(), std::uint8_t(RomError::invalid_message));
    }

    auto damaged = data_packet(0, first);
    // The sequence is checked before the checksum, so bad_checksum can come back only if number 0
    // was still the expected one.
    EXPECT_EQ(command(rom, Op::flash_defl_data, damaged.data, damaged.checksum ^ 0x01).error(),
              std::uint8_t(RomError::bad_checksum))
        << "none of the refusals above used up the first block's number";
    // An intact copy no longer helps: the loader now expects number 1, and a sender cannot repair
    // a damaged block within the same write.
    const Reply again = send_block(Op::flash_defl_data, 0, first);
    EXPECT_EQ(again.status(), 1);
    EXPECT_EQ(again.error(), std::uint8_t(RomError::invalid_message)) << "the damaged copy was counted";
    // Getting as far as the unpacker means that number 1 was accepted. It fails there because the
    // middle of a zlib stream arrives where its start should be.
    EXPECT_EQ(send_block(Op::flash_defl_data, 1, second).error(), std::uint8_t(RomError::deflate))
        << "the next block is taken and unpacked without the first";
    const Bytes flash = rom.flash();
    // Neither the refusals nor the failed unpacking may have programmed a byte of the announced 4
    // KiB.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 4 * BLOCK, [](auto b) { return b == 0xFF; }));
}

TEST_F(RomFlash, PlainDataBlocksAreCheckedInTheSameOrder) {
    attach(rom);
    Bytes block(BLOCK, 0x11);
    ASSERT_TRUE(begin(Op::flash_begin, 2 * BLOCK, 2, 0).ok());

    auto bad_length = data_packet(0, block);
    // Turns the length word 0x400 into 0x4FF. The checksum covers only the block and stays right,
    // which leaves the length as the one fault.
    bad_length.data[0] = 0xFF;
    EXPECT_EQ(command(rom, Op::flash_data, bad_length.data, bad_length.checksum).error(),
              std::uint8_t(RomError::invalid_message));
    EXPECT_EQ(send_block(Op::flash_data, 1, block).error(), std::uint8_t(RomError::invalid_message))
        << "sequence must start at 0";
    auto bad_sum = data_packet(0, block);
    EXPECT_EQ(command(rom, Op::flash_data, bad_sum.data, bad_sum.checksum ^ 0x01).error(),
              std::uint8_t(RomError::bad_checksum));
    EXPECT_EQ(rom.flash()[0], 0xFF);
    EXPECT_EQ(send_block(Op::flash_data, 0, block).error(), std::uint8_t(RomError::invalid_message))
        << "the damaged block used up its number";
    // Number 1 is the one expected here, so only the wrong kind of command can be at fault. This
    // refusal leaves the number unused, since the plain block below still gets in as 1.
    EXPECT_EQ(send_block(Op::flash_defl_data, 1, block).error(), std::uint8_t(RomError::failed_to_act))
        << "compressed data in a plain write";
    EXPECT_TRUE(send_block(Op::flash_data, 1, block).ok()) << "the stream goes on without the damaged block";
    // A block's place follows from its number: block 1 lands at 0x400, and the gap left by the
    // damaged block 0 stays erased instead of being closed up.
    EXPECT_EQ(rom.flash()[0], 0xFF);
    EXPECT_EQ(rom.flash()[BLOCK], 0x11);
}

TEST_F(RomFlash, ACompressedBeginTakesBlocksUpTo6KiBAndNoEncryptedWrite) {
    attach(rom);
    struct Case {
        const char* what;
        Bytes request;
        // Empty means that the BEGIN must be accepted; otherwise the error it must bring.
        std::optional<RomError> refused;
    };
    const Case cases[] = {
        {"6 KiB blocks", words({0x2000, 2, 0x1800, 0x10000, 0}), std::nullopt},
        {"a block size past 0x1800", words({0x2000, 2, 0x1801, 0x10000, 0}), RomError::invalid_message},
        {"the encrypted word set", words({0x2000, 2, 0x400, 0x10000, 1}), RomError::encrypted_write},
        {"four words", words({0x2000, 2, 0x400, 0x10000}), RomError::invalid_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // erased_bytes() is a running total, so the effect of one BEGIN is the difference around
        // it: 0x2000 for the accepted case, exactly two 4 KiB sectors.
        const std::size_t erased_before = rom.erased_bytes();
        const Reply reply = command(rom, Op::flash_defl_begin, c.request);
        EXPECT_EQ(reply.status(), c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(reply.error(), std::uint8_t(*c.refused));
        }
        EXPECT_EQ(rom.erased_bytes() - erased_before, c.refused ? 0u : 0x2000u) << "a refused BEGIN erases nothing";
    }
}

TEST_F(RomFlash, CompressedEndWaitsForEveryCountedBlockAndWithOneStaysInTheLoader) {
    attach(rom);
    const Bytes stream = zlib_compress(patterned(4 * BLOCK, 8));
    const auto blocks = static_cast<std::uint32_t>((stream.size() + BLOCK - 1) / BLOCK);
    // With a single block, "all but the last" would be the same case as "no block yet".
    ASSERT_GE(blocks, 2u);
    struct Case {
        const char* what;
        std::uint32_t sent;
        bool ends;
    };
    const Case cases[] = {
        {"no block yet", 0, false},
        {"all but the last block", blocks - 1, false},
        {"every block", blocks, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier cases leave their write unfinished. A new BEGIN must still be accepted, and
        // it starts the numbering at 0 again.
        ASSERT_TRUE(begin(Op::flash_defl_begin, 4 * BLOCK, blocks, 0).ok());
        for (std::uint32_t seq = 0; seq < c.sent; ++seq) {
            const std::size_t at = seq * BLOCK;
            ASSERT_TRUE(
                send_block(Op::flash_defl_data, seq, std::span(stream).subspan(at, std::min<std::size_t>(BLOCK, stream.size() - at)))
                    .ok());
        }
        // An END that comes too early is refused. Sent in time, the word 1 keeps the chip in the
        // loader, unlike the plain flash_end with the same word in FlashEndLeavesTheLoader.
        const Reply reply = command(rom, Op::flash_defl_end, words({1}));
        EXPECT_EQ(reply.status(), c.ends ? 0 : 1);
        if (!c.ends) {
            EXPECT_EQ(reply.error(), std::uint8_t(RomError::failed_to_act));
        }
        EXPECT_TRUE(rom.in_download_mode());
    }
    EXPECT_TRUE(command(rom, Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG})).ok()) << "still the loader";
}

TEST_F(RomFlash, ReadFlashSlowAnswers64BytesAndRefusesMore) {
    const Bytes pattern = patterned(0x1000, 9);
    rom.load_flash(pattern);
    attach(rom);
    struct Case {
        std::uint32_t address;
        std::uint32_t size;
        std::optional<RomError> refused;
    };
    // 64 is the largest length accepted and 65 the first refused. The one-byte request shows that
    // the length does not shorten the answer, and its address 0x204 that reading need not start on
    // a 64-byte boundary.
    for (const Case& c : {Case{0x100, 64, std::nullopt}, Case{0x204, 1, std::nullopt}, Case{0x100, 65, RomError::flash_read_length}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.address);
        const Reply reply = command(rom, Op::read_flash_slow, words({c.address, c.size}));
        if (c.refused) {
            EXPECT_EQ(reply.status(), 1);
            EXPECT_EQ(reply.error(), std::uint8_t(*c.refused));
            continue;
        }
        ASSERT_TRUE(reply.ok());
        ASSERT_EQ(reply.data.size(), 64u + 4u) << "64 bytes whatever was asked for";
        EXPECT_TRUE(std::equal(reply.data.begin(), reply.data.begin() + 64, pattern.begin() + c.address));
    }
}

TEST_F(RomFlash, GarbageInACompressedWriteIsADeflateError) {
    attach(rom);
    ASSERT_TRUE(begin(Op::flash_defl_begin, BLOCK, 1, 0).ok());
    // The low four bits of a zlib stream's first byte must be 8 for deflate; 0xA7 has 7 there and
    // fails at once. The block is shorter than the announced 1 KiB, which is allowed, and its
    // checksum is right, so it does reach the unpacker.
    Bytes garbage(200, 0xA7);
    EXPECT_EQ(send_block(Op::flash_defl_data, 0, garbage).error(), std::uint8_t(RomError::deflate));
}

TEST_F(RomFlash, WritesPastTheDeclaredSizeAreRefused) {
    // Sent by hand because attach() would also declare a flash size. 0x310000 lies past 2 MiB
    // (0x200000) but inside 4 MiB (0x400000), so the same BEGIN fails here and passes after the
    // declaration below.
    command(rom, Op::spi_attach, words({0, 0}));
    EXPECT_EQ(begin(Op::flash_defl_begin, BLOCK, 1, 0x310000).error(), std::uint8_t(RomError::failed_to_act))
        << "before SPI_SET_PARAMS the ROM assumes 2 MiB";
    attach(rom, 4 * 1024 * 1024);
    EXPECT_TRUE(begin(Op::flash_defl_begin, BLOCK, 1, 0x310000).ok());
    // The region starts inside the flash but ends at 0x3FF000 + 0x2000 = 0x401000, one sector past
    // the declared 4 MiB; its end counts, not just its start.
    EXPECT_EQ(begin(Op::flash_defl_begin, 0x2000, 8, 0x3FF000).error(), std::uint8_t(RomError::failed_to_act));
    EXPECT_EQ(rom.flash()[0x3FF000], 0xFF);

    ASSERT_TRUE(begin(Op::flash_defl_begin, BLOCK, 1, 0).ok());
    // 2 KiB of zeros pack into one small block that passes the block checks, then unpack to 0x800
    // bytes against the 0x400 announced.
    EXPECT_EQ(send_block(Op::flash_defl_data, 0, zlib_compress(Bytes(2 * BLOCK, 0))).error(),
              std::uint8_t(RomError::failed_to_act))
        << "inflating more than the BEGIN announced";
    // The range ends at 0x800010, beyond the declared size and the 8 MiB mark alike. A hash out of
    // range brings flash_read_length, where a write out of range brings failed_to_act.
    EXPECT_EQ(md5(0x7FFFF0, 0x20).error(), std::uint8_t(RomError::flash_read_length));
}

TEST_F(RomFlash, FlashEndLeavesTheLoader) {
    attach(rom);
    // Accepted without any write having been opened. Afterwards a sync gets no reply, since the
    // loader is no longer running.
    EXPECT_TRUE(command(rom, Op::flash_end, words({1})).ok());
    EXPECT_FALSE(rom.in_download_mode());
    EXPECT_TRUE(round_trip(rom, packet(Op::sync, sync_payload())).empty());
}

}  // namespace

namespace {

struct LargerBlockCase {
    const char* name;
    // 0 means no limit, so it must not be used as a piece size; the test falls back to `block` in
    // that case.
    std::size_t largest;  // devsim::Faults::largest_data_block
    std::uint32_t block;  // what the BEGIN names and the blocks carry
    bool taken;
};

}  // namespace

// Two chips the probe has to tell apart: one that takes every block its BEGIN named whole, and one
// whose buffer holds no more than a limit, which refuses a longer block as malformed without
// harming the stream, so that the same bytes in shorter blocks are still unpacked where they belong.
TEST(RomLargerBlocks, AChipTakesBlocksWholeOrRefusesThosePastItsLimitLeavingTheStreamAsItWas) {
    const LargerBlockCase cases[] = {
        {"the chip that takes them whole, 6 KiB", 0, 0x1800, true},
        {"the chip that takes them whole, 1 KiB", 0, 0x400, true},
        {"a 2 KiB limit, 2 KiB", 0x800, 0x800, true},
        {"a 2 KiB limit, 4 KiB", 0x800, 0x1000, false},
        {"a 2 KiB limit, 6 KiB", 0x800, 0x1800, false},
        {"a 1 KiB limit, 2 KiB", 0x400, 0x800, false},
    };
    // Hard to compress, so that every block is full but the last.
    Bytes image(24 * 1024);
    std::uint32_t state = 7;
    for (auto& byte : image) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods,
        // which zlib could exploit.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const Bytes stream = zlib_compress(image);
    // Rounds up: a stream of 24600 bytes would need 5 pieces of 0x1800 or 13 of 0x800.
    const auto pieces = [&](std::size_t size) { return static_cast<std::uint32_t>((stream.size() + size - 1) / size); };
    for (const LargerBlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.largest_data_block = c.largest;
        // A new chip for each case, so the hash at the end cannot be satisfied by what an earlier
        // case left in the flash.
        devsim::SimulatedRom rom(faults);
        rom.enter_download_mode();
        drain(rom);
        attach(rom);
        // The position in the stream is the number times the piece size, so the same number stands
        // for different bytes once the size changes. A switch to shorter pieces has to start again
        // from 0.
        const auto send = [&](std::uint32_t seq, std::size_t size) {
            const std::size_t at = seq * size;
            auto packet_data = data_packet(seq, std::span(stream).subspan(at, std::min(size, stream.size() - at)));
            return command(rom, Op::flash_defl_data, packet_data.data, packet_data.checksum);
        };
        // Room in the count for the same stream in pieces as short as the limit.
        const std::uint32_t count = std::max(pieces(c.block), pieces(c.largest ? c.largest : c.block));
        ASSERT_TRUE(command(rom, Op::flash_defl_begin, words({std::uint32_t(image.size()), count, c.block, 0x20000, 0})).ok());
        const Reply first = send(0, c.block);
        if (c.taken) {
            EXPECT_TRUE(first.ok());
            for (std::uint32_t seq = 1; seq < pieces(c.block); ++seq)
                ASSERT_TRUE(send(seq, c.block).ok()) << seq;
        } else {
            EXPECT_EQ(first.status(), 1);
            EXPECT_EQ(first.error(), std::uint8_t(RomError::invalid_message));
            EXPECT_EQ(rom.flash()[0x20000], 0xFF) << "nothing of the refused block reached the flash";
            // No second BEGIN is sent. The refused block did not use up number 0, and pieces
            // shorter than the size the BEGIN named are accepted.
            for (std::uint32_t seq = 0; seq < pieces(c.largest); ++seq)
                ASSERT_TRUE(send(seq, c.largest).ok()) << seq;
        }
        // Both paths must end with the same image in place, which also shows that the refused
        // block left nothing behind in the unpacker.
        EXPECT_EQ(command(rom, Op::spi_flash_md5, words({0x20000, std::uint32_t(image.size()), 0, 0})).text(), md5_of(image));
    }
}

namespace {

constexpr std::uint32_t STREAM_AT = 0x11000;  // not on a 32 KiB boundary: pieces count from the BEGIN's offset
constexpr std::size_t STREAM_BLOCK = 0x800;

// How much of a compressed stream's output is in the flash once block `seq` of it has been taken.
std::size_t programmed_after(const std::vector<std::size_t>& output, std::size_t seq, std::size_t counted, bool each_block) {
    // The last counted block flushes whatever is waiting. If the BEGIN counts one block more than
    // the stream has, this never becomes true and the tail stays in the buffer.
    if (each_block || seq + 1 == counted)
        return output[seq];
    // Rounds down to full buffers: after 70000 bytes of output, 65536 are in the flash and 4464
    // still wait.
    return output[seq] / rom::STREAM_BUFFER * rom::STREAM_BUFFER;
}

struct StreamCase {
    const char* name;
    bool programs_each_block;
    std::uint32_t uncounted_blocks;  // blocks the BEGIN counts past the stream's own
};

// Shared by both tests below. The image there is 80 KiB, so in the second case 64 KiB reach the
// flash and the last 16 KiB do not.
const StreamCase stream_cases[] = {
    {"the ROM", false, 0},
    {"the ROM, its BEGIN counting a block that never comes", false, 1},
    {"a chip that programs each block", true, 0},
};

}  // namespace

// Output waits in the ROM's 32 KiB buffer until the buffer is full or the block the BEGIN counted
// as the last has come; the chip that programs each block has it in the flash at every answer.
TEST(RomStreamBuffer, OutputReachesTheFlashInWhole32KiBPiecesAndAtTheLastCountedBlock) {
    const Bytes image = patterned(80 * 1024, 6);
    const Bytes stream = zlib_compress(image);
    // The expectation comes from running zlib's inflate over the same pieces, independently of the
    // simulated chip.
    const std::vector<std::size_t> output = output_after_each_block(stream, STREAM_BLOCK);
    ASSERT_EQ(output.back(), image.size());
    for (const StreamCase& c : stream_cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.programs_each_block = c.programs_each_block;
        devsim::SimulatedRom rom(faults);
        rom.enter_download_mode();
        drain(rom);
        attach(rom);
        const std::size_t counted = output.size() + c.uncounted_blocks;
        ASSERT_TRUE(command(rom, Op::flash_defl_begin,
                            words({std::uint32_t(image.size()), std::uint32_t(counted), STREAM_BLOCK, STREAM_AT, 0}))
                        .ok());
        for (std::size_t seq = 0; seq < output.size(); ++seq) {
            const std::size_t at = seq * STREAM_BLOCK;
            auto block = data_packet(std::uint32_t(seq), std::span(stream).subspan(at, std::min(STREAM_BLOCK, stream.size() - at)));
            ASSERT_TRUE(command(rom, Op::flash_defl_data, block.data, block.checksum).ok()) << "block " << seq;
            const std::size_t programmed = programmed_after(output, seq, counted, c.programs_each_block);
            Bytes expected(image.begin(), image.begin() + std::ptrdiff_t(programmed));
            // The part not yet programmed must read as erased, so output that arrives too early
            // fails the comparison just as missing output does.
            expected.resize(image.size(), 0xFF);
            const Bytes flash = rom.flash();
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin() + STREAM_AT))
                << "after block " << seq << " the first " << programmed << " bytes of output, and nothing past them";
        }
    }
}

// The modelled pace is charged where the work is done: a page's program time at the block that made
// the chip program it, an MD5's time per 128-byte read of the flash.
TEST(RomPace, ProgrammingIsChargedPerPageWhereItHappensAndHashingPer128ByteRead) {
    using std::chrono::microseconds;
    const Bytes stream = zlib_compress(patterned(80 * 1024, 6));
    const std::vector<std::size_t> output = output_after_each_block(stream, STREAM_BLOCK);
    for (const StreamCase& c : stream_cases) {
        SCOPED_TRACE(c.name);
        devsim::RomLoader::Options options;
        // With 1 ms a page, the work reported for a block is simply the number of pages it caused
        // to be programmed.
        options.program_time_per_page = microseconds(1000);
        options.md5_time_per_mb = microseconds(1'000'000);
        options.programs_each_block = c.programs_each_block;
        // Talks to the loader directly, without framing or a serial line, because its reply
        // carries the modelled time as a value and nothing has to be waited for.
        devsim::RomLoader loader(options);
        loader.handle(packet(Op::spi_attach, words({0, 0})));
        const std::size_t counted = output.size() + c.uncounted_blocks;
        ASSERT_EQ(loader.handle(packet(Op::flash_defl_begin, words({80 * 1024, std::uint32_t(counted), STREAM_BLOCK, STREAM_AT, 0})))
                      .packets.size(),
                  1u);
        std::size_t before = 0;
        for (std::size_t seq = 0; seq < output.size(); ++seq) {
            const std::size_t at = seq * STREAM_BLOCK;
            auto block = data_packet(std::uint32_t(seq), std::span(stream).subspan(at, std::min(STREAM_BLOCK, stream.size() - at)));
            const devsim::LoaderReply reply = loader.handle(packet(Op::flash_defl_data, block.data, block.checksum));
            const std::size_t now = programmed_after(output, seq, counted, c.programs_each_block);
            // Rounds up to 256-byte pages: a full 32 KiB buffer costs 128 pages, 3000 bytes cost
            // 12, and a block that only fills the buffer costs none.
            const auto pages = std::int64_t((now - before + 255) / 256);
            EXPECT_EQ(reply.work, pages * microseconds(1000)) << "block " << seq << " programmed " << now - before << " bytes";
            before = now;
        }
    }

    struct Md5Case {
        std::uint32_t size;
        microseconds work;  // at one microsecond a byte read
    };
    devsim::RomLoader::Options options;
    options.md5_time_per_mb = microseconds(1'000'000);
    devsim::RomLoader loader(options);
    loader.handle(packet(Op::spi_attach, words({0, 0})));
    // A hash is charged in whole 128-byte reads: 129 bytes take two reads and cost 256
    // microseconds, while an empty range costs nothing.
    for (const Md5Case& c : {Md5Case{1, microseconds(128)}, Md5Case{128, microseconds(128)}, Md5Case{129, microseconds(256)},
                             Md5Case{0x1000, microseconds(0x1000)}, Md5Case{0, microseconds(0)}}) {
        EXPECT_EQ(loader.handle(packet(Op::spi_flash_md5, words({0x1000, c.size, 0, 0}))).work, c.work) << c.size << " bytes";
    }
}
