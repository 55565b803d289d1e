/*
 * Drives flasher::CommandLink over a FakeTransport and checks how it turns raw bytes from the chip
 * into a Reply or an exception. The helpers build SLIP-framed answers, whole or deliberately
 * malformed, and the tables pair them with the result that execute must give. Answers are either
 * queued before the request or produced by a responder for each request, which is how repeats are
 * counted. The last two tests pin the exact bytes of a request frame and the keeping of frames
 * that arrive together.
 */
#include <gtest/gtest.h>

#include <optional>

#include "flasher/chip/little_endian.h"
#include "flasher/commands/commands.h"
#include "tests/flasher/fake_transport.h"
#include "tests/support/appending.h"

using flasher::rom::Op;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays out an answer as direction, op, 16-bit data length, 32-bit value and then data, with the
// numbers low byte first, and SLIP-encodes the whole. A negative size_field writes the true
// length; another value makes the header disagree with the data, as answer(Op::read_reg, 5, OK, 1,
// 6) does by announcing 6 bytes and carrying 4.
Bytes answer(Op op, std::uint32_t value, const Bytes& data, std::uint8_t direction = 1, int size_field = -1) {
    const std::size_t size = size_field < 0 ? data.size() : static_cast<std::size_t>(size_field);
    Bytes packet{direction, static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
    flasher::le::put_u32(packet, value);
    return flasher::slip::encode(packet + data);
}

// The first byte is the status and the second the error code, so a refusal such as {1, 7, 0, 0}
// differs from this in those two; the last two are reserved.
const Bytes OK{0, 0, 0, 0};
const Bytes SYNC_REPLY = answer(Op::sync, 0x20120707, OK);

Bytes repeated(const Bytes& frame, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i)
        all = all + frame;
    return all;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// On an encoded frame this removes the closing 0xC0, so the decoder never sees the frame end. The
// input must not be empty, since pop_back needs a last byte.
Bytes without_last_byte(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

// How execute must end: value and payload mean that it returns a Reply, refused that it throws
// RomRefused, no_reply that it throws NoReply, and protocol that it throws another flasher::Error.
enum class Outcome { value, payload, refused, no_reply, protocol };

struct Case {
    const char* name;
    Op op;
    std::size_t payload_size;
    Bytes incoming;
    Outcome outcome;
    // Rows that expect a refusal put the ROM's error code here as well, to be compared with
    // RomRefused::code().
    std::uint32_t value = 0;    // for Outcome::value
    std::string says;           // in the payload, or in the error text
};

TEST(CommandLinkTest, FindsTheMatchingAnswerAndReadsItsStatus) {
    // Mixes lower and upper case on purpose: both must pass as hex, and the payload must come back
    // with its case unchanged.
    const std::string md5 = "0123456789abcdef0123456789ABCDEF";
    // Wrong answers carry values that would give them away: in the first row the request echo
    // holds 1 and the real answer 0x2CE0806F. The status is found after the payload, so a variable
    // payload of 7 bytes, "abc" and four status bytes, yields 3. A refusal may leave the payload
    // out: the short MD5 answer has 2 bytes where 32 and a status were asked for, and must still
    // be read as error 9.
    const Case cases[] = {
        {"answer behind boot text, an empty frame, extra SYNC replies, a short packet and a request echo", Op::read_reg, 0,
         text("ESP-ROM:esp32c6-20220919\r\nwaiting for download\r\n") + Bytes{0xC0, 0xC0} + repeated(SYNC_REPLY, 7) +
             flasher::slip::encode(Bytes{1, 0x0A, 0}) + answer(Op::read_reg, 1, OK, 0) + answer(Op::read_reg, 0x2CE0806F, OK),
         Outcome::value, 0x2CE0806F, ""},
        {"value bytes that need escaping", Op::read_reg, 0, answer(Op::read_reg, 0xC0DBC0DB, OK), Outcome::value, 0xC0DBC0DB, ""},
        {"reserved status bytes are not the status", Op::read_reg, 0, answer(Op::read_reg, 7, Bytes{0, 0, 1, 5}), Outcome::value, 7, ""},
        {"failure in the first status byte", Op::flash_defl_data, 0, answer(Op::flash_defl_data, 0, Bytes{1, 7, 0, 0}),
         Outcome::refused, 7, "checksum"},
        {"deflate failure", Op::flash_defl_data, 0, answer(Op::flash_defl_data, 0, Bytes{1, 0x0B, 0, 0}), Outcome::refused, 0x0B,
         "unpacked"},
        {"unknown error code", Op::spi_attach, 0, answer(Op::spi_attach, 0, Bytes{1, 0x42, 0, 0}), Outcome::refused, 0x42,
         "unknown error 0x42"},
        {"MD5 text before the status", Op::spi_flash_md5, 32, answer(Op::spi_flash_md5, 0, text(md5) + OK), Outcome::payload, 0, md5},
        {"MD5 refused with a short answer", Op::spi_flash_md5, 32, answer(Op::spi_flash_md5, 0, Bytes{1, 9}), Outcome::refused, 9,
         "reading the flash failed"},
        {"variable payload ends before the 4 status bytes", Op::get_security_info, flasher::VARIABLE_PAYLOAD,
         answer(Op::get_security_info, 0, text("abc") + OK), Outcome::payload, 0, "abc"},
        {"too short to hold a status", Op::flash_defl_data, 0, answer(Op::flash_defl_data, 0, Bytes{0}), Outcome::no_reply, 0,
         "too short"},
        {"a status no ROM sends", Op::flash_defl_data, 0, answer(Op::flash_defl_data, 0, Bytes{2, 0, 0, 0}), Outcome::no_reply, 0,
         "damaged on the line (status 0x02)"},
        {"a failure without an error code", Op::flash_defl_data, 0, answer(Op::flash_defl_data, 0, Bytes{1, 0, 0, 0}),
         Outcome::no_reply, 0, "a failure without an error code"},
        {"a success carrying an earlier refusal's code, as the ROM keeps it", Op::flash_defl_data, 0,
         answer(Op::flash_defl_data, 0, Bytes{0, 7, 0, 0}), Outcome::value, 0, ""},
        {"a broken frame, then nothing", Op::flash_defl_data, 0, answer(Op::flash_defl_data, 0, OK, 1, 5), Outcome::no_reply, 0,
         "damaged on the line"},
        {"size field disagrees with the frame", Op::read_reg, 0, answer(Op::read_reg, 5, OK, 1, 6), Outcome::no_reply, 0,
         "no answer to READ_REG"},
        {"silence", Op::sync, 0, {}, Outcome::no_reply, 0, "no answer to SYNC"},
        {"a frame broken off by silence", Op::read_reg, 0, without_last_byte(answer(Op::read_reg, 5, OK)),
         Outcome::no_reply, 0, "no answer"},
        {"answer behind the 168 answers to 21 SYNCs sent during a long erase", Op::read_reg, 0,
         repeated(SYNC_REPLY, 168) + answer(Op::read_reg, 3, OK), Outcome::value, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport transport;
        // Everything is queued before the request is sent, so a link that discarded pending input
        // first would lose the answer and fail the rows that expect one.
        transport.incoming = c.incoming;
        flasher::CommandLink link(transport);
        const auto deadline = flasher::deadline_after(std::chrono::seconds(1));
        try {
            const flasher::Reply reply = link.execute(c.op, Bytes{1, 2, 3, 4}, deadline, c.payload_size);
            if (c.outcome == Outcome::value)
                EXPECT_EQ(reply.value, c.value);
            else if (c.outcome == Outcome::payload)
                EXPECT_EQ(std::string(reply.payload.begin(), reply.payload.end()), c.says);
            else
                ADD_FAILURE() << "succeeded";
        } catch (const flasher::RomRefused& refused) {
            EXPECT_EQ(c.outcome, Outcome::refused);
            EXPECT_EQ(refused.code(), c.value);
            EXPECT_EQ(refused.kind(), flasher::ErrorKind::device);
            EXPECT_NE(std::string(refused.what()).find(c.says), std::string::npos) << refused.what();
        } catch (const flasher::NoReply& silent) {
            EXPECT_EQ(c.outcome, Outcome::no_reply);
            EXPECT_NE(std::string(silent.what()).find(c.says), std::string::npos) << silent.what();
        } catch (const flasher::Error& error) {
            // Handlers are tried in order, so the general Error stands last and takes only what
            // the two specific ones let through.
            EXPECT_EQ(c.outcome, Outcome::protocol);
            EXPECT_EQ(error.kind(), flasher::ErrorKind::protocol);
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

// A missing or damaged answer to a request that changes nothing when heard twice is not yet a fact:
// the request is asked again. A data block's is never: the chip may have taken it.
TEST(CommandLinkTest, ARequestSafeToRepeatIsAskedAgainWhenItsAnswerIsMissingOrDamaged) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    // Still 32 characters long, with a single "g" among them, so the length cannot reject it and
    // only a check of each character can.
    const std::string bad = "0123456789abcdef01234567g9abcdef";
    struct RepeatCase {
        const char* name;
        Op op;
        std::size_t payload_size;
        Bytes first;  // the first answer; a clean one follows
        Bytes clean;
        // Requests expected in total: 2 when the link asks again, 1 when it must give up after the
        // first. The text in why is then looked for in the repeat's reason or in the exception.
        std::size_t sends;
        std::string why;
        bool first_late = false;  // the first answer comes only after the wait for it has ended
    };
    // Each clean answer carries the value 7 and no first answer does, so a result of 7 proves that
    // the second answer was the one used.
    const RepeatCase cases[] = {
        {"no answer", Op::read_reg, 0, {}, answer(Op::read_reg, 7, OK), 2, "no answer to READ_REG"},
        {"a frame broken on the line", Op::read_reg, 0, without_last_byte(answer(Op::read_reg, 5, OK)) + Bytes{0x11, 0xC0},
         answer(Op::read_reg, 7, OK), 2, "damaged on the line"},
        {"a status no ROM sends", Op::spi_attach, 0, answer(Op::spi_attach, 0, Bytes{4, 0, 0, 0}), answer(Op::spi_attach, 7, OK), 2,
         "status 0x04"},
        {"a failure without an error code", Op::spi_set_params, 0, answer(Op::spi_set_params, 0, Bytes{1, 0, 0, 0}),
         answer(Op::spi_set_params, 7, OK), 2, "without an error code"},
        {"a digest that is not hex", Op::spi_flash_md5, 32, answer(Op::spi_flash_md5, 0, text(bad) + OK),
         answer(Op::spi_flash_md5, 7, text(md5) + OK), 2, "not hex"},
        {"a data block is not asked again", Op::flash_defl_data, 0, answer(Op::flash_defl_data, 0, Bytes{4, 0, 0, 0}),
         answer(Op::flash_defl_data, 7, OK), 1, "status 0x04"},
        {"an MD5 answered after its timeout: the flash hashed slowly, the line lost nothing", Op::spi_flash_md5, 32,
         answer(Op::spi_flash_md5, 0, text(md5) + OK), answer(Op::spi_flash_md5, 7, text(md5) + OK), 2,
         "took longer to hash the flash than allowed, as a slow or worn flash does, not the cable", true},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport transport;
        std::size_t sends = 0;
        transport.respond = [&](const Bytes& request) {
            // Byte 0 of a request is its direction and byte 1 its op. Requests with another op get
            // no answer and are not counted in sends.
            if (request[1] != static_cast<std::uint8_t>(c.op))
                return Bytes{};
            if (++sends > 1)
                return c.clean;
            if (!c.first_late)
                return c.first;
            // The fake moves these bytes into incoming during the read that reports silence, so
            // the first wait ends empty and the answer is readable just afterwards. The clean
            // answer to the repeat then queues behind it, and the link must not take the late one,
            // with value 0, as its result.
            transport.after_silence = c.first;
            return Bytes{};
        };
        flasher::CommandLink link(transport);
        std::vector<flasher::RequestRepeat> repeats;
        link.on_repeat([&](const flasher::RequestRepeat& repeat) { repeats.push_back(repeat); });
        std::string failure;
        try {
            EXPECT_EQ(link.execute(c.op, Bytes{1, 2, 3, 4}, flasher::deadline_after(std::chrono::seconds(1)), c.payload_size).value, 7u);
        } catch (const flasher::NoReply& missing) {
            failure = missing.what();
        }
        EXPECT_EQ(sends, c.sends);
        if (c.sends == 1) {
            EXPECT_NE(failure.find(c.why), std::string::npos) << failure;
            EXPECT_TRUE(repeats.empty());
        } else {
            EXPECT_EQ(failure, "");
            // Must be an ASSERT, because the lines below index repeats[0]. The attempt number
            // counts the first send as 1, so the only repeat is 2.
            ASSERT_EQ(repeats.size(), 1u);
            EXPECT_EQ(repeats[0].attempt, 2);
            EXPECT_NE(repeats[0].why.find(c.why), std::string::npos) << repeats[0].why;
            // Checked both ways: the late answer must be mentioned when there was one, and must
            // not be when there was none.
            EXPECT_EQ(repeats[0].why.find("came later") != std::string::npos, c.first_late) << repeats[0].why;
        }
    }
}

TEST(CommandLinkTest, SendsHeaderChecksumAndDataAsOneEscapedFrame) {
    FakeTransport transport;
    transport.incoming = answer(Op::flash_defl_data, 0, OK);
    flasher::CommandLink link(transport);
    const Bytes data{0xC0, 0xDB, 0x01};
    link.execute(Op::flash_defl_data, data, flasher::deadline_after(std::chrono::seconds(1)), 0, 0x5A);
    // The length field says 3, the data size before escaping, although 0xC0 and 0xDB each take two
    // bytes on the wire (0xDB 0xDC and 0xDB 0xDD). The checksum given to execute fills the 32-bit
    // field that holds the value in an answer.
    const Bytes expected{0xC0, 0x00, 0x11, 0x03, 0x00, 0x5A, 0x00, 0x00, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0x01, 0xC0};
    EXPECT_EQ(transport.written, expected);
}

TEST(CommandLinkTest, LaterFramesFromOneReadWaitForTheNextRequest) {
    FakeTransport transport;
    // Large enough for one read to return both 14-byte frames. If the link dropped what it had
    // received beyond the first match, the second read_reg would find only silence.
    transport.chunk = 4096;
    transport.incoming = answer(Op::read_reg, 1, OK) + answer(Op::read_reg, 2, OK);
    flasher::CommandLink link(transport);
    const auto deadline = flasher::deadline_after(std::chrono::seconds(1));
    EXPECT_EQ(link.read_reg(0x60003000, deadline), 1u);
    EXPECT_EQ(link.read_reg(0x60003000, deadline), 2u);
}

}  // namespace
