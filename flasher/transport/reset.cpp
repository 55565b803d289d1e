/*
 * Restarts the chip by timed DTR and RTS changes on a Transport, into its loader with one entry of
 * the plan or into its firmware with reset_target().
 */
#include "flasher/transport/reset.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

constexpr LoaderReset PLAN[] = {{true, 50ms}, {true, 550ms}, {false, 50ms}, {false, 550ms}};
constexpr auto EN_HOLD = 100ms;

}  // namespace

std::span<const LoaderReset> loader_reset_plan() { return PLAN; }

bool enter_loader(Transport& transport, const LoaderReset& how) {
    // Asserted means the pin is low: RTS holds EN (reset), DTR holds GPIO9 (boot from the loader).
    bool lines = true;
    if (how.tight) {
        lines = transport.set_dtr_rts(false, false);
        // The call stands before && so that it is made even when an earlier one failed.
        lines = transport.set_dtr_rts(true, true) && lines;
        lines = transport.set_dtr_rts(false, true) && lines;
        pause_for(EN_HOLD);
        transport.set_dtr_rts(true, false);
        pause_for(how.delay);
        transport.set_dtr_rts(false, false);
        transport.set_dtr(false);
    } else {
        lines = transport.set_dtr(false);
        lines = transport.set_rts(true) && lines;
        pause_for(EN_HOLD);
        // GPIO9 must be low before EN is let go, because the chip reads it as it leaves reset.
        transport.set_dtr(true);
        transport.set_rts(false);
        pause_for(how.delay);
        transport.set_dtr(false);
    }
    // Only the calls up to the EN hold count here; a later failure goes unreported.
    return lines;
}

bool reset_target(Transport& transport) {
    bool lines = transport.set_dtr(false);
    lines = transport.set_rts(true) && lines;
    pause_for(EN_HOLD);
    transport.set_rts(false);
    return lines;
}

}  // namespace flasher
