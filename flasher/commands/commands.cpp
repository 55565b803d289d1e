/*
 * Sends requests to the chip's ROM loader and matches the frames that come back to them. Bytes go
 * from the transport through the SLIP decoder into a queue of whole frames, which the waiting code
 * takes one at a time, passing over those that answer something else. Requests that are safe to
 * repeat are asked again after a missing answer, once stale input has been dropped. The time of
 * the last byte heard, set by reading and used by waiting, decides when silence counts as a loss.
 */
#include "flasher/commands/commands.h"

#include <array>

#include "flasher/chip/little_endian.h"
#include "flasher/commands/packets.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

// How long a request the chip answers at once may go unanswered before a SYNC asks after it.
constexpr auto PROBE_AFTER = 250ms;
// How long forgetting a chattering line may take before a request is asked again anyway.
constexpr auto SETTLE_LIMIT = 2000ms;

// What a late answer says of the chip, for the requests that make it read the flash.
std::string late_note(rom::Op op) {
    if (op == rom::Op::spi_flash_md5)
        return "; its answer came later: the chip took longer to hash the flash than allowed, as a slow or worn flash "
               "does, not the cable";
    return "; its answer came later";
}

}  // namespace

void CommandLink::send(rom::Op op, std::span<const std::uint8_t> data, std::uint32_t checksum, Deadline deadline) {
    const std::vector<std::uint8_t> frame = slip::encode(build_request(op, data, checksum));
    transport_.write(frame, deadline);
}

Reply CommandLink::execute(rom::Op op, std::span<const std::uint8_t> data, Deadline deadline, std::size_t payload_size,
                           std::uint32_t checksum) {
    // The repeating path takes no checksum and sends 0 in its place. Other requests go out once,
    // and a missing answer reaches the caller as an exception.
    if (safe_to_repeat(op))
        return ask(op, data, deadline, payload_size);
    send(op, data, checksum, deadline);
    return await_reply(op, deadline, payload_size);
}

Reply CommandLink::ask(rom::Op op, std::span<const std::uint8_t> data, Deadline deadline, std::size_t payload_size) {
    // Measured once, so that each repeat gets the full time again: a request allowed 3 s may, over
    // several attempts, run well past the caller's deadline. A deadline already past counts as
    // zero.
    const auto allowed = std::max(deadline - Clock::now(), Clock::duration::zero());
    for (int attempt = 1;; ++attempt) {
        try {
            send(op, data, 0, deadline);
            return await_reply(op, deadline, payload_size);
        } catch (const NoReply& missing) {
            if (attempt >= REQUEST_ATTEMPTS)
                throw NoReply(std::string(missing.what()) + " (asked " + std::to_string(attempt) + " times)");
            // A late answer to the first asking must not pass for the answer to the second; one that
            // turns up while the line settles says the chip was slow, not that the line lost it.
            const bool watching = !watched_;
            // A watch the caller has already set is left alone; the repeat's message then says
            // nothing of a late answer.
            if (watching)
                watch_for(op);
            settle(Clock::now() + SETTLE_LIMIT);
            const bool came_late = watching && late_.has_value();
            if (watching)
                stop_watching();
            if (on_repeat_)
                on_repeat_(RequestRepeat{op, attempt + 1, REQUEST_ATTEMPTS,
                                         std::string(missing.what()) + (came_late ? late_note(op) : "")});
            deadline = Clock::now() + allowed;
        }
    }
}

Reply CommandLink::await_reply(rom::Op op, Deadline deadline, std::size_t payload_size) {
    const auto waited_from = Clock::now();
    const bool at_once = answered_at_once(op);
    const std::size_t dropped_before = decoder_.dropped_frames();
    // Silence is counted from the start of this wait at the earliest; an older time would make the
    // SYNC go out too soon.
    last_heard_ = std::max(last_heard_, waited_from);
    enum class Wait { for_answer, for_quiet, before_probe };
    bool broken = false;
    bool probed = false;
    std::vector<std::uint8_t> frame;
    for (;;) {
        Wait wait = Wait::for_answer;
        Deadline until = deadline;
        // Signs of damage come first: once a frame is broken, half received or dropped, the wait
        // is cut to a short silence instead of the whole deadline, and no SYNC is sent.
        if (at_once && (broken || decoder_.mid_frame() || decoder_.dropped_frames() != dropped_before)) {
            wait = Wait::for_quiet;
            until = std::min(deadline, last_heard_ + QUIET_LINE);
        } else if (at_once && !probed) {
            wait = Wait::before_probe;
            until = std::min(deadline, last_heard_ + PROBE_AFTER);
        }
        if (next_frame(frame, until)) {
            if (answers(frame, op))
                return parse_answer(frame, op, payload_size);
            // The wanted answer is tested for first, so it still counts when it arrives after the
            // SYNC went out but before the SYNC's own answer.
            if (probed && answers(frame, rom::Op::sync))
                throw NoReply("no answer to " + op_name(op) + ", though the chip answered a SYNC sent after it: the answer was "
                              "lost on the line");
            if (is_answer(frame))
                note_skipped(frame);
            else
                broken = true;
            continue;
        }
        // If the deadline itself was the nearer limit, both of these tests fail and the wait ends
        // in the plain NoReply below.
        if (until < deadline && wait == Wait::for_quiet)
            throw DamagedAnswer("the answer to " + op_name(op) + " was damaged on the line (a broken frame, then nothing)");
        if (until < deadline && wait == Wait::before_probe) {
            static const std::vector<std::uint8_t> sync = rom::sync_payload();
            send(rom::Op::sync, sync, 0, deadline);
            probed = true;
            last_heard_ = Clock::now();
            continue;
        }
        throw NoReply("no answer to " + op_name(op) + " within " +
                      seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from)));
    }
}

