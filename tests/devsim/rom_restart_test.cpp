#include <gtest/gtest.h>

#include <algorithm>

#include "flasher/chip/chip_facts.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;

// The chip browns out behind a data block: that block's answer never comes, the chip is back in
// its loader at 115200 as after a reset, its port never went away, and its flash holds what was
// programmed before.
namespace restart_test {

constexpr std::uint32_t IMAGE_AT = 0x10000;
constexpr std::uint32_t SCRATCH_REG = flasher::chip::UART_DATE_REG;

Bytes block_request(std::uint32_t seq) {
    auto block = data_packet(seq, Bytes(0x400, static_cast<std::uint8_t>(0x11 * (seq + 1))));
    return packet(Op::flash_data, block.data, block.checksum);
}

bool says(const Bytes& heard, const std::string& text) {
    return std::string(heard.begin(), heard.end()).find(text) != std::string::npos;
}

// Synced, attached to an 8 MB flash, a register written, at `baud`.
void connect(devsim::SimulatedRom& rom, int baud) {
    rom.enter_download_mode();
    drain(rom);
    ASSERT_EQ(round_trip(rom, packet(Op::sync, sync_payload())).size(), 8u);
    attach(rom);
    ASSERT_TRUE(command(rom, Op::write_reg, words({SCRATCH_REG, 0x1234, 0xFFFFFFFF, 0})).ok());
    if (baud != flasher::rom::ROM_BAUD) {
        ASSERT_TRUE(command(rom, Op::change_baudrate, words({std::uint32_t(baud), 0})).ok());
        rom.set_host_baud(baud);
    }
}

// Block 1 arrives damaged once, so the third data frame is its resend (refused, the damaged copy
// having been counted), and the chip browns out behind it. A host at 115200 can read the boot text; one still at 460800 hears only garble and
// is not understood until a SYNC, whose rate the chip takes up.
TEST(RomRestart, BehindADataBlockTheChipIsBackInItsLoaderAsAfterAReset) {
    struct Case {
        int baud;
        bool boot_text_readable;
        bool understood_before_sync;
    };
    for (const Case& c : {Case{115200, true, true}, Case{460800, false, false}}) {
        SCOPED_TRACE(c.baud);
        devsim::Faults faults;
        faults.damage_block_seqs = {1};
        faults.restart_after_data_frames = {3};
        devsim::SimulatedRom rom(faults);
        Bytes flash(0x40000, 0xA5);
        rom.load_flash(flash);
        connect(rom, c.baud);
        ASSERT_TRUE(command(rom, Op::flash_begin, words({0x1000, 4, 0x400, IMAGE_AT, 0})).ok());
        ASSERT_TRUE(command(rom, block_request(0)).ok());
        ASSERT_EQ(command(rom, block_request(1)).error(), std::uint8_t(RomError::bad_checksum));

        rom.receive(flasher::slip::encode(block_request(1)));
        const Bytes heard = drain(rom);
        EXPECT_TRUE(parse_replies(heard).empty()) << "the block was answered";
        EXPECT_FALSE(heard.empty()) << "no boot text";
        EXPECT_EQ(says(heard, "boot:0x4 (DOWNLOAD") && says(heard, "waiting for download\r\n"), c.boot_text_readable);
        EXPECT_TRUE(rom.in_download_mode());
        EXPECT_FALSE(rom.link_dropped());

        const auto before_sync = round_trip(rom, packet(Op::get_security_info, Bytes{}));
        EXPECT_EQ(before_sync.size(), c.understood_before_sync ? 1u : 0u) << "the chip's rate is 115200 again";
        EXPECT_EQ(round_trip(rom, packet(Op::sync, sync_payload())).size(), 8u) << "a SYNC at the host's rate";
        EXPECT_EQ(command(rom, Op::read_reg, words({SCRATCH_REG})).value, 0u) << "registers as after a reset";
        EXPECT_EQ(command(rom, Op::flash_begin, words({0x1000, 4, 0x400, IMAGE_AT, 0})).error(), std::uint8_t(RomError::failed_to_act))
            << "the flash is no longer attached";
        ASSERT_TRUE(command(rom, Op::spi_attach, words({0, 0})).ok());
        EXPECT_EQ(command(rom, block_request(2)).error(), std::uint8_t(RomError::failed_to_act)) << "the write is forgotten";
        EXPECT_EQ(command(rom, Op::flash_begin, words({0x1000, 1, 0x1000, 0x300000, 0})).error(),
                  std::uint8_t(RomError::failed_to_act))
            << "the flash size set is forgotten: the ROM assumes 2 MB again";

        std::fill(flash.begin() + IMAGE_AT, flash.begin() + IMAGE_AT + 0x1000, 0xFF);
        std::fill_n(flash.begin() + IMAGE_AT, 0x400, 0x11);
        const Bytes now = rom.flash();
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), now.begin())) << "the first block programmed, the rest as erased";
        EXPECT_EQ(rom.struck().restarts, 1u);
        EXPECT_EQ(rom.struck().lost_replies, 0u);
    }
}

