#include "flasher/include/phrases.h"
#include "flasher/session/lost_link.h"
#include "flasher/session/session.h"

namespace flasher {
namespace {

// A port that takes a request to forget its input is still there, whatever the chip behind it does.
bool still_there(Transport* transport) {
    if (!transport)
        return false;
    try {
        transport->discard_input();
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

// Recovers by the cheapest step that is safe: back in step with the chip while its port is there,
// a reset when the chip answers nothing, a wait for the port when it went away. A step that fails
// leads to the next, as long as the budget allows; the run ends naming what happened.
void Session::recover(const Error& lost) {
    if (dynamic_cast<const Resynced*>(&lost))
        return;
    const Activity lost_while = activity;
    const std::string lost_on = subject;
    const auto failing = [&](ErrorKind kind, const std::string& why) {
        activity = lost_while;
        subject = lost_on;
        return Error(kind, why);
    };
    std::string why = lost.what();
    Lost what = what_was_lost(lost);
    for (;;) {
        if (const auto stop = budget_.refuse(in_place()))
            throw failing(ErrorKind::protocol, why + "; " + std::string(NO_PROGRESS_PHRASE) + ": " + *stop);
        const auto started = Clock::now();
        try {
            if (what == Lost::answer)
                resync_after({}, why, std::nullopt, std::chrono::milliseconds(0));
            else if (what == Lost::chip)
                restart_chip(why);
            else
                reconnect(why);
            budget_.spend(Clock::now() - started);
            return;
        } catch (const PortGone& gone) {
            // As a run without waiting would have ended, with the wait added to the reason.
            throw failing(ErrorKind::connection, why + ", and " + gone.what());
        } catch (const Error& error) {
            budget_.spend(Clock::now() - started);
            if (!link_lost(error))
                throw;
            if (what == Lost::chip && still_there(connection_.transport()))
                throw failing(ErrorKind::connection, std::string(CHIP_SILENT_PHRASE) + " (" + why + "; after a reset, " +
                                                         error.what() + ")");
            why = error.what();
            what = what_was_lost(error);
        }
    }
}

// A port that opened and went away before the chip was reached (the cable pulled, or knocked, as the
// run began) is waited for as during a write, and the chip reached on it as the run's chip. A port
// that never opened, and a chip that does not answer on a port that stays, end the run at once.
const chip::ChipInfo& Session::reach_first() {
    try {
        return connection_.reach(port);
    } catch (const Error& error) {
        if (!connection_.port_opened() || !link_lost(error) || what_was_lost(error) != Lost::port ||
            still_there(connection_.transport()))
            throw;
        try {
            reconnect(error.what());
        } catch (const PortGone& gone) {
            throw Error(ErrorKind::connection, std::string(error.what()) + ", and " + gone.what());
        }
        return connection_.chip();
    }
}

void Session::reconnect(const std::string& why) {
    report_.link_lost(port, why, settings_.reconnect.wait);
    close_port();
    activity = Activity::reconnecting;
    subject.clear();
    const std::string lost_port = port;
    PortBack back = connection_.wait_for_port(job_.port, settings_.reconnect);
    port = back.name;
    report_.port_back(port, lost_port);
    connection_.reach_again(port, std::move(back.transport));
}

// The chip answers nothing though its port stayed: it may have restarted into its firmware or
// hung, and a reset through the modem lines brings it back into its loader where the lines allow.
void Session::restart_chip(const std::string& why) {
    report_.chip_silent(port, why);
    close_port();
    activity = Activity::reconnecting;
    subject.clear();
    connection_.reach_again(port);
}

}  // namespace flasher
