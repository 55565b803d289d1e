#include "flasher/probe/known_stream.h"
#include "flasher/probe/probe_steps.h"
#include "flasher/text/text_format.h"

namespace flasher::probe_steps {
namespace {

// Sizes whose streams end in a block carrying a share of the content of its own, as stored
// deflate blocks of content like this do.
constexpr std::size_t OUTPUT_HELD_BYTES = 40 * 1024;  // more than the chip's 32 KiB buffer holds
constexpr std::size_t STREAM_BYTES = 16000;
constexpr std::size_t REPEAT_BYTES = 8000;
constexpr std::uint32_t REPEATED_SEQ = 2;
constexpr std::size_t DAMAGED_BYTES = 4000;
constexpr std::uint32_t DAMAGED_SEQ = 1;

std::string bytes_at(std::size_t size, std::uint32_t at) { return std::to_string(size) + " bytes at " + hex32(at); }

void set(AssumptionResult& result, Verdict verdict, std::string saw) {
    result.verdict = verdict;
    result.saw = std::move(saw);
}

// Sends blocks [from, to) of the stream; the refusal that stopped it, if the chip refused one.
std::optional<std::string> send_blocks(Loader& loader, const KnownStream& known, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t seq = from; seq < to; ++seq) {
        try {
            loader.send_block(seq, known.stream.block(seq), known.stream.block_output[seq]);
        } catch (const RomRefused& refused) {
            return "block " + std::to_string(seq) + " was refused (" + refused.what() + ")";
        }
    }
    return std::nullopt;
}

// What the whole content reads back as: empty when it holds what was sent. A digest that differs
// is asked once more, as the flasher asks it, so that a late block or a damaged answer is not the verdict.
std::optional<std::string> region_differs(Loader& loader, const KnownStream& known, std::uint32_t at) {
    const std::string expected = known.md5(0, known.data.size());
    const std::string held = loader.flash_md5_checked(at, static_cast<std::uint32_t>(known.data.size()), expected);
    if (held == expected)
        return std::nullopt;
    return "the " + bytes_at(known.data.size(), at) + " read back as MD5 " + held + ", not " + expected;
}

// What a stretch of flash read as when it was asked once, or twice when the first digest was
// neither: a digest damaged on the line is not taken for a third kind of content.
enum class Reading { as_sent, erased, other };

Reading read_back(Loader& loader, std::uint32_t at, std::size_t size, const std::string& sent, std::string& held) {
    for (int asked = 0; asked < 2; ++asked) {
        held = loader.flash_md5(at, static_cast<std::uint32_t>(size));
        if (held == sent)
            return Reading::as_sent;
        if (held == erased_md5(size))
            return Reading::erased;
    }
    return Reading::other;
}

// The first block whose output reaches `output` bytes into the stream.
std::uint32_t block_reaching(const KnownStream& known, std::size_t output) {
    std::uint32_t seq = 0;
    while (seq + 1 < known.blocks() && known.output_before(seq + 1) < output)
        ++seq;
    return seq;
}

}  // namespace

