#pragma once

#include <chrono>
#include <span>

#include "flasher/transport/transport.h"

namespace flasher {

// How one try at starting the chip's serial loader drives the modem lines. Boards differ in how
// long EN takes to rise (the capacitor on it), so a short and a long hold of the boot pin are
// tried in turn, with both ways of driving the lines.
struct LoaderReset {
    bool tight;  // both lines in one step, where the port can do that
    std::chrono::milliseconds delay;
};

// The tries in the order a connect makes them, starting again from the first after the last.
std::span<const LoaderReset> loader_reset_plan();

// Resets the chip with its boot pin held, so it starts its serial loader. Returns false where the
// link has no modem lines; the chip is then as it was.
bool enter_loader(Transport& transport, const LoaderReset& how);

// Pulses EN with the boot pin released, so the chip starts its firmware; false where the link has
// no modem lines.
bool reset_target(Transport& transport);

}  // namespace flasher
