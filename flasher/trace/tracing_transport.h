#pragma once

#include <memory>
#include <string>

#include "flasher/protocol/slip.h"
#include "flasher/trace/run_trace.h"
#include "flasher/transport/transport.h"

namespace flasher::trace {

// A transport that hands every call to the one it wraps and writes what passed to the run's trace:
// each frame both ways, decoded by SLIP decoders of its own, the bytes outside any frame, and the
// port's events. The layers above see the link exactly as they would without it.
class TracingTransport : public Transport {
public:
    TracingTransport(std::unique_ptr<Transport> inner, RunTrace& trace) : inner_(std::move(inner)), trace_(trace) {}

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
    // Runs one call of the inner transport; a failure is the link's loss, traced before it goes on.
    template <typename Call>
    auto guarded(Call call) -> decltype(call());
    void note_frames(Way way, slip::Decoder& decoder, std::span<const std::uint8_t> bytes);
    void note_text();

    std::unique_ptr<Transport> inner_;
    RunTrace& trace_;
    std::string port_;
    slip::Decoder from_host_;
    slip::Decoder from_chip_;
    std::vector<std::vector<std::uint8_t>> frames_;
    // The chip's text before its first frame, which comes a few bytes a read: one line for all of
    // it, once a frame starts, the line pauses or the input is thrown away.
    std::string text_;
};

// Wraps every transport `make` makes, so the run's reconnects are traced too.
TransportFactory traced(TransportFactory make, RunTrace& trace);

}  // namespace flasher::trace