// After a lost answer the flasher cannot look for the block in the flash unless the chip programs
// each block by its answer, and after a restart it starts again from what the chip had programmed:
// how much answered output the chip holds back decides both. A block halfway into the first 32 KiB
// is read right after its answer, the first 32 KiB right after the block that fills them, and the
// block again once the stream has ended.
void test_output_held(Loader& loader, std::uint32_t at, AssumptionResult& result) {
    const KnownStream known(OUTPUT_HELD_BYTES, 0x0A);
    const std::uint32_t mid = block_reaching(known, rom::STREAM_BUFFER / 2);
    const std::uint32_t fill = block_reaching(known, rom::STREAM_BUFFER);
    const std::size_t from = known.output_before(mid);
    const std::size_t to = from + known.stream.block_output[mid];
    if (to == from || to > rom::STREAM_BUFFER || fill + 1 >= known.blocks())
        return set(result, Verdict::could_not_tell, "the stream's blocks do not fall so that the flash can show it");
    const auto where = at + static_cast<std::uint32_t>(from);
    const std::string block = "block " + std::to_string(mid) + " (" + bytes_at(to - from, where) + ")";
    const std::string sent = known.md5(from, to);

    loader.begin_stream(at, known.write_size(), known.blocks());
    if (const auto refused = send_blocks(loader, known, 0, mid + 1))
        return set(result, Verdict::could_not_tell, "the stream was not taken: " + *refused);
    std::string held;
    const Reading now = read_back(loader, where, to - from, sent, held);
    const std::string first = "right after its answer, " + block +
                              (now == Reading::as_sent  ? " read back as sent"
                               : now == Reading::erased ? " still read as erased flash"
                                                        : " read as MD5 " + held + ", neither as sent nor erased");
    if (now == Reading::other)
        return set(result, Verdict::could_not_tell, first);
    if (const auto refused = send_blocks(loader, known, mid + 1, fill + 1))
        return set(result, Verdict::could_not_tell,
                   first + ", but the stream was not taken after that MD5: " + *refused + " (as (b) tells)");
    const bool piece_in = read_back(loader, at, rom::STREAM_BUFFER, known.md5(0, rom::STREAM_BUFFER), held) == Reading::as_sent;
    const std::string piece = "right after block " + std::to_string(fill) + " filled them, the first 32 KiB of output " +
                              (piece_in ? "read back as sent" : "read as MD5 " + held + ", not as sent");
    if (const auto refused = send_blocks(loader, known, fill + 1, known.blocks()))
        return set(result, Verdict::could_not_tell, first + "; " + piece + "; then " + *refused);
    const Reading after = read_back(loader, where, to - from, sent, held);
    const std::optional<std::string> differs = region_differs(loader, known, at);
    const std::string ended = "once the stream had ended, " +
                              (after == Reading::as_sent && !differs ? "the block and the whole " +
                                                                          bytes_at(known.data.size(), at) + " read back as sent"
                                                                    : differs.value_or(block + " read as MD5 " + held));
    const std::string saw = first + "; " + piece + "; " + ended;
    if (after != Reading::as_sent || differs)
        return set(result, Verdict::could_not_tell, saw + ": the stream was not programmed as sent");
    if (now == Reading::as_sent && piece_in) {
        result.answer = OUTPUT_HELD_NONE;
        return set(result, Verdict::held, saw + ": the chip programs each block before answering it");
    }
    if (now == Reading::erased && piece_in) {
        result.answer = OUTPUT_HELD_32K;
        return set(result, Verdict::held, saw + ": the chip holds answered output until 32 KiB of it are there, as the "
                                                "published ROM does");
    }
    if (now == Reading::erased) {
        result.answer = "more than 32 KiB";
        return set(result, Verdict::did_not_hold, saw + ": the chip holds more than 32 KiB of answered output");
    }
    set(result, Verdict::could_not_tell, saw);
}

// The flasher asks after a lost answer with a SYNC and looks for the block with an MD5, then carries
// on with the same stream: the chip must still be unpacking it where it left off.
void test_stream_survives(Loader& loader, std::uint32_t at, AssumptionResult& result) {
    const KnownStream known(STREAM_BYTES, 0x0B);
    const std::uint32_t half = known.blocks() / 2;
    loader.begin_stream(at, known.write_size(), known.blocks());
    if (const auto refused = send_blocks(loader, known, 0, half))
        return set(result, Verdict::could_not_tell, "the stream was not taken before the SYNC: " + *refused);
    if (!loader.sync())
        return set(result, Verdict::could_not_tell, "the SYNC after block " + std::to_string(half - 1) + " was not answered");
    const std::size_t taken = known.output_before(half);
    const bool in_place =
        loader.flash_md5(at, static_cast<std::uint32_t>(taken)) == known.md5(0, taken);
    const std::string between = "after blocks 0-" + std::to_string(half - 1) + ", a SYNC and an MD5 of the " +
                                std::to_string(taken) + " bytes answered so far (" + (in_place ? "as sent" : "not yet as sent") +
                                "), ";
    if (const auto refused = send_blocks(loader, known, half, known.blocks()))
        return set(result, Verdict::did_not_hold, between + *refused + ": the chip did not carry on with the stream");
    if (const auto differs = region_differs(loader, known, at))
        return set(result, Verdict::did_not_hold,
                   between + "blocks " + std::to_string(half) + "-" + std::to_string(known.blocks() - 1) +
                       " were taken, but " + *differs + ": the rest was not unpacked where the stream left off");
    set(result, Verdict::held,
        between + "blocks " + std::to_string(half) + "-" + std::to_string(known.blocks() - 1) + " were taken and the " +
            bytes_at(known.data.size(), at) + " hold what was sent");
}

// The flasher, not hearing CHANGE_BAUDRATE's answer, switches too and SYNCs at the new rate.
bool test_sync_at_new_rate(Loader& loader, int new_baud, AssumptionResult& result) {
    const int old_baud = loader.baud();
    const std::string asked = "CHANGE_BAUDRATE to " + std::to_string(new_baud) + " sent at " + std::to_string(old_baud) +
                              " and its answer let go unread: ";
    loader.request_baud_unheard(new_baud);
    if (loader.sync_at(new_baud)) {
        set(result, Verdict::held, asked + "a SYNC at " + std::to_string(new_baud) + " was answered");
        return true;
    }
    const std::string unanswered = "a SYNC at " + std::to_string(new_baud) + " went unanswered";
    if (loader.sync_at(old_baud)) {
        set(result, Verdict::did_not_hold,
            asked + unanswered + ", one at " + std::to_string(old_baud) + " was answered (as it would be if the adapter "
                "could not carry " + std::to_string(new_baud) + " at all); the probe went on at " + std::to_string(old_baud));
        return true;
    }
    set(result, Verdict::could_not_tell,
        asked + unanswered + ", and so did one at " + std::to_string(old_baud) + "; the chip was connected again");
    return false;
}

