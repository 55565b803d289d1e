#include "flasher/connection/chip_connection.h"
#include "flasher/include/phrases.h"
#include "flasher/text/text_format.h"

namespace flasher {

// A port that is there but refuses to open counts as not back yet: the system may still be setting
// it up. One that another program still holds when the wait is over did come back, and the run
// ends saying who has it, so the technician closes that program rather than looking for the cable.
PortBack ChipConnection::wait_for_port(const std::string& asked, const PortWait& wait) {
    const Deadline deadline = deadline_after(wait.wait);
    std::string held;  // the last try's refusal, when it said another program has the port
    for (;;) {
        const std::optional<std::string> name = wait.find_port ? wait.find_port(asked) : std::optional<std::string>(asked);
        held.clear();
        if (name) {
            std::unique_ptr<Transport> transport = make_transport_();
            try {
                transport->open(*name, rom::ROM_BAUD);
                return {std::move(transport), *name};
            } catch (const Error& refused) {
                if (std::string_view(refused.what()).find(IN_USE_PHRASE) != std::string_view::npos)
                    held = *name + " is back, but " + refused.what();
            }
        }
        if (Clock::now() >= deadline)
            throw PortGone(!held.empty() ? held : std::string(PORT_NOT_BACK_PHRASE) + " " + seconds_text(wait.wait));
        pause_for(std::min(wait.poll, time_left(deadline)));
    }
}

}  // namespace flasher
