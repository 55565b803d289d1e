#pragma once

#include <memory>
#include <string>

#include "flasher/transport/transport.h"

namespace flasher {

// A real serial port, driven with blocking calls bounded by each deadline on the calling thread,
// so it needs no event loop: it works on a worker thread that never runs exec(). 8N1, no flow
// control, both modem lines released at open. QSerialPort on Linux (serial_transport_posix.cpp),
// the Win32 communications API on Windows (serial_transport_windows.cpp).
class SerialTransport : public Transport {
public:
    SerialTransport();
    ~SerialTransport() override;

    void open(const std::string& port_name, int baud) override;
    void close() override;
    void set_baud(int baud) override;
    bool set_dtr(bool asserted) override;
    bool set_rts(bool asserted) override;
    bool set_dtr_rts(bool dtr, bool rts) override;
    void write(std::span<const std::uint8_t> bytes, Deadline deadline) override;
    std::size_t read(std::span<std::uint8_t> buffer, Deadline deadline) override;
    void discard_input() override;

private:
    struct Port;
    Port& port();

    std::unique_ptr<Port> port_;  // made in open(), so it belongs to the thread that uses it
};

}  // namespace flasher
