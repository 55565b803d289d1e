/*
 * Brings a chip's serial loader to the point where it answers SYNC, and turns a failure into an
 * error that says why. Loader::connect loops over attempts: an optional reset, a short wait for
 * boot text, then try_sync. Text gathered in failed attempts feeds silence_reason, which words the
 * final error.
 */
#include <cctype>
#include <string_view>

#include "flasher/loader/loader.h"
#include "flasher/transport/reset.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

constexpr int SYNC_TRIES = 5;
constexpr auto SYNC_TIMEOUT = 100ms;
constexpr auto SYNC_PAUSE = 50ms;
constexpr auto BANNER_WAIT = 50ms;
constexpr auto EXTRA_SYNC_WAIT = 100ms;
constexpr std::size_t EXTRA_SYNC_REPLIES = 7;

// The boot mode the ROM printed ("boot:0x..."), if the boot text holds one.
std::string boot_mode(std::string_view boot_text) {
    const std::size_t at = boot_text.find("boot:0x");
    if (at == std::string_view::npos)
        return {};
    // Skips the 7 characters of "boot:0x", so "boot:0x2c (" yields "boot:0x2c"; with no hex digit
    // after the prefix the result is empty.
    std::size_t end = at + 7;
    while (end < boot_text.size() && std::isxdigit(static_cast<unsigned char>(boot_text[end])))
        ++end;
    return end > at + 7 ? std::string(boot_text.substr(at, end - at)) : std::string();
}

// What the boot text says about why the loader did not answer, if it says anything.
std::string silence_reason(const std::string& boot_text, int attempts) {
    const std::string mode = boot_mode(boot_text);
    if (!mode.empty()) {
        if (boot_text.find("waiting for download") == std::string::npos)
            return "the chip started its firmware instead of the serial loader (" + mode + ")";
        return "the chip is in its serial loader but did not answer; the line from the computer to the chip may be broken";
    }
    return "no answer from the chip after " + std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts");
}

}  // namespace

// Failed tries cost up to 150 ms each in reply wait and pause, about 750 ms for all five, plus
// sending. Exceptions other than NoReply and RomRefused reach the caller.
bool Loader::try_sync() {
    static const std::vector<std::uint8_t> payload = rom::sync_payload();
    for (int i = 0; i < SYNC_TRIES; ++i) {
        link_.discard_input();
        try {
            link_.send(rom::Op::sync, payload, 0, deadline_after(1000ms));
            link_.await_reply(rom::Op::sync, deadline_after(SYNC_TIMEOUT));
            // The ROM answers one SYNC several times; take what comes quickly, expect no number.
            link_.drain(rom::Op::sync, EXTRA_SYNC_REPLIES, deadline_after(EXTRA_SYNC_WAIT));
            return true;
        } catch (const NoReply&) {
        } catch (const RomRefused&) {
        }
        pause_for(SYNC_PAUSE);
    }
    return false;
}

ConnectOutcome Loader::connect(bool reset_first, const ConnectSettings& settings) {
    ConnectOutcome outcome;
    bool reset = reset_first;
    const std::span<const LoaderReset> plan = loader_reset_plan();
    std::string boot_text;
    for (int attempt = 0; attempt < settings.attempts; ++attempt) {
        outcome.attempts = attempt + 1;
        link_.discard_input();
        if (reset) {
            // The attempt number wraps round the plan: with two resets, attempts 0, 1, 2 use
            // entries 0, 1, 0.
            if (!enter_loader(transport_, plan[static_cast<std::size_t>(attempt) % plan.size()])) {
                outcome.modem_lines = false;
                // Later attempts skip the reset too, but SYNC is still tried, as the chip may
                // already be in its loader.
                reset = false;
            }
        }
        link_.soak(deadline_after(BANNER_WAIT));
        std::string seen = link_.take_stray_text();
        if (try_sync()) {
            // This start's boot text is no news of a restart later on.
            link_.take_stray_text();
            return outcome;
        }
        seen += link_.take_stray_text();
        // Replaced only by text that holds a boot line, so a later silent attempt does not erase
        // the evidence.
        if (seen.find("boot:") != std::string::npos)
            boot_text = seen;
    }
    throw Error(ErrorKind::connection, silence_reason(boot_text, outcome.attempts));
}

}  // namespace flasher
