#pragma once

#include <memory>
#include <string>

#include "transport.h"

class QSerialPort;

namespace flasher {

// A real serial port through QSerialPort, driven with blocking waits on the calling thread, so it
// needs no event loop: it works on a worker thread that never runs exec(). 8N1, no flow control.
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
    [[noreturn]] void fail(const std::string& what);
    QSerialPort& port();

    std::unique_ptr<QSerialPort> port_;  // made in open(), so it belongs to the thread that uses it
};

// How each platform drives the modem lines (serial_lines_posix.cpp, serial_lines_windows.cpp).
bool platform_set_rts(QSerialPort& port, bool asserted);
bool platform_set_lines(QSerialPort& port, bool dtr, bool rts);

}  // namespace flasher