// Never done by the flasher, which starts a new stream rather than send a block of unknown fate again;
// the simulated chip refuses such a block, and a flasher that knew the chip does could simply resend it.
void test_repeat_refused(Loader& loader, std::uint32_t at, AssumptionResult& result) {
    const KnownStream known(REPEAT_BYTES, 0x0D);
    const std::uint32_t seq = REPEATED_SEQ;
    loader.begin_stream(at, known.write_size(), known.blocks());
    if (const auto refused = send_blocks(loader, known, 0, seq + 1))
        return set(result, Verdict::could_not_tell, "the stream was not taken before the repeat: " + *refused);
    std::optional<std::string> repeat_refused;
    try {
        loader.send_block(seq, known.stream.block(seq), known.stream.block_output[seq]);
    } catch (const RomRefused& refused) {
        repeat_refused = refused.what();
    }
    const std::string repeat = "block " + std::to_string(seq) + " sent again with the same sequence number";
    const std::optional<std::string> later = send_blocks(loader, known, seq + 1, known.blocks());
    const std::optional<std::string> differs = region_differs(loader, known, at);
    const std::string rest = later ? *later : differs ? *differs : "";
    if (repeat_refused) {
        const std::string saw = repeat + " was refused (" + *repeat_refused + ")";
        if (rest.empty())
            return set(result, Verdict::held,
                       saw + "; the blocks after it were taken and the " + bytes_at(known.data.size(), at) + " hold what was sent");
        return set(result, Verdict::did_not_hold, saw + ", but the stream did not go on unharmed: " + rest);
    }
    if (rest.empty())
        return set(result, Verdict::did_not_hold,
                   repeat + " was answered as taken and then ignored: the " + bytes_at(known.data.size(), at) + " hold what was sent");
    set(result, Verdict::did_not_hold,
        repeat + " was answered as taken and fed to the chip's inflater again: " + rest);
}

// The flasher starts a new stream after a block refused as damaged, whichever way this goes; a chip
// that did not count the damaged copy would let it simply send the block again.
void test_damaged_counted(Loader& loader, std::uint32_t at, AssumptionResult& result) {
    const KnownStream known(DAMAGED_BYTES, 0x0F);
    const std::uint32_t seq = DAMAGED_SEQ;
    const std::string block = "block " + std::to_string(seq);
    loader.begin_stream(at, known.write_size(), known.blocks());
    if (const auto refused = send_blocks(loader, known, 0, seq))
        return set(result, Verdict::could_not_tell, "the stream was not taken before the damaged block: " + *refused);
    try {
        loader.send_damaged_block(seq, known.stream.block(seq), known.stream.block_output[seq]);
        return set(result, Verdict::could_not_tell,
                   block + " sent with a wrong checksum was answered as taken: the chip does not check a block's checksum");
    } catch (const RomRefused& refused) {
        if (refused.code() != static_cast<std::uint8_t>(rom::RomError::bad_checksum))
            return set(result, Verdict::could_not_tell,
                       block + " sent with a wrong checksum was refused, but not for its checksum (" + refused.what() + ")");
    }
    const std::string damaged = block + " sent with a wrong checksum was refused for it (0x07); sent again intact, it ";
    try {
        loader.send_block(seq, known.stream.block(seq), known.stream.block_output[seq]);
    } catch (const RomRefused& refused) {
        if (refused.code() != static_cast<std::uint8_t>(rom::RomError::invalid_message))
            return set(result, Verdict::could_not_tell, damaged + "was refused otherwise (" + refused.what() + ")");
        result.answer = COUNTED;
        return set(result, Verdict::held,
                   damaged + "was refused as a sequence number already taken (0x05): the chip counted the damaged copy");
    }
    const std::optional<std::string> later = send_blocks(loader, known, seq + 1, known.blocks());
    const std::optional<std::string> differs = later ? later : region_differs(loader, known, at);
    if (differs)
        return set(result, Verdict::could_not_tell, damaged + "was taken, but the stream did not go on as sent: " + *differs);
    result.answer = NOT_COUNTED;
    set(result, Verdict::did_not_hold,
        damaged + "was taken, and with the blocks after it the " + bytes_at(known.data.size(), at) +
            " hold what was sent: the damaged copy did not stand in the way of the block sent again");
}

}  // namespace flasher::probe_steps
