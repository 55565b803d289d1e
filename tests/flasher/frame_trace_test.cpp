/*
 * Checks the text trace of a run: canned host requests and chip answers pass through a tracing
 * transport laid over a fake port, and the lines it hands to its sinks are compared with expected
 * fragments. Helpers build raw packets and wrap them in SLIP, pass() drives one exchange and
 * in_order() searches the result. The first tests look at frames and stray bytes; the later ones
 * look at port events, where several transports in turn report to one shared run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "flasher/chip/little_endian.h"
#include "flasher/commands/commands.h"
#include "flasher/protocol/protocol.h"
#include "flasher/protocol/slip.h"
#include "flasher/trace/tracing_transport.h"
#include "tests/flasher/fake_transport.h"
#include "tests/support/appending.h"
#include "tests/support/collected_trace.h"

// The trace a technician or support reads when a run in the field failed: every frame both ways,
// decoded, and what the port did, from a transport that sits between the flasher and the port.
namespace {

using Bytes = std::vector<std::uint8_t>;
using flasher::rom::Op;
using flasher::trace::RunTrace;
using flasher::trace::TracingTransport;

// Request and answer fields are 32-bit little-endian words, so 0x4C00 becomes the bytes 00 4C 00
// 00.
Bytes le_words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t value : values)
        flasher::le::put_u32(out, value);
    return out;
}

Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The expected lines show the checksum only where it is not zero: the data block with 0x31 reads
// checksum=0x31, while a BEGIN with 0 goes straight from size to write_size.
Bytes host_request(Op op, const Bytes& data, std::uint32_t checksum = 0) {
    return flasher::slip::encode(flasher::build_request(op, data, checksum));
}

// An answer as the ROM frames it: the header, the payload, then its four status bytes.
Bytes rom_answer_packet(Op op, std::uint32_t value, const Bytes& payload = {}, std::uint8_t status = 0, std::uint8_t error = 0) {
    // The size field counts the payload and the four status bytes but not the eight header bytes:
    // a 32-character MD5 digest gives 36, written low byte first as 24 00.
    const std::size_t size = payload.size() + 4;
    Bytes packet{flasher::rom::DIR_RESPONSE, static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(size),
                 static_cast<std::uint8_t>(size >> 8)};
    flasher::le::put_u32(packet, value);
    return packet + payload + Bytes{status, error, 0, 0};
}

Bytes rom_answer(Op op, std::uint32_t value, const Bytes& payload = {}, std::uint8_t status = 0, std::uint8_t error = 0) {
    return flasher::slip::encode(rom_answer_packet(op, value, payload, status, error));
}

Bytes security_payload() {
    return le_words({0x5}) + Bytes{0x07, 1, 2, 3, 4, 5, 6, 7} + le_words({13, 3});
}

// Byte 2 is the low byte of the size field, so a register answer holding 4 bytes after its header
// claims 6. The damage is done before SLIP encoding, so the frame still decodes and only its size
// gives it away.
Bytes broken_size(Bytes packet) {
    packet[2] += 2;
    return flasher::slip::encode(packet);
}

// What the host wrote and the chip sent, passed through the tracing transport into `trace`; the
// chip's bytes come a few at a time, so frames arrive split across reads.
void pass(const Bytes& from_host, const Bytes& from_chip, CollectedTrace& trace) {
    RunTrace run({&trace}, {"--port", "COM7", "chip-id"});
    auto fake = std::make_unique<FakeTransport>();
    fake->incoming = from_chip;
    TracingTransport link(std::move(fake), run);
    // The request goes out before the reading starts, so host lines stand ahead of chip lines, the
    // order in which the fragments are listed. Cases with only chip bytes skip the write.
    if (!from_host.empty())
        link.write(from_host, flasher::deadline_after(std::chrono::seconds(1)));
    std::uint8_t buffer[64];
    while (link.read(buffer, flasher::deadline_after(std::chrono::seconds(1))) > 0) {
    }
}

// Each fragment on a line of its own, in this order.
testing::AssertionResult in_order(const std::vector<std::string>& lines, const std::vector<std::string>& fragments) {
    // The search moves only forward: lines that match nothing are passed over, so a trace may hold
    // more than the fragments ask for.
    auto at = lines.begin();
    for (const std::string& fragment : fragments) {
        at = std::find_if(at, lines.end(), [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
        if (at == lines.end()) {
            auto failure = testing::AssertionFailure() << "no line holds \"" << fragment << "\" where expected; the trace:\n";
            for (const std::string& line : lines)
                failure << line << "\n";
            return failure;
        }
        // Step past the matched line, or one line could satisfy two fragments that should each
        // have their own.
        ++at;
    }
    return testing::AssertionSuccess();
}

// Either side of the exchange may be empty. A fragment needs only to be part of a line, so the
// time at its start does not have to be predicted.
struct FrameCase {
    const char* name;
    Bytes from_host;
    Bytes from_chip;
    std::vector<std::string> fragments;
};

TEST(FrameTrace, EachFrameReadsAsItsFieldsAndEachStrayByteAsText) {
    // Both letter cases appear, so a digest that was decoded and printed again in a single case
    // would fail.
    const std::string md5 = "0123456789abcdef0123456789ABCDEF";
    // The data block's four words take 16 bytes and its text 9, hence size=25, and cbf43926 is the
    // standard CRC-32 of 123456789. The value 0xC0DBDDC0 goes out as C0 DD DB C0, so it contains
    // both SLIP's frame end and its escape byte. WRITE_REG takes four words a group, so eight
    // words make size=32 and two address fields. Of 300 stray characters 120 are shown and 180
    // counted. DB followed by 00 is no SLIP escape, so that frame is dropped and the next one must
    // still be read.
    const FrameCase cases[] = {
        {"SYNC and the first of its answers", host_request(Op::sync, flasher::rom::sync_payload()), rom_answer(Op::sync, 0x20120707),
         {"-> SYNC size=36", "<- SYNC value=0x20120707 status=0 error=0x00"}},
        {"a compressed write's BEGIN", host_request(Op::flash_defl_begin, le_words({0x4C00, 19, 0x400, 0x10000, 0})), {},
         {"-> FLASH_DEFL_BEGIN size=20 write_size=0x00004C00 blocks=19 block_size=1024 offset=0x00010000 encrypted=0"}},
        {"a data block: its number, length and CRC32, never its bytes",
         host_request(Op::flash_defl_data, le_words({9, 12, 0, 0}) + ascii("123456789"), 0x31), {},
         {"-> FLASH_DEFL_DATA size=25 checksum=0x31 seq=12 length=9 crc32=cbf43926"}},
        {"a data block the chip says arrived damaged", {}, rom_answer(Op::flash_defl_data, 0, {}, 1, 0x07),
         {"<- FLASH_DEFL_DATA value=0x00000000 status=1 error=0x07"}},
        {"an MD5 asked for and its digest", host_request(Op::spi_flash_md5, le_words({0x10000, 0x4B000, 0, 0})),
         rom_answer(Op::spi_flash_md5, 0, ascii(md5)),
         {"-> SPI_FLASH_MD5 size=16 offset=0x00010000 length=0x0004B000", "<- SPI_FLASH_MD5 value=0x00000000 status=0 error=0x00 md5=" + md5}},
        {"a register read whose value SLIP must escape", host_request(Op::read_reg, le_words({0x40001000})),
         rom_answer(Op::read_reg, 0xC0DBDDC0), {"-> READ_REG size=4 address=0x40001000", "<- READ_REG value=0xC0DBDDC0 status=0"}},
        {"a register write of two groups", host_request(Op::write_reg, le_words({0x60003028, 0x17, 0xFFFFFFFF, 0, 0x6000007C, 0, 0, 50})), {},
         {"-> WRITE_REG size=32 address=0x60003028 value=0x00000017 mask=0xFFFFFFFF delay_us=0 address=0x6000007C "
          "value=0x00000000 mask=0x00000000 delay_us=50"}},
        {"a baud change", host_request(Op::change_baudrate, le_words({460800, 0})), {},
         {"-> CHANGE_BAUDRATE size=8 baud=460800 old_baud=0"}},
        {"GET_SECURITY_INFO and every field of its answer", host_request(Op::get_security_info, {}),
         rom_answer(Op::get_security_info, 0, security_payload()),
         {"-> GET_SECURITY_INFO size=0", "<- GET_SECURITY_INFO value=0x00000000 status=0 error=0x00 flags=0x00000005 crypt_cnt=7 "
                                         "key_purposes=1,2,3,4,5,6,7 chip_id=13 api_version=3"}},
        {"boot text before the first frame", {}, ascii("ESP-ROM:esp32c6-20220919\r\nwaiting for download\r\n") + rom_answer(Op::sync, 1),
         {"<- text \"ESP-ROM:esp32c6-20220919\\r\\nwaiting for download\\r\\n\"", "<- SYNC value=0x00000001"}},
        {"the device's chatter between two answers", {},
         rom_answer(Op::read_reg, 1) + ascii("I (512) gps: fix\r\n") + rom_answer(Op::read_reg, 2),
         {"<- READ_REG value=0x00000001", "<- text \"I (512) gps: fix\\r\\n\"", "<- READ_REG value=0x00000002"}},
        {"noise that is no text, escaped", {}, Bytes{0x00, 0xFF, '"', '\\'} + rom_answer(Op::sync, 1),
         {"<- text \"\\x00\\xff\\\"\\\\\""}},
        {"a long boot text, cut short", {}, Bytes(300, 'x') + rom_answer(Op::sync, 1), {"<- text \"" + std::string(120, 'x') + "\" +180 bytes"}},
        {"a frame broken by a bad escape", {}, Bytes{0xC0, 0x01, 0x0A, 0xDB, 0x00, 0xC0} + rom_answer(Op::read_reg, 3),
         {"<- broken frame dropped", "<- READ_REG value=0x00000003"}},
        {"an answer whose size field was damaged", {}, broken_size(rom_answer_packet(Op::read_reg, 4)),
         {"<- READ_REG damaged: size=6 (holds 4): 010a0600"}},
        {"a frame too short for a header", {}, Bytes{0xC0, 0x01, 0x0A, 0xC0}, {"<- short frame: 010a"}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        CollectedTrace trace;
        pass(c.from_host, c.from_chip, trace);
        EXPECT_TRUE(in_order(trace.lines, c.fragments));
    }
}

TEST(FrameTrace, ADataBlockIsNeverWrittenOutWhole) {
    // In hex this block would be a long run of 5a, so 5a5a betrays a dump, and its 2048 digits
    // would break the limit of 120 characters for the line.
    const Bytes block(1024, 0x5A);
    CollectedTrace trace;
    pass(host_request(Op::flash_defl_data, le_words({1024, 0, 0, 0}) + block, flasher::rom::checksum(block)), {}, trace);
    const std::vector<std::string> sent = trace.holding("-> FLASH_DEFL_DATA");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("5a5a"), std::string::npos) << sent[0];
    EXPECT_LT(sent[0].size(), 120u) << sent[0];
}

// An inner port that fails as a pulled cable does, at the moment the test says.
class PullableTransport : public FakeTransport {
public:
    bool lines = true;
    bool pulled = false;
    bool missing = false;

    void open(const std::string& name, int) override {
        if (missing)
            throw flasher::Error(flasher::ErrorKind::connection, "serial port " + name + " not found");
    }
    bool set_dtr_rts(bool, bool) override { return lines; }
    bool set_rts(bool) override { return lines; }
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) override {
        if (pulled)
            throw flasher::Error(flasher::ErrorKind::connection, "the port went away");
        return FakeTransport::read(buffer, deadline);
    }
};

TEST(FrameTrace, ThePortsEventsAreTracedInOrderAcrossItsReturn) {
    CollectedTrace trace;
    CollectedTrace file;
    RunTrace run({&trace, &file}, {"--port", "COM7", "write-flash", "0x0", "my boot.bin"});
    std::uint8_t buffer[16];

    auto first = std::make_unique<PullableTransport>();
    // Taken before the move: ownership passes to the tracing transport but the object stays where
    // it is, so the test can still pull the cable through this reference.
    PullableTransport& first_port = *first;
    TracingTransport lost(std::move(first), run);
    lost.open("COM7", 115200);
    lost.set_dtr_rts(true, false);
    lost.set_baud(460800);
    first_port.pulled = true;
    EXPECT_THROW(lost.read(buffer, flasher::deadline_after(std::chrono::milliseconds(10))), flasher::Error);
    lost.close();

    // The port is tried a few times a second while it is waited for.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt has a new transport and shares only the run with the others, so repeats
        // have to be recognised across transports. Three failures give one full line and a count
        // of 2 more.
        auto gone = std::make_unique<PullableTransport>();
        gone->missing = true;
        TracingTransport not_yet(std::move(gone), run);
        EXPECT_THROW(not_yet.open("COM7", 115200), flasher::Error);
    }

    auto again = std::make_unique<PullableTransport>();
    again->lines = false;
    TracingTransport back(std::move(again), run);
    // The run saw this port opened before, so the same call now has to read as reopen although
    // this transport is new.
    back.open("COM7", 115200);
    back.set_rts(true);
    back.discard_input();
    back.close();
    run.ended("failed: the chip stopped answering");

    EXPECT_TRUE(in_order(trace.lines, {"# run: --port COM7 write-flash 0x0 \"my boot.bin\"", "# ms since the run started",
                                       "** open COM7 at 115200 baud", "** DTR on, RTS off", "** baud 460800",
                                       "** lost: the port went away", "** close COM7",
                                       "** open COM7 at 115200 baud failed: serial port COM7 not found",
                                       "** (the same 2 more times, the last at this line's time)",
                                       "** reopen COM7 at 115200 baud", "** RTS on (no modem lines)", "** input discarded",
                                       "** close COM7", "== end: failed: the chip stopped answering"}));
    // The first opening and the first failed try match. The two repeats were folded into a count,
    // and the reopen line does not contain the fragment.
    EXPECT_EQ(trace.holding("** open COM7 at 115200 baud").size(), 2u) << "the opening, and the try that failed";
    EXPECT_EQ(file.lines, trace.lines);
    EXPECT_EQ(trace.flushes, 1);
    EXPECT_EQ(file.flushes, 1);

    // Each event line starts with its time, and the times never go back.
    double before = 0;
    for (const std::string& line : trace.lines) {
        if (line.starts_with('#'))
            continue;
        char* end = nullptr;
        const double at = std::strtod(line.c_str(), &end);
        // strtod leaves end at the start of the text when it finds no number, so this catches a
        // line without a time. Equal times are allowed below.
        ASSERT_NE(end, line.c_str()) << line;
        EXPECT_GE(at, before) << line;
        before = at;
    }
}

TEST(FrameTrace, ARunThatNeverTouchedThePortTracesNothing) {
    CollectedTrace trace;
    RunTrace run({&trace}, {"--port", "COM7", "chip-id"});
    // Not even the header or the end line is written, so the header has to wait until the port is
    // used; the sink is flushed all the same.
    run.ended("failed: the image bootloader.bin is missing");
    EXPECT_TRUE(trace.lines.empty());
    EXPECT_EQ(trace.flushes, 1);
}

}  // namespace
