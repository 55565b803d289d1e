#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "device/driver_installer.h"
#include "device/ports.h"
#include "flasher/include/flasher.h"
#include "window/message_boxes.h"

// Makes the flasher for one update; called on that update's worker thread, which then owns it.
using FlasherFactory = std::function<std::unique_ptr<flasher::Flasher>()>;

// Everything the window needs from outside itself. The program passes the real ones; tests and the
// demo swap in their own without the window knowing.
struct AppServices {
    std::shared_ptr<const PortEnumerator> ports;
    std::shared_ptr<MessageBoxes> boxes;
    std::shared_ptr<DriverInstaller> driver_installer;
    FlasherFactory make_flasher;
    std::function<QString()> app_directory;
    // Asked to hold off sleep while an update writes (true) and to let go once it ends (false).
    std::function<void(bool on)> keep_awake;
    // Where a failed update leaves the trace of its runs; without one, it leaves none.
    std::function<QString()> trace_folder;
};

// The PC's serial ports, modal Qt boxes, the installer packaged in the executable started through
// the shell's elevated launch, the executable's folder, the system's sleep control and the user's
// temporary folder, with the given flasher.
AppServices standard_services(FlasherFactory make_flasher);
