#pragma once

#include <functional>
#include <string>

#include "devsim/simulated_rom.h"

namespace devsim {

// Serves `rom` on a new pseudo-terminal reachable as the symbolic link `link_path`, until
// SIGTERM or SIGINT; the link is removed on the way out. A pseudo-terminal has no modem lines, so
// the host opening it stands in for the reset a flasher drives after opening: it brings the chip
// into its loader unless it is there already. When the chip's link goes away (a pulled cable)
// the pseudo-terminal is closed under the host and the link removed; when it comes back, a new
// pseudo-terminal appears at the same path. Throws std::runtime_error if it cannot start.
void serve_on_pty(SimulatedRom& rom, const std::string& link_path, const std::function<void()>& on_ready,
                  const std::function<void()>& on_image_written);

}  // namespace devsim