// Counts answers to `op` whatever status they carry, and returns fewer than `most` when the
// deadline comes first.
std::size_t CommandLink::drain(rom::Op op, std::size_t most, Deadline deadline) {
    std::size_t drained = 0;
    std::vector<std::uint8_t> frame;
    while (drained < most && next_frame(frame, deadline)) {
        if (answers(frame, op))
            ++drained;
        else
            note_skipped(frame);
    }
    return drained;
}

// Drops input until the line has been silent for QUIET_LINE, or until `limit`. Whole frames are
// shown to the watch before they go, and the decoder is reset last to forget a half-received one.
bool CommandLink::settle(Deadline limit) {
    bool quiet = false;
    for (;;) {
        for (const auto& frame : frames_)
            note_skipped(frame);
        frames_.clear();
        const Deadline until = std::min(limit, Clock::now() + QUIET_LINE);
        if (!pull(until)) {
            // A silence cut short by the limit was not a full QUIET_LINE, so it does not count as
            // quiet.
            quiet = until < limit;
            break;
        }
        if (Clock::now() >= limit)
            break;
    }
    for (const auto& frame : frames_)
        note_skipped(frame);
    frames_.clear();
    decoder_.reset();
    return quiet;
}

void CommandLink::watch_for(rom::Op op) {
    watched_ = op;
    late_.reset();
}

// Keeps only the first answer to the watched request, and whether the byte after its header is 0.
// The size test guards that index.
void CommandLink::note_skipped(const std::vector<std::uint8_t>& frame) {
    if (!watched_ || late_ || !answers(frame, *watched_) || frame.size() <= rom::HEADER_SIZE)
        return;
    late_ = frame[rom::HEADER_SIZE] == 0;
}

void CommandLink::discard_input() {
    transport_.discard_input();
    decoder_.reset();
    frames_.clear();
}

// Leaves the frames it completes in the queue, for a later wait to take.
void CommandLink::soak(Deadline deadline) {
    while (pull(deadline)) {
    }
}

std::uint32_t CommandLink::read_reg(std::uint32_t address, Deadline deadline) {
    std::vector<std::uint8_t> data;
    le::put_u32(data, address);
    return execute(rom::Op::read_reg, data, deadline).value;
}

void CommandLink::write_reg(std::uint32_t address, std::uint32_t value, Deadline deadline) {
    std::vector<std::uint8_t> data;
    le::put_u32(data, address);
    le::put_u32(data, value);
    le::put_u32(data, 0xFFFFFFFF);
    le::put_u32(data, 0);
    execute(rom::Op::write_reg, data, deadline);
}

// True means bytes arrived, not that a frame is ready: one read may complete none or several, and
// a partial frame stays in the decoder.
bool CommandLink::pull(Deadline deadline) {
    std::array<std::uint8_t, 4096> buffer;
    const std::size_t got = transport_.read(buffer, deadline);
    if (got == 0)
        return false;
    last_heard_ = Clock::now();
    std::vector<std::vector<std::uint8_t>> completed;
    decoder_.feed(std::span(buffer.data(), got), completed);
    for (auto& frame : completed)
        frames_.push_back(std::move(frame));
    return true;
}

// Queued frames are handed out before the transport is read, even when the deadline has passed.
bool CommandLink::next_frame(std::vector<std::uint8_t>& frame, Deadline deadline) {
    while (frames_.empty()) {
        if (!pull(deadline))
            return false;
    }
    frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
}

}  // namespace flasher
