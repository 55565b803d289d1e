#pragma once

#include <memory>

#include "flasher.h"
#include "compression.h"
#include "loader.h"
#include "transport.h"
#include "write_plan.h"

namespace flasher {

// How a write goes about its images; the defaults are the updater's.
struct WriteSettings {
    Compressor compressor = Compressor::libdeflate_12;
    CompareSettings compare;
};

// Our flasher for the ESP32-C6 ROM serial loader. Each run parses its words, opens the named port
// through a transport made by `make_transport`, does the command and closes the port again.
class NativeFlasher : public Flasher {
public:
    explicit NativeFlasher(TransportFactory make_transport);
    NativeFlasher(TransportFactory make_transport, ConnectSettings connect, WriteSettings write = {});
    int run(const std::vector<std::string>& args, const ReportWriter& report) override;

private:
    TransportFactory make_transport_;
    ConnectSettings connect_;
    WriteSettings write_;
};

// The flasher on real serial ports, used on the calling thread without an event loop.
std::unique_ptr<Flasher> make_serial_flasher();

}  // namespace flasher
