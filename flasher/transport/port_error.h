#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "flasher/include/phrases.h"

namespace flasher {

// Why a serial port failed, as far as the system's error code tells. The serial transports put one
// of the phrases of phrases.h into their error text, and the updater, which sees only the flasher's
// report, reads the cause back from it; so each phrase is worded once, there.
enum class PortCause {
    in_use,          // another program holds the port (a serial monitor, another updater window)
    no_such_port,    // nothing answers to that name
    driver_refused,  // the adapter's driver turned down the line settings
    gone,            // the adapter left the bus: unplugged, or the PC slept and woke it
    line_error,      // the line garbled or aborted a transfer, twice, with the adapter still there
    other,           // anything else; the text carries the system's own words
};

// The moment of the failure: the same code means different things at different moments. The
// driver answering ERROR_GEN_FAILURE to the line settings has refused them; answering it to a read,
// it has usually lost its device.
enum class PortPhase {
    open,       // CreateFile
    configure,  // the line settings, queue sizes and timeouts
    transfer,   // reads, writes and purges
    status,     // the check between the slices of a long wait
};

// Whether the system's serial map still lists the port at the moment of the failure. Drivers give the
// same codes when they refuse a setting or cancel a transfer as when their adapter has just left the
// bus (ERROR_GEN_FAILURE to the line settings of a CH340 pulled during the open or the baud change,
// a transfer cancelled on the way out); the map tells the two apart.
enum class PortListing {
    listed,    // still listed, or never listed: then its absence says nothing
    unlisted,  // listed when the open began, and no longer
};

struct PortError {
    PortCause cause;
    std::string text;  // for the report, containing the cause's phrase
};

// Platform-neutral, so the table is tested everywhere: `code` is a Win32 error number and
// `system_text` the system's words for it (FormatMessage), which only the text of `other` uses.
PortError classify_port_error(PortPhase phase, std::uint32_t code, PortListing listing,
                              std::string_view system_text = {});

// The report text for a cause found without an error code (the POSIX transport's, or a port that
// left the system's serial map).
std::string port_error_text(PortCause cause);

}  // namespace flasher
