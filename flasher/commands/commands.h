#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flasher/include/flasher.h"
#include "flasher/protocol/protocol.h"
#include "flasher/protocol/requests.h"
#include "flasher/protocol/slip.h"
#include "flasher/transport/deadline.h"
#include "flasher/transport/transport.h"

namespace flasher {

// The chip said nothing that answers the request before the deadline.
class NoReply : public Error {
public:
    explicit NoReply(const std::string& message) : Error(ErrorKind::protocol, message) {}
};

// What came back cannot be the answer as the chip sent it: a frame broken on the line, a status no
// ROM sends, a failure without an error code or a success with one, a digest that is not hex. As
// good as no answer.
class DamagedAnswer : public NoReply {
public:
    using NoReply::NoReply;
};

// The chip answered with a failure status.
class RomRefused : public Error {
public:
    RomRefused(rom::Op op, std::uint8_t code);
    rom::Op op() const noexcept { return op_; }
    std::uint8_t code() const noexcept { return code_; }

private:
    rom::Op op_;
    std::uint8_t code_;
};

struct Reply {
    std::uint32_t value = 0;            // the header's value field (READ_REG puts the register here)
    std::vector<std::uint8_t> payload;  // the data field without its status bytes
};

// For replies whose payload length is not fixed: everything before the ROM's 4 status bytes.
inline constexpr std::size_t VARIABLE_PAYLOAD = std::numeric_limits<std::size_t>::max();

// How many times in all a request safe to repeat (rom::REQUESTS) is asked while its answer is
// missing or damaged.
inline constexpr int REQUEST_ATTEMPTS = 3;

// A request asked again; `attempt` counts from 2, `why` says what became of the answer before.
struct RequestRepeat {
    rom::Op op;
    int attempt;
    int attempts;
    std::string why;
};
using RepeatFn = std::function<void(const RequestRepeat&)>;

// How long the line must stay silent to count as quiet: a reply never pauses this long inside
// itself, and a frame the chip has finished with does not start that late.
inline constexpr std::chrono::milliseconds QUIET_LINE{100};

std::vector<std::uint8_t> build_request(rom::Op op, std::span<const std::uint8_t> data, std::uint32_t checksum = 0);
std::string rom_error_text(std::uint8_t code);

// Requests and their answers over one transport: the only code that knows the packet layout.
class CommandLink {
public:
    explicit CommandLink(Transport& transport) : transport_(transport) {}

    // Sends the request and returns the matching answer, its status checked. `payload_size` is
    // where the status bytes start in the answer's data field. Throws NoReply or RomRefused. A
    // request that is safe to repeat is asked again, each time with as long as the first, once
    // the line has gone quiet.
    Reply execute(rom::Op op, std::span<const std::uint8_t> data, Deadline deadline, std::size_t payload_size = 0,
                  std::uint32_t checksum = 0);

    void send(rom::Op op, std::span<const std::uint8_t> data, std::uint32_t checksum, Deadline deadline);
    // Frames that answer something else are skipped until the deadline. For a request the chip
    // answers within milliseconds, a broken frame followed by a quiet line means the answer was
    // damaged, and silence is asked about with a SYNC: the chip answers in order, so a SYNC
    // answered first means the answer was lost. Either way the wait ends long before the deadline.
    Reply await_reply(rom::Op op, Deadline deadline, std::size_t payload_size = 0);
    // Swallows up to `most` further answers to `op` that arrive before the deadline.
    std::size_t drain(rom::Op op, std::size_t most, Deadline deadline);

    // Forgets everything received so far: bytes waiting in the port and half-read frames.
    void discard_input();
    // Reads whatever arrives before the deadline, keeping complete frames for later requests.
    void soak(Deadline deadline);
    // Reads and forgets whatever arrives until the line has been quiet for QUIET_LINE; false when
    // it was still talking at `limit`.
    bool settle(Deadline limit);
    std::string take_stray_text() { return decoder_.take_stray_text(); }

    // From now on, an answer to `op` that turns up among the frames skipped or forgotten is kept:
    // true for a success, false for a refusal. For a request whose answer went missing.
    void watch_for(rom::Op op);
    void stop_watching() { watched_.reset(); }
    std::optional<bool> late_answer() const { return late_; }

    std::uint32_t read_reg(std::uint32_t address, Deadline deadline);
    void write_reg(std::uint32_t address, std::uint32_t value, Deadline deadline);

    void on_repeat(RepeatFn fn) { on_repeat_ = std::move(fn); }

private:
    // One read from the port into the frame queue; false once the deadline has passed.
    bool pull(Deadline deadline);
    bool next_frame(std::vector<std::uint8_t>& frame, Deadline deadline);
    Reply ask(rom::Op op, std::span<const std::uint8_t> data, Deadline deadline, std::size_t payload_size);
    void note_skipped(const std::vector<std::uint8_t>& frame);

    Transport& transport_;
    slip::Decoder decoder_;
    std::deque<std::vector<std::uint8_t>> frames_;
    Clock::time_point last_heard_{};
    RepeatFn on_repeat_;
    std::optional<rom::Op> watched_;
    std::optional<bool> late_;
};

}  // namespace flasher