// A compressed stream's output waits in RAM until a 32 KiB piece of it is whole, so a restart keeps
// the whole pieces and loses the rest.
TEST(RomRestart, OnlyTheWhole32KiBPiecesOfAStreamOutliveARestart) {
    constexpr std::size_t BLOCK = 0x1000;
    Bytes image(40 * 1024);
    std::uint32_t state = 11;
    for (auto& byte : image) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    uLongf size = compressBound(uLong(image.size()));
    Bytes stream(size);
    compress2(stream.data(), &size, image.data(), uLong(image.size()), 9);
    stream.resize(size);
    const std::vector<std::size_t> output = output_after_each_block(stream, BLOCK);
    const auto blocks = static_cast<std::uint32_t>(output.size());
    const auto fills_the_buffer = static_cast<std::size_t>(
        std::find_if(output.begin(), output.end(), [](std::size_t n) { return n >= flasher::rom::STREAM_BUFFER; }) -
        output.begin());
    ASSERT_LT(fills_the_buffer + 2, blocks);
    struct Case {
        const char* name;
        std::size_t restart_behind;  // seq
        std::size_t kept;
    };
    const Case cases[] = {
        {"behind the first block", 0, 0},
        {"behind the block before the buffer is full", fills_the_buffer - 1, 0},
        {"behind the block that fills it", fills_the_buffer, flasher::rom::STREAM_BUFFER},
        {"behind the next", fills_the_buffer + 1, flasher::rom::STREAM_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.restart_after_data_frames = {c.restart_behind + 1};
        devsim::SimulatedRom rom(faults);
        connect(rom, flasher::rom::ROM_BAUD);
        ASSERT_TRUE(command(rom, Op::flash_defl_begin, words({std::uint32_t(image.size()), blocks, BLOCK, IMAGE_AT, 0})).ok());
        for (std::size_t seq = 0; seq <= c.restart_behind; ++seq) {
            const std::size_t at = seq * BLOCK;
            auto block = data_packet(std::uint32_t(seq), std::span(stream).subspan(at, std::min(BLOCK, stream.size() - at)));
            rom.receive(flasher::slip::encode(packet(Op::flash_defl_data, block.data, block.checksum)));
            drain(rom);
        }
        ASSERT_EQ(rom.struck().restarts, 1u);
        const Bytes now = rom.flash();
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + std::ptrdiff_t(c.kept), now.begin() + IMAGE_AT));
        EXPECT_TRUE(std::all_of(now.begin() + IMAGE_AT + std::ptrdiff_t(c.kept), now.begin() + IMAGE_AT + std::ptrdiff_t(image.size()),
                                [](auto b) { return b == 0xFF; }))
            << "output that waited in RAM survived the restart";
    }
}

// The data frames count on across a restart, so a second count strikes the image written again.
TEST(RomRestart, RestartsAgainAtTheNextCount) {
    devsim::Faults faults;
    faults.restart_after_data_frames = {2, 5};
    devsim::SimulatedRom rom(faults);
    std::vector<bool> answered;
    for (int attempt = 0; attempt < 3; ++attempt) {
        connect(rom, 460800);
        ASSERT_TRUE(command(rom, Op::flash_begin, words({0x1000, 4, 0x400, IMAGE_AT, 0})).ok());
        for (std::uint32_t seq = 0; seq < 4; ++seq) {
            const bool ok = command(rom, block_request(seq)).ok();
            answered.push_back(ok);
            if (!ok)
                break;
        }
        rom.set_host_baud(flasher::rom::ROM_BAUD);
    }
    EXPECT_EQ(answered, (std::vector<bool>{true, false, true, true, false, true, true, true, true}));
    EXPECT_EQ(rom.struck().restarts, 2u);
    EXPECT_EQ(rom.completed_writes(), 1u);
}

}  // namespace restart_test
