#pragma once

#include <memory>
#include <vector>

#include "device/ports.h"
#include "devsim/simulated_rom.h"
#include "window/app_services.h"

namespace demo {

// The simulated device's port name, as the window hands it to the flasher.
inline constexpr char DEVICE_PORT[] = "devsim";
// A port with nothing of ours behind it, as most PCs have one.
inline constexpr char OTHER_PORT[] = "COM1";

// The ports the demo's PC has, in the order a system would list them: the ordinary port first, so
// the window's sorting of the device's adapter to the top is seen at work.
class DemoPorts : public PortEnumerator {
public:
    std::vector<PortInfo> enumerate() const override;
};

// The pace of a real cable and chip: the line carries 10 bits a byte at its baud, the ROM answers
// after about a millisecond, and erasing takes as long as on the device's flash. A full update of
// the sample firmware then runs for well under a minute, slow enough to watch.
devsim::Faults realistic_timing();

// The device as the demo shows it: erased flash, in normal mode until the flasher resets it.
std::shared_ptr<devsim::SimulatedRom> make_device();

// Our flasher, wired in-process to `device` on DEVICE_PORT; on OTHER_PORT it finds a port that
// never answers, as a wrong choice on a real PC would. Every update shares the one `device`, so a
// second update finds what the first one wrote.
FlasherFactory make_flasher_factory(std::shared_ptr<devsim::SimulatedRom> device);

// The real program's services, with the demo's ports and flasher in place of the PC's.
AppServices demo_services(std::shared_ptr<devsim::SimulatedRom> device);

}  // namespace demo
