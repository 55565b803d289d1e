#pragma once

#include <memory>

#include "flasher/include/flasher.h"
#include "flasher/include/serial_flasher.h"
#include "flasher/session/session.h"
#include "flasher/transport/transport.h"

namespace flasher {

// Our flasher for the ESP32-C6 ROM serial loader. Each run parses its words, opens the named port
// through a transport made by `make_transport`, does the command and closes the port again. A run
// with a trace (--trace FILE, or a sink given to it) wraps every transport it makes in one that
// writes each frame and port event to it.
class NativeFlasher : public Flasher {
public:
    explicit NativeFlasher(TransportFactory make_transport);
    NativeFlasher(TransportFactory make_transport, ConnectSettings connect, WriteSettings write = {});
    NativeFlasher(TransportFactory make_transport, SessionSettings settings);
    using Flasher::run;
    int run(const std::vector<std::string>& args, const ReportWriter& report, TraceSink* trace) override;

private:
    TransportFactory make_transport_;
    SessionSettings settings_;
};

}  // namespace flasher
