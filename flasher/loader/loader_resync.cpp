#include <algorithm>

#include "flasher/loader/loader.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

// A chip that is still working on a slow request takes no SYNC until it is done, and then answers
// every one it was sent: asking less often the longer it stays silent keeps that pile small.
constexpr auto FIRST_SYNC_WAIT = 100ms;
constexpr auto LONGEST_SYNC_WAIT = 1000ms;
constexpr auto SYNC_WRITE_TIMEOUT = 1000ms;

}  // namespace

Resync Loader::resync(std::optional<rom::Op> pending, std::chrono::milliseconds patience) {
    static const std::vector<std::uint8_t> payload = rom::sync_payload();
    const auto started = Clock::now();
    const Deadline limit = started + patience;
    if (pending)
        link_.watch_for(*pending);
    // A line that chatters on past the limit is no reason not to try a SYNC.
    link_.settle(limit);
    bool answered = false;
    for (auto wait = FIRST_SYNC_WAIT; !answered && Clock::now() < limit; wait = std::min(wait * 2, LONGEST_SYNC_WAIT)) {
        link_.send(rom::Op::sync, payload, 0, deadline_after(SYNC_WRITE_TIMEOUT));
        try {
            link_.await_reply(rom::Op::sync, std::min(limit, Clock::now() + wait));
            answered = true;
        } catch (const RomRefused&) {
            answered = true;  // a SYNC it could not read, but a chip that listens and answers
        } catch (const NoReply&) {
        }
    }
    const auto took = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started); };
    if (!answered)
        throw ChipSilent("the chip answered no SYNC for " + seconds_text(took()));
    // Every SYNC sent while the chip was busy is answered now, several times over: none of those
    // answers is a mismatch, only something to let pass.
    link_.settle(Clock::now() + patience);
    Resync outcome;
    if (pending)
        outcome.late_answer = link_.late_answer();
    link_.stop_watching();
    outcome.restarted = restarted();
    outcome.took = took();
    return outcome;
}

bool Loader::restarted() {
    const std::string seen = link_.take_stray_text();
    return seen.find("rst:0x") != std::string::npos || seen.find("waiting for download") != std::string::npos;
}

}  // namespace flasher
