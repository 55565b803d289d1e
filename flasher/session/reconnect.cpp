#include <thread>

#include "lost_link.h"
#include "phrases.h"
#include "session.h"

namespace flasher {

// Reconnects until a connection holds, as long as the run has reconnections left; a link lost
// again while connecting counts as one more.
void Session::recover(const Error& lost) {
    const Activity lost_while = activity;
    const std::string lost_on = subject;
    Error last = lost;
    for (;;) {
        if (reconnects_ >= settings_.reconnect.most)
            throw last;
        try {
            reconnect(last);
            return;
        } catch (const PortGone& gone) {
            // As a run without waiting would have ended, with the wait added to the reason.
            activity = lost_while;
            subject = lost_on;
            throw Error(ErrorKind::connection, std::string(last.what()) + ", and " + gone.what());
        } catch (const Error& error) {
            if (!link_lost(error))
                throw;
            last = error;
        }
    }
}

void Session::reconnect(const Error& lost) {
    ++reconnects_;
    ++trouble_.reconnects;
    report_.link_lost(port, lost.what(), settings_.reconnect.wait);
    close_port();
    activity = Activity::reconnecting;
    subject.clear();
    const std::string lost_port = port;
    transport_ = wait_for_port();
    report_.port_back(port, lost_port);
    open_and_connect(port);
    prepare_flash();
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
            throw PortGone(!held.empty() ? held : "the port did not come back within " + seconds_text(settings_.reconnect.wait));
        std::this_thread::sleep_for(std::min(settings_.reconnect.poll, time_left(deadline)));
    }
}

}  // namespace flasher
