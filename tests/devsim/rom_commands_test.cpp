/*
 * Drives the simulated ROM loader request by request and checks the decoded replies: refusals,
 * register access, flash identification, baud changes and the error code that outlives its
 * request. Frames are built with packet() and words(), then sent through round_trip() for a list
 * of replies or command() for one. The state under test lives in SimulatedRom, which has to enter
 * download mode before it is asked anything. The baud and sticky-error tests build a new ROM for
 * each row, because both kinds of state persist between requests.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "flasher/chip/chip_facts.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;
namespace rom = flasher::rom;

namespace {

class RomCommands : public testing::Test {
protected:
    void SetUp() override {
        rom.enter_download_mode();
        // Takes the boot text out of the output, so that what a test reads next is the answer to
        // its own request.
        drain(rom);
    }

    devsim::SimulatedRom rom;
};

TEST_F(RomCommands, SyncIsAnsweredEightTimesWithNonZeroValueAndFourZeroStatusBytes) {
    auto replies = round_trip(rom, packet(Op::sync, sync_payload()));
    ASSERT_EQ(replies.size(), 8u);
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.direction, rom::DIR_RESPONSE);
        EXPECT_EQ(reply.op, std::uint8_t(Op::sync));
        EXPECT_NE(reply.value, 0u);
        EXPECT_EQ(reply.data, (Bytes{0, 0, 0, 0}));
    }
}

TEST_F(RomCommands, MalformedRequestsAreRefusedAsInvalid) {
    Bytes bad_sync = sync_payload();
    bad_sync[10] = 0x54;
    Bytes short_sync = sync_payload();
    short_sync.pop_back();
    struct Case {
        const char* what;
        Bytes request;
    };
    // Lengths are judged exactly: read_reg takes one word, write_reg whole groups of four words
    // (15 bytes is one short, and no group at all is refused too), spi_attach two words and
    // spi_set_params six, where 20 bytes hold five.
    const Case cases[] = {
        {"sync payload altered", packet(Op::sync, bad_sync)},
        {"sync payload short", packet(Op::sync, short_sync)},
        {"read_reg with 3 bytes", packet(Op::read_reg, Bytes{0, 0x10, 0})},
        {"write_reg with 15 bytes", packet(Op::write_reg, Bytes(15, 0))},
        {"write_reg with nothing", packet(Op::write_reg, Bytes{})},
        {"spi_attach with the stub's 4 bytes", packet(Op::spi_attach, words({0}))},
        {"spi_set_params with 20 bytes", packet(Op::spi_set_params, words({0, 0x800000, 0x10000, 0x1000, 0x100}))},
        {"change_baudrate to 0", packet(Op::change_baudrate, words({0, 0}))},
        {"security info with data", packet(Op::get_security_info, words({0}))},
        {"size field larger than the data", [] {
             Bytes p = packet(Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG}));
             // Byte 2 is the low byte of the header's size field: the frame claims 8 data bytes
             // and carries 4.
             p[2] = 8;
             return p;
         }()},
        {"opcode 0x01, below the ROM's", packet(std::uint8_t(0x01), Bytes{})},
        {"opcode 0x15, above the ROM's", packet(std::uint8_t(0x15), Bytes{})},
        {"stub-only opcode 0xD0", packet(std::uint8_t(0xD0), Bytes{})},
        {"opcode 0xFF", packet(std::uint8_t(0xFF), Bytes{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = command(rom, c.request);
        // Byte 1 of a request is its opcode. The refusal echoes it even for an unknown one, so a
        // host can match the answer to its request.
        EXPECT_EQ(reply.op, c.request[1]);
        EXPECT_EQ(reply.status(), 1);
        EXPECT_EQ(reply.error(), std::uint8_t(RomError::invalid_message));
    }
}

// Silence is expected here, not a refusal: the first frame has a valid SYNC body but is marked as
// a response, and the second is marked as a request but is too short to hold a header.
TEST_F(RomCommands, FramesThatAreNotRequestsGetNoAnswer) {
    Bytes response_direction = packet(Op::sync, sync_payload());
    response_direction[0] = 0x01;
    EXPECT_TRUE(round_trip(rom, response_direction).empty());
    EXPECT_TRUE(round_trip(rom, Bytes{0x00, 0x08, 0x00}).empty());
}

TEST_F(RomCommands, SecurityInfoCarriesTheChipIdAtOffsetTwelve) {
    Reply reply = command(rom, Op::get_security_info, Bytes{});
    ASSERT_TRUE(reply.ok());
    // The four status bytes follow the 20-byte payload in the same buffer. Asserting the size
    // first keeps the u32_at() reads below inside it.
    ASSERT_EQ(reply.data.size(), 20u + 4u);
    EXPECT_EQ(u32_at(reply.data, 0), 0u);  // no secure download
    EXPECT_EQ(u32_at(reply.data, 12), flasher::chip::ESP32C6_CHIP_ID);
    EXPECT_EQ(u32_at(reply.data, 16), 0u);
}

TEST_F(RomCommands, ReadRegisterAnswersInTheValueField) {
    struct Case {
        std::uint32_t address;
        std::uint32_t value;
    };
    // The value travels in the reply's header, so data holds just the status bytes. The last row
    // expects success with value 0: a zero is not a refusal.
    const Case cases[] = {
        {flasher::chip::CHIP_DETECT_MAGIC_REG, flasher::chip::ESP32C6_MAGIC},
        {flasher::chip::EFUSE_MAC0_REG, 0xCA5E1D42},
        {flasher::chip::EFUSE_MAC1_REG, 0xFFFE404C},
        {flasher::chip::EFUSE_REVISION_REG, 1u << 18},  // v0.1: minor in bits 18..21, major 0
        {0x3FF00000, 0},
    };
    for (const auto& c : cases) {
        Reply reply = command(rom, Op::read_reg, words({c.address}));
        EXPECT_TRUE(reply.ok());
        EXPECT_EQ(reply.data.size(), 4u);
        EXPECT_EQ(reply.value, c.value) << std::hex << c.address;
    }
}

TEST_F(RomCommands, WriteRegisterAppliesEveryGroupUnderItsMask) {
    // A group is address, value, mask and delay. The first stores 0x12345678; the second, masked
    // with 0xFF000000, replaces the top byte alone and gives 0xAB345678, which also needs the
    // groups applied in order. The third has an empty mask and a non-zero delay, and must still
    // succeed.
    Bytes groups = words({0x60008000, 0x12345678, 0xFFFFFFFF, 0,  //
                          0x60008000, 0xAB000000, 0xFF000000, 0,  //
                          flasher::chip::UART_DATE_REG, 0, 0, 100});
    EXPECT_TRUE(command(rom, Op::write_reg, groups).ok());
    EXPECT_EQ(command(rom, Op::read_reg, words({0x60008000})).value, 0xAB345678u);
}

// The host's RDID recipe: user command 0x9F, 24 bits read back into W0.
std::uint32_t read_jedec_id(devsim::SimulatedRom& rom) {
    auto write = [&](std::uint32_t address, std::uint32_t value) {
        command(rom, Op::write_reg, words({address, value, 0xFFFFFFFF, 0}));
    };
    // The length field holds the bit count less one, so 23 asks for 24 bits; the 7 shifted to bit
    // 28 below likewise means an 8-bit command.
    write(flasher::chip::SPI_MISO_DLEN_REG, 23);
    write(flasher::chip::SPI_USR_REG, flasher::chip::SPI_USR_COMMAND | flasher::chip::SPI_USR_MISO);
    write(flasher::chip::SPI_USR2_REG, 7u << 28 | flasher::chip::FLASH_RDID);
    // Clears the result register, so an id left by an earlier transaction cannot pass for an
    // answer when no flash responds.
    write(flasher::chip::SPI_W0_REG, 0);
    // The start bit goes last, since the transaction runs with what the registers above hold at
    // that moment.
    write(flasher::chip::SPI_CMD_REG, flasher::chip::SPI_CMD_USR);
    EXPECT_EQ(command(rom, Op::read_reg, words({flasher::chip::SPI_CMD_REG})).value & flasher::chip::SPI_CMD_USR, 0u);
    return command(rom, Op::read_reg, words({flasher::chip::SPI_W0_REG})).value;
}

// The id's bytes come lowest first: 0xEF for the maker, 0x40 for the type, then the size as a
// power of two. 0x17 is 23, so the default part holds 2^23 bytes, 8 MiB; 4 MiB gives 0x16 and 16
// MiB gives 0x18.
TEST_F(RomCommands, JedecIdNamesAWinbondPartOfTheFlashSize) {
    EXPECT_EQ(read_jedec_id(rom), 0u) << "flash not attached yet";
    attach(rom);
    EXPECT_EQ(read_jedec_id(rom), 0x1740EFu);

    struct Case {
        std::size_t size;
        std::uint32_t id;
    };
    for (auto [size, id] : {Case{4 << 20, 0x1640EF}, Case{16 << 20, 0x1840EF}}) {
        devsim::SimulatedRom other({}, size);
        other.enter_download_mode();
        attach(other);
        EXPECT_EQ(read_jedec_id(other), id);
    }
}

// With a non-zero second word (the stub's convention) the ROM takes the first word as a divider of
// its 40 MHz UART clock, so a host that sends the stub's request ends up at a rate it never meant.
TEST(RomBaudrate, ChangeBaudrateIsAcknowledgedAtTheOldRateThenTakesEffect) {
    struct Case {
        const char* what;
        std::uint32_t first, second;
        int rate;
    };
    // 40,000,000 / 100 gives 400,000 baud. In the last row 460800 is itself the divisor, and
    // integer division leaves 86 baud.
    const Case cases[] = {
        {"a rate", 460800, 0, 460800},
        {"a divider of 100", 100, 1, 400000},
        {"the stub's request", 460800, 115200, 40'000'000 / 460800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::SimulatedRom rom;
        rom.enter_download_mode();
        drain(rom);
        EXPECT_TRUE(command(rom, Op::change_baudrate, words({c.first, c.second})).ok());
        // A host that stays at 115200 is no longer understood.
        EXPECT_TRUE(round_trip(rom, packet(Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG}))).empty());
        rom.set_host_baud(c.rate);
        EXPECT_TRUE(command(rom, Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG})).ok());
    }
}

// A refusal's code stays in the answers that follow, successful ones included, until one of the
// requests whose handlers reset it; only the status byte says whether a request was carried out.
// Whether a clearing request's own answer still carries the code is not known, so only the answer
// after it is held to that.
TEST(RomStickyError, ARefusalsCodeStaysInLaterAnswersUntilARequestThatClearsIt) {
    struct Case {
        const char* what;
        Bytes request;
        bool clears;
    };
    // A data block follows every row, so the requests must leave a usable stream behind. Hence the
    // baud change keeps 115200, and the FLASH_DEFL_BEGIN row opens a stream of the same shape at
    // 0x20000, for which block 0 is again the expected one.
    const Case cases[] = {
        {"SYNC", packet(Op::sync, sync_payload()), true},
        {"READ_REG", packet(Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG})), true},
        {"WRITE_REG", packet(Op::write_reg, words({flasher::chip::UART_DATE_REG, 1, 0xFFFFFFFF, 0})), true},
        {"SPI_ATTACH", packet(Op::spi_attach, words({0, 0})), true},
        {"CHANGE_BAUDRATE to the same rate", packet(Op::change_baudrate, words({115200, 0})), true},
        {"SPI_FLASH_MD5", packet(Op::spi_flash_md5, words({0, 0x100, 0, 0})), true},
        {"READ_FLASH_SLOW", packet(Op::read_flash_slow, words({0, 64})), true},
        {"FLASH_DEFL_BEGIN", packet(Op::flash_defl_begin, words({0x1000, 1, 0x400, 0x20000, 0})), false},
        {"SPI_SET_PARAMS", packet(Op::spi_set_params, words({0, 0x800000, 0x10000, 0x1000, 0x100, 0xFFFF})), false},
        {"GET_SECURITY_INFO", packet(Op::get_security_info, Bytes{}), false},
    };
    const Bytes image(0x400, 0x42);
    uLongf size = compressBound(uLong(image.size()));
    Bytes stream(size);
    compress2(stream.data(), &size, image.data(), uLong(image.size()), 9);
    stream.resize(size);
    const auto block = data_packet(0, stream);
    const auto refused = std::uint8_t(RomError::encrypted_write);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::SimulatedRom rom;
        rom.enter_download_mode();
        drain(rom);
        attach(rom);
        // The fifth word asks for an encrypted write, which is refused and leaves its code behind.
        // The same BEGIN with 0 there succeeds without clearing it.
        ASSERT_EQ(command(rom, Op::flash_defl_begin, words({0x1000, 1, 0x400, 0x10000, 1})).error(), refused);
        const Reply begun = command(rom, Op::flash_defl_begin, words({0x1000, 1, 0x400, 0x10000, 0}));
        EXPECT_EQ(begun.status(), 0);
        EXPECT_EQ(begun.error(), refused) << "a successful BEGIN carries the old code";

        const auto replies = round_trip(rom, c.request);
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.front().status(), 0);
        if (!c.clears) {
            EXPECT_EQ(replies.front().error(), refused);
        }
        // The data request leaves the code as it finds it, so its reply shows whether the request
        // before it did the clearing.
        const Reply taken = command(rom, Op::flash_defl_data, block.data, block.checksum);
        EXPECT_EQ(taken.status(), 0) << "the stream carried on";
        EXPECT_EQ(taken.error(), c.clears ? 0 : refused);
    }
}

// The unanswered read comes first to show that the ROM still listens at its former rate. The SYNC
// then makes it adopt 9600, and the last read shows that the rate holds for ordinary requests too.
TEST_F(RomCommands, ASyncAtAnotherRateRetunesTheRom) {
    rom.set_host_baud(9600);
    EXPECT_TRUE(round_trip(rom, packet(Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG}))).empty());
    EXPECT_EQ(round_trip(rom, packet(Op::sync, sync_payload())).size(), 8u);
    EXPECT_TRUE(command(rom, Op::read_reg, words({flasher::chip::CHIP_DETECT_MAGIC_REG})).ok());
}

}  // namespace
