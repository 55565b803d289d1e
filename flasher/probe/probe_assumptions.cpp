#include "flasher/probe/known_stream.h"
#include "flasher/probe/probe_steps.h"
#include "flasher/text/text_format.h"

namespace flasher::probe_steps {
namespace {

// Sizes whose streams end in a block carrying a share of the content of its own, as stored
// deflate blocks of content like this do.
constexpr std::size_t BLOCK_IN_FLASH_BYTES = 5000;
constexpr std::size_t STREAM_BYTES = 16000;
constexpr std::size_t REPEAT_BYTES = 8000;
constexpr std::uint32_t REPEATED_SEQ = 2;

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

}  // namespace

// The flasher finds a block whose answer went missing by its bytes in the flash. The last block of a
// stream is hashed right after its answer, with nothing sent in between that could finish its write.
void test_block_in_flash(Loader& loader, std::uint32_t at, AssumptionResult& result) {
    const KnownStream known(BLOCK_IN_FLASH_BYTES, 0x0A);
    const std::uint32_t last = known.blocks() - 1;
    const std::size_t from = known.output_before(last);
    const std::size_t to = from + known.stream.block_output[last];
    if (to == from)
        return set(result, Verdict::could_not_tell, "the stream's last block unpacks to nothing, so the flash cannot show it");
    loader.begin_stream(at, known.write_size(), known.blocks());
    if (const auto refused = send_blocks(loader, known, 0, known.blocks()))
        return set(result, Verdict::could_not_tell, "the stream was not taken: " + *refused);
    const auto where = at + static_cast<std::uint32_t>(from);
    const auto size = static_cast<std::uint32_t>(to - from);
    const std::string expected = known.md5(from, to);
    const std::string first = loader.flash_md5(where, size);
    const std::string block = "block " + std::to_string(last) + " (" + bytes_at(size, where) + ")";
    if (first == expected)
        return set(result, Verdict::held, "right after its answer, " + block + " read back as sent");
    const std::string second = loader.flash_md5(where, size);
    if (first == erased_md5(size) && second == expected)
        return set(result, Verdict::did_not_hold,
                   "right after its answer, " + block + " still read as erased flash; asked once more, it was there: the "
                   "block reached the flash only after the next request");
    set(result, Verdict::could_not_tell,
        "right after its answer, " + block + " read as MD5 " + first + ", then " + second + "; sent was " + expected +
            ", erased flash would be " + erased_md5(size));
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
                                std::to_string(taken) + " bytes written so far (" + (in_place ? "as sent" : "not yet as sent") +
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

}  // namespace flasher::probe_steps
