/*
 * Turns on the simulated ROM's faults and checks what a host would see of them. Single faults sit
 * in a table that pairs a Faults value with a probe, and one parameterised test runs the rows;
 * effects that build up over a flash stream, such as line noise and lost replies, have their own
 * tests further down, as do the security fuses. Faults are handed to the ROM's constructor, so a
 * new combination needs a new ROM, which then enters download mode and has its flash attached
 * before flash commands. Delays are read from the time at which output falls due and are not slept
 * through.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "flasher/chip/chip_facts.h"
#include "flasher/include/flasher.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;
using namespace std::chrono_literals;
namespace rom = flasher::rom;
using Clock = std::chrono::steady_clock;

namespace {

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// When the ROM's next byte will be due, without waiting for it.
Clock::time_point next_due(devsim::SimulatedRom& rom) {
    // Asking for zero bytes leaves the output in place and still reports when the next byte is
    // due. If no time is reported the result is time_point::max(), later than any real due time.
    std::optional<Clock::time_point> next;
    rom.take_output(0, &next);
    return next.value_or(Clock::time_point::max());
}

// A byte costs ten bits on the line, its eight data bits plus a start and a stop bit. At 115200
// baud that is 10^10 / 115200, about 86,805 ns.
Clock::duration wire_time(std::size_t bytes, int baud) { return std::chrono::nanoseconds(bytes * 10'000'000'000LL / baud); }

Bytes deflated(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// One table row: the name becomes the test's name, faults goes to the ROM's constructor, and shows
// does the probing and holds the assertions.
struct FaultCase {
    const char* name;
    devsim::Faults faults;
    std::function<void(devsim::SimulatedRom&)> shows;
};

// Lets a table row name just the fields it changes inside an expression; the others keep their
// defaults.
devsim::Faults with(std::function<void(devsim::Faults&)> set) {
    devsim::Faults faults;
    set(faults);
    return faults;
}

class RomFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(RomFaults, FaultHasItsVisibleEffect) {
    // The ROM is handed over before it enters download mode, because a probe may have work to do
    // first, as the dropped link does when it opens its transport.
    devsim::SimulatedRom rom(GetParam().faults);
    GetParam().shows(rom);
}

const FaultCase fault_cases[] = {
    {"silent", with([](auto& f) { f.silent = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         EXPECT_TRUE(round_trip(rom, packet(Op::sync, sync_payload())).empty());
         EXPECT_TRUE(drain(rom).empty()) << "not even boot text";
     }},
    {"another chip", with([](auto& f) { f.chip_id = flasher::chip::ESP32C3_CHIP_ID; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         // The one chip_id setting has to show in the boot text, the security info and the magic
         // register alike, so a host reaches the same verdict whichever it consults.
         EXPECT_NE(as_text(drain(rom)).find("esp32c3"), std::string::npos);
         EXPECT_EQ(u32_at(command(rom, Op::get_security_info, Bytes{}).data, 12), flasher::chip::ESP32C3_CHIP_ID);
         EXPECT_EQ(command(rom, Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG})).value, 0x1B31506Fu);
     }},
    {"link drops after 50 host bytes", with([](auto& f) { f.drop_link_after = 50; }),
     [](devsim::SimulatedRom& rom) {
         // The transport takes a shared_ptr, but this ROM belongs to the calling test's stack
         // frame. The empty deleter keeps the pointer from destroying it a second time.
         auto shared = std::shared_ptr<devsim::SimulatedRom>(&rom, [](auto*) {});
         auto port = devsim::make_in_process_transport(shared);
         port->open("SIM0", rom::ROM_BAUD);
         rom.enter_download_mode();
         auto sync = flasher::slip::encode(packet(Op::sync, sync_payload()));
         // One encoded SYNC stays below the 50-byte limit and two exceed it, so this write goes
         // through and the next one cuts the link midway.
         port->write(sync, flasher::deadline_after(1s));
         EXPECT_FALSE(rom.link_dropped());
         try {
             port->write(sync, flasher::deadline_after(1s));
             ADD_FAILURE() << "write went through a dead link";
         } catch (const flasher::Error& error) {
             EXPECT_EQ(error.kind(), flasher::ErrorKind::connection);
         }
         std::uint8_t buffer[16];
         EXPECT_THROW(port->read(buffer, flasher::deadline_after(10ms)), flasher::Error);
         EXPECT_TRUE(rom.take_output(1024).empty()) << "the replies to the first SYNC never arrive";
     }},
    {"host byte 110 altered", with([](auto& f) { f.corrupt_host_byte_at = 110; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);  // 14 + 36 wire bytes
         command(rom, Op::flash_begin, words({0x400, 1, 0x400, 0, 0}));  // 30 more, then 25 of headers
         // Byte 110 counts everything the host has sent so far, and here it falls in the first
         // copy's 0x42 filling, where the checksum catches it. Adding, removing or resizing a
         // request before this point moves the damage elsewhere.
         auto block = data_packet(0, Bytes(0x400, 0x42));
         EXPECT_EQ(command(rom, Op::flash_data, block.data, block.checksum).error(),
                   std::uint8_t(RomError::bad_checksum));
         EXPECT_EQ(command(rom, Op::flash_data, block.data, block.checksum).error(),
                   std::uint8_t(RomError::invalid_message))
             << "the damaged copy used up the block's number";
         EXPECT_EQ(rom.flash()[0], 0xFF);
     }},
    {"one programmed bit flips", with([](auto& f) { f.flip_bit_on_write = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);
         Bytes image(0x400, 0x42);
         Bytes stream = deflated(image);
         command(rom, Op::flash_defl_begin, words({0x400, 1, 0x400, 0x10000, 0}));
         auto block = data_packet(0, stream);
         EXPECT_TRUE(command(rom, Op::flash_defl_data, block.data, block.checksum).ok()) << "silently";
         // The reply reports success, so comparing the flash with the image is what exposes the
         // fault. One block carries the whole stream, so it has been programmed by now.
         Bytes flash = rom.flash();
         EXPECT_FALSE(std::equal(image.begin(), image.end(), flash.begin() + 0x10000));
     }},
    {"line limited to the baud", with([](auto& f) { f.limit_to_baud = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         drain(rom);
         auto sync = flasher::slip::encode(packet(Op::sync, sync_payload()));
         // The clock is read before the request goes in, so time spent in the call can only
         // lengthen the measured interval and a lower bound stays reliable on a slow machine.
         auto sent = Clock::now();
         rom.receive(sync);
         // The extra byte is the first one of the reply: the whole request has to arrive, and then
         // that byte has to cross the line as well.
         EXPECT_GE(next_due(rom) - sent, wire_time(sync.size() + 1, rom::ROM_BAUD));
     }},
    {"reply latency", with([](auto& f) { f.reply_latency = 300ms; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         drain(rom);
         auto sent = Clock::now();
         rom.receive(flasher::slip::encode(packet(Op::sync, sync_payload())));
         EXPECT_GE(next_due(rom) - sent, 300ms);
     }},
    {"erase time per 64 KiB", with([](auto& f) { f.erase_time_per_block = 1s; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);
         auto sent = Clock::now();
         // The first word, 0x20000, is 128 KiB to erase, two 64 KiB blocks at 1 s each. The 64
         // packets of 0x400 bytes would cover just 64 KiB, so the check also shows that the erase
         // follows the image size.
         rom.receive(flasher::slip::encode(packet(Op::flash_defl_begin, words({0x20000, 64, 0x400, 0x10000, 0}))));
         EXPECT_GE(next_due(rom) - sent, 2s);
         EXPECT_EQ(rom.erased_bytes(), 0x20000u);
     }},
    {"hashing time per million bytes", with([](auto& f) { f.md5_time_per_mb = 1s; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);
         auto sent = Clock::now();
         // Two million bytes at 1 s per million make 2 s. Counted per MiB the cost would be about
         // 1.9 s and miss the lower bound.
         rom.receive(flasher::slip::encode(packet(Op::spi_flash_md5, words({0x10000, 2'000'000, 0, 0}))));
         EXPECT_GE(next_due(rom) - sent, 2s);
         EXPECT_LT(next_due(rom) - sent, 3s) << "in proportion to the bytes hashed, not a fixed cost";
         EXPECT_EQ(rom.erased_bytes(), 0u) << "hashing erases nothing";
     }},
    {"noise after the boot text", with([](auto& f) { f.noise_before_sync = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         std::string text = as_text(drain(rom));
         auto end_of_banner = text.find("waiting for download\r\n");
         // This has to stop the probe: npos + 22 wraps round to 21, and the comparison below could
         // then pass without any banner. 22 is the length of the searched text with its line end.
         ASSERT_NE(end_of_banner, std::string::npos);
         EXPECT_GT(text.size(), end_of_banner + 22);
         EXPECT_EQ(round_trip(rom, packet(Op::sync, sync_payload())).size(), 8u) << "the ROM itself is unaffected";
     }},
};

INSTANTIATE_TEST_SUITE_P(Each, RomFaults, testing::ValuesIn(fault_cases), [](const auto& info) {
    std::string name;
    // GoogleTest accepts letters, digits and underscores in these names and needs them unique, so
    // "host byte 110 altered" becomes host_byte_110_altered. Two names that differ only in
    // punctuation would collide.
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});


// Bytes that deflate hardly at all, so a compressed image still spans several blocks.
Bytes incompressible(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    for (auto& byte : out) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run. The
        // top byte is used because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

// The expected seqs in the noise test are worked out for eight blocks, and its 0x2000-byte images
// make plain blocks of 0x400, the hole size used there. Change them together.
constexpr std::uint32_t STREAM_BLOCKS = 8;

// Writes `image` as one stream of eight blocks, each sent once, and once more if the noise damaged
// it; returns the seqs the noise damaged. The ROM refuses a damaged block with 0x07 having counted
// it, so its resend is refused as already taken, until an error of the stream itself (an unpacking
// without the lost block) ends the stream.
std::vector<std::uint32_t> write_past_the_noise(devsim::SimulatedRom& rom, bool compressed, std::uint32_t offset,
                                                const Bytes& image) {
    Bytes stream = compressed ? deflated(image) : image;
    // Rounds up so that eight blocks cover the stream: 8203 bytes would give blocks of 1026, the
    // last one cut to 1021.
    const auto block_size = static_cast<std::uint32_t>((stream.size() + STREAM_BLOCKS - 1) / STREAM_BLOCKS);
    const Op begin = compressed ? Op::flash_defl_begin : Op::flash_begin;
    const Op data = compressed ? Op::flash_defl_data : Op::flash_data;
    EXPECT_TRUE(command(rom, begin, words({std::uint32_t(image.size()), STREAM_BLOCKS, block_size, offset, 0})).ok());
    std::vector<std::uint32_t> damaged;
    bool stream_failed = false;
    for (std::uint32_t seq = 0; seq < STREAM_BLOCKS; ++seq) {
        auto from = stream.begin() + std::ptrdiff_t(seq * block_size);
        auto block = data_packet(seq, Bytes(from, std::min(from + block_size, stream.end())));
        // The counter tells whether this send was damaged. The reply alone cannot, since a
        // compressed stream that has lost a block may also refuse undamaged ones.
        const std::size_t damaged_before = rom.damaged_blocks();
        const Reply reply = command(rom, data, block.data, block.checksum);
        if (rom.damaged_blocks() == damaged_before) {
            // Remembered for the rest of the stream: once unpacking has failed, later refusals may
            // carry other codes, so the exact codes below are no longer checked.
            stream_failed = stream_failed || !reply.ok();
            EXPECT_TRUE(reply.ok() || compressed) << "block " << seq << ": error " << int(reply.error());
            continue;
        }
        damaged.push_back(seq);
        const Reply resent = command(rom, data, block.data, block.checksum);
        EXPECT_EQ(rom.damaged_blocks(), damaged_before + 1) << "block " << seq << " damaged again when sent again";
        if (!stream_failed) {
            EXPECT_EQ(reply.error(), std::uint8_t(RomError::bad_checksum)) << "block " << seq;
            EXPECT_EQ(resent.error(), std::uint8_t(RomError::invalid_message)) << "block " << seq << " sent again";
        }
    }
    return damaged;
}

// A block is damaged only the first time it is sent; each BEGIN starts a stream whose blocks are
// all unsent, while a rate counts on across streams. Whatever the noise damaged is missing from the
// flash: a plain write goes on around the hole, a compressed one cannot be mended.
TEST(RomLineNoise, DamagesFirstSendsOnlyAndEachDamagedBlockIsLostToItsStream) {
    struct Case {
        const char* name;
        bool compressed;
        devsim::Faults faults;
        std::vector<std::uint32_t> first_stream;
        std::vector<std::uint32_t> second_stream;
    };
    // The count takes in first sends only. Stream one makes sends 1 to 8, of which the 3rd and 6th
    // are seqs 2 and 5; stream two makes sends 9 to 16, of which the 9th, 12th and 15th are seqs
    // 0, 3 and 6. Faults that name a seq or the last block hit the same place in both streams.
    const Case cases[] = {
        {"every 3rd first send, plain", false, with([](auto& f) { f.noise_every_data_frame = 3; }), {2, 5}, {0, 3, 6}},
        {"every 3rd first send, compressed", true, with([](auto& f) { f.noise_every_data_frame = 3; }), {2, 5}, {0, 3, 6}},
        {"every first send, plain", false, with([](auto& f) { f.noise_every_data_frame = 1; }),
         {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"the first and fifth block, plain", false, with([](auto& f) { f.damage_block_seqs = {0, 4}; }), {0, 4}, {0, 4}},
        {"the last block, compressed", true, with([](auto& f) { f.damage_last_block = true; }), {7}, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::SimulatedRom rom(c.faults);
        rom.enter_download_mode();
        attach(rom);
        const Bytes first = incompressible(0x2000, 1);
        const Bytes second = incompressible(0x2000, 2);
        EXPECT_EQ(write_past_the_noise(rom, c.compressed, 0x10000, first), c.first_stream);
        EXPECT_EQ(write_past_the_noise(rom, c.compressed, 0x20000, second), c.second_stream);
        EXPECT_EQ(rom.damaged_blocks(), c.first_stream.size() + c.second_stream.size());
        const Bytes flash = rom.flash();
        // For a plain stream the expected flash is the image with each lost block left erased: seq
        // 2 blanks 0x800 to 0xBFF. For a compressed one the holes are ignored and the whole image
        // is compared, which is expected to fail.
        const auto holds = [&](const Bytes& image, std::uint32_t at, const std::vector<std::uint32_t>& holes) {
            if (c.compressed)
                return std::equal(image.begin(), image.end(), flash.begin() + at);
            Bytes expected = image;
            for (std::uint32_t seq : holes)
                std::fill_n(expected.begin() + seq * 0x400, 0x400, 0xFF);
            return std::equal(expected.begin(), expected.end(), flash.begin() + at);
        };
        if (c.compressed) {
            EXPECT_FALSE(holds(first, 0x10000, c.first_stream)) << "a compressed stream mended";
            EXPECT_FALSE(holds(second, 0x20000, c.second_stream)) << "a compressed stream mended";
        } else {
            EXPECT_TRUE(holds(first, 0x10000, c.first_stream)) << "the undamaged blocks of the first image";
            EXPECT_TRUE(holds(second, 0x20000, c.second_stream)) << "the undamaged blocks of the second image";
        }
    }
}

// The chip carries out a compressed block whose reply is lost: the same block sent again is refused
// as already counted, the stream carries on with the next, and the lost block's output is in the
// flash exactly when that block filled the 32 KiB buffer or was the last: no sooner.
TEST(RomLineNoise, ALostReplyLeavesItsBlockCountedAndProgrammedOnlyWithItsPiece) {
    constexpr std::uint32_t AT = 0x10000;
    constexpr std::size_t BLOCK = 0x1000;
    // 40 KiB makes one full 32 KiB piece and a remainder of 8 KiB that only the last block
    // flushes. The data hardly shrinks, so 4 KiB blocks spread both pieces over several sends.
    const Bytes image = incompressible(40 * 1024, 3);
    const Bytes stream = deflated(image);
    const std::vector<std::size_t> output = output_after_each_block(stream, BLOCK);
    const auto blocks = static_cast<std::uint32_t>(output.size());
    // The first seq by which the unpacked total reaches the buffer size. The assertion below
    // requires a block after it, so that filling the buffer and ending the stream stay separate
    // cases; it also fails if no block gets that far.
    const auto fills_the_buffer = static_cast<std::uint32_t>(
        std::find_if(output.begin(), output.end(), [](std::size_t n) { return n >= rom::STREAM_BUFFER; }) - output.begin());
    ASSERT_LT(fills_the_buffer + 1, blocks);
    struct Case {
        const char* name;
        std::uint32_t lost;         // the seq whose reply goes missing
        std::size_t in_flash;       // of the image, once that reply is lost
    };
    const Case cases[] = {
        {"a block in the middle of the first piece", 1, 0},
        {"the block that fills the buffer", fills_the_buffer, rom::STREAM_BUFFER},
        {"the last block", blocks - 1, image.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault counts data frames from one and seqs start at zero, so losing the reply to seq
        // 1 means frame 2.
        devsim::SimulatedRom rom(with([&](auto& f) { f.lose_reply_to_data_frame = c.lost + 1; }));
        rom.enter_download_mode();
        attach(rom);
        ASSERT_TRUE(command(rom, Op::flash_defl_begin, words({std::uint32_t(image.size()), blocks, BLOCK, AT, 0})).ok());
        for (std::uint32_t seq = 0; seq < blocks; ++seq) {
            const std::size_t at = seq * BLOCK;
            auto block = data_packet(seq, std::span(stream).subspan(at, std::min(BLOCK, stream.size() - at)));
            const auto replies = round_trip(rom, packet(Op::flash_defl_data, block.data, block.checksum));
            if (seq != c.lost) {
                ASSERT_EQ(replies.size(), 1u) << "seq " << seq;
                EXPECT_TRUE(replies[0].ok()) << "seq " << seq;
                continue;
            }
            EXPECT_TRUE(replies.empty()) << "the reply was not lost";
            const Bytes flash = rom.flash();
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + std::ptrdiff_t(c.in_flash), flash.begin() + AT));
            // BEGIN has erased the whole range, so what is not yet programmed reads 0xFF. For the
            // last block this range is empty and the check holds trivially, just as the comparison
            // above does when nothing is in the flash yet.
            EXPECT_TRUE(std::all_of(flash.begin() + AT + std::ptrdiff_t(c.in_flash), flash.begin() + AT + std::ptrdiff_t(image.size()),
                                    [](auto b) { return b == 0xFF; }))
                << "more than the whole pieces is in the flash";
            const Reply again = command(rom, Op::flash_defl_data, block.data, block.checksum);
            EXPECT_EQ(again.status(), 1);
            EXPECT_EQ(again.error(), std::uint8_t(RomError::invalid_message)) << "the first copy was counted";
        }
        // Compared once more at the end, because the refused resend must not have disturbed the
        // unpacking of the blocks after it.
        const Bytes flash = rom.flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + AT)) << "the stream went on whole";
    }
}

// Reported as the ROM reports them, and no reason for the chip to refuse a plain write, even to
// the bootloader: refusing is the host's job.
TEST(RomSecurity, ReportsSecureBootAndTheFlashCryptCountAndStillWrites) {
    struct Case {
        const char* name;
        bool secure_boot;
        std::uint8_t crypt_cnt;
        std::uint32_t flags;
    };
    // Secure boot is bit 0 of the flags word, while the crypt count has a byte of its own right
    // after that word. A non-zero count therefore leaves flags at 0.
    const Case cases[] = {
        {"nothing burnt", false, 0, 0},
        {"Secure Boot", true, 0, 1},
        {"flash encryption", false, 1, 0},
        {"encryption burnt off again", false, 2, 0},
        {"both", true, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::SimulatedRom rom(with([&](auto& f) {
            f.secure_boot = c.secure_boot;
            f.flash_crypt_cnt = c.crypt_cnt;
        }));
        rom.enter_download_mode();
        Reply info = command(rom, Op::get_security_info, Bytes{});
        ASSERT_TRUE(info.ok());
        ASSERT_EQ(info.data.size(), 20u + 4u);
        EXPECT_EQ(u32_at(info.data, 0), c.flags);
        EXPECT_EQ(info.data[4], c.crypt_cnt);
        EXPECT_EQ(u32_at(info.data, 12), flasher::chip::ESP32C6_CHIP_ID);
        // The eFuses say what the answer says: a host that reads both finds them agreeing.
        const std::uint32_t crypt_word = command(rom, Op::read_reg, words({flasher::chip::EFUSE_RD_REPEAT_DATA1_REG})).value;
        const std::uint32_t boot_word = command(rom, Op::read_reg, words({flasher::chip::EFUSE_RD_REPEAT_DATA2_REG})).value;
        EXPECT_EQ(flasher::chip::spi_boot_crypt_cnt_in(crypt_word), c.crypt_cnt);
        EXPECT_EQ(flasher::chip::secure_boot_en_in(boot_word), c.secure_boot);

        attach(rom);
        // Offset 0 and a final word of 0, so this is an unencrypted write at the very start of the
        // flash.
        ASSERT_TRUE(command(rom, Op::flash_begin, words({0x400, 1, 0x400, 0, 0})).ok());
        auto block = data_packet(0, Bytes(0x400, 0x3C));
        EXPECT_TRUE(command(rom, Op::flash_data, block.data, block.checksum).ok());
        EXPECT_EQ(rom.flash()[0], 0x3C);
    }
}

TEST(RomSecurity, TheRevisionWordHoldsMinorAndMajor) {
    struct Case {
        int major;
        int minor;
        std::uint32_t word;
    };
    // The minor version takes four bits from bit 18 and the major two bits from bit 22. For v3.15
    // that is 0x3C0000 | 0xC00000 = 0xFC0000, with both fields full.
    for (auto c : {Case{0, 0, 0}, Case{0, 2, 2u << 18}, Case{1, 0, 1u << 22}, Case{3, 15, 0xFu << 18 | 3u << 22}}) {
        devsim::SimulatedRom rom(with([&](auto& f) {
            f.revision_major = c.major;
            f.revision_minor = c.minor;
        }));
        rom.enter_download_mode();
        EXPECT_EQ(command(rom, Op::read_reg, words({flasher::chip::EFUSE_REVISION_REG})).value, c.word)
            << "v" << c.major << "." << c.minor;
    }
    // One past each field's limit, and a negative: 4 does not fit two bits, nor 16 four. The
    // constructor has to throw, since a value cut to its field would read back as a different
    // revision. The word member plays no part in these rows.
    for (auto c : {Case{4, 0, 0}, Case{0, 16, 0}, Case{-1, 0, 0}}) {
        EXPECT_THROW(devsim::SimulatedRom(with([&](auto& f) {
                         f.revision_major = c.major;
                         f.revision_minor = c.minor;
                     })),
                     std::invalid_argument)
            << "v" << c.major << "." << c.minor;
    }
}

}  // namespace
