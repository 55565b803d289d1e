#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "flasher/transport/deadline.h"

namespace flasher {

// A byte link to the chip. Implementations: a real serial port, and the simulated device
// in-process. Used from one thread only; every blocking call is bounded by its deadline.
// Failures that end the link (port refused, port gone) throw flasher::Error(connection).
class Transport {
public:
    virtual ~Transport() = default;

    virtual void open(const std::string& port_name, int baud) = 0;
    virtual void close() = 0;
    virtual void set_baud(int baud) = 0;

    // The modem lines, asserted = true (the pin is pulled low). Returns false where the link has
    // no such lines, e.g. a pseudo-terminal; that is not an error.
    virtual bool set_dtr(bool asserted) = 0;
    virtual bool set_rts(bool asserted) = 0;
    virtual bool set_dtr_rts(bool dtr, bool rts) {
        bool ok = set_dtr(dtr);
        return set_rts(rts) && ok;
    }

    // Writes every byte or throws; a link that cannot take the bytes by the deadline throws.
    virtual void write(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;
    // Returns as soon as at least one byte is there, or 0 once the deadline has passed.
    virtual std::size_t read(std::span<std::uint8_t> buffer, Deadline deadline) = 0;
    virtual void discard_input() = 0;
};

// Closes a port whose state is not known, as a run ends or gives it up: whatever close() says then
// changes nothing for the caller.
inline void close_quietly(Transport& transport) noexcept {
    try {
        transport.close();
    } catch (...) {
    }
}

// Makes the transport for one run; the command line names the port.
using TransportFactory = std::function<std::unique_ptr<Transport>()>;

}  // namespace flasher
