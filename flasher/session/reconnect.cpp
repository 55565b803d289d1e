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
            if (what == Lost::chip && still_there(transport_.get()))
                throw failing(ErrorKind::connection, std::string(CHIP_SILENT_PHRASE) + " (" + why + "; after a reset, " +
                                                         error.what() + ")");
            why = error.what();
            what = what_was_lost(error);
        }
    }
}

void Session::reconnect(const std::string& why) {
    ++reconnects_;
    report_.link_lost(port, why, settings_.reconnect.wait);
    close_port();
    activity = Activity::reconnecting;
    subject.clear();
    const std::string lost_port = port;
    transport_ = wait_for_port();
    report_.port_back(port, lost_port);
    open_and_connect(port);
    prepare_flash();
    report_.connected_again();
}

// The chip answers nothing though its port stayed: it may have restarted into its firmware or
// hung, and a reset through the modem lines brings it back into its loader where the lines allow.
void Session::restart_chip(const std::string& why) {
    ++reconnects_;
    report_.chip_silent(port, why);
    close_port();
    activity = Activity::reconnecting;
    subject.clear();
    transport_ = make_transport_();
    transport_->open(port, rom::ROM_BAUD);
    open_and_connect(port);
    prepare_flash();
    report_.connected_again();
}

// Tries the port (or the one the finder names) until it opens or the wait is over. A port that is
// there but refuses to open counts as not back yet: the system may still be setting it up. One that
// another program still holds when the wait is over did come back, and the run ends saying who has
// it, so the technician closes that program rather than looking for the cable.
std::unique_ptr<Transport> Session::wait_for_port() {
    const Deadline deadline = deadline_after(settings_.reconnect.wait);
    std::string held;  // the last try's refusal, when it said another program has the port
    for (;;) {
        const std::optional<std::string> name =
            settings_.reconnect.find_port ? settings_.reconnect.find_port(job_.port) : std::optional<std::string>(job_.port);
        held.clear();
        if (name) {
            std::unique_ptr<Transport> transport = make_transport_();
            try {
                transport->open(*name, rom::ROM_BAUD);
                port = *name;
                return transport;
            } catch (const Error& refused) {
                if (std::string_view(refused.what()).find(IN_USE_PHRASE) != std::string_view::npos)
                    held = *name + " is back, but " + refused.what();
            }
        }
        if (Clock::now() >= deadline)
            throw PortGone(!held.empty() ? held : std::string(PORT_NOT_BACK_PHRASE) + " " + seconds_text(settings_.reconnect.wait));
        pause_for(std::min(settings_.reconnect.poll, time_left(deadline)));
    }
}

}  // namespace flasher
