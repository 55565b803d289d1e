/*
 * Passes calls on to the wrapped transport and notes them in the run's trace. Bytes go through one
 * SLIP decoder per direction, kept between calls because a frame may span several. Chip text
 * outside frames gathers in text_ until an END byte, an empty read, enough length, a close or a
 * discard writes it out.
 */
#include "flasher/trace/tracing_transport.h"

#include <algorithm>

#include "flasher/include/flasher.h"
#include "flasher/trace/frame_text.h"

namespace flasher::trace {
namespace {

// However long the text before a frame grows, it goes into the trace in lines of about this much.
constexpr std::size_t TEXT_LINE = 1024;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view on_off(bool asserted) { return asserted ? "on" : "off"; }

std::string lines_note(bool lines) { return lines ? std::string() : " (no modem lines)"; }

}  // namespace

template <typename Call>
auto TracingTransport::guarded(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const Error& error) {
        trace_.note(Way::port, "lost: " + std::string(error.what()));
        throw;
    }
}

void TracingTransport::open(const std::string& port_name, int baud) {
    try {
        // Not run through guarded: its note would end the count of repeated failures that
        // open_failed keeps.
        inner_->open(port_name, baud);
    } catch (const Error& error) {
        trace_.open_failed(port_name, baud, error.what());
        throw;
    }
    port_ = port_name;
    trace_.opened(port_name, baud);
}

void TracingTransport::close() {
    // Held text goes out first, so that it stands ahead of the close line.
    note_text();
    trace_.note(Way::port, "close " + port_);
    guarded([&] { inner_->close(); });
}

void TracingTransport::set_baud(int baud) {
    guarded([&] { inner_->set_baud(baud); });
    trace_.note(Way::port, "baud " + std::to_string(baud));
}

bool TracingTransport::set_dtr(bool asserted) {
    const bool lines = guarded([&] { return inner_->set_dtr(asserted); });
    trace_.note(Way::port, "DTR " + std::string(on_off(asserted)) + lines_note(lines));
    return lines;
}

bool TracingTransport::set_rts(bool asserted) {
    const bool lines = guarded([&] { return inner_->set_rts(asserted); });
    trace_.note(Way::port, "RTS " + std::string(on_off(asserted)) + lines_note(lines));
    return lines;
}

bool TracingTransport::set_dtr_rts(bool dtr, bool rts) {
    const bool lines = guarded([&] { return inner_->set_dtr_rts(dtr, rts); });
    trace_.note(Way::port, "DTR " + std::string(on_off(dtr)) + ", RTS " + std::string(on_off(rts)) + lines_note(lines));
    return lines;
}

void TracingTransport::write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    // Noted before the write, so a frame whose write fails still shows, ahead of the "lost" line.
    note_frames(Way::to_chip, from_host_, bytes);
    guarded([&] { inner_->write(bytes, deadline); });
}

std::size_t TracingTransport::read(std::span<std::uint8_t> buffer, Deadline deadline) {
    const std::size_t got = guarded([&] { return inner_->read(buffer, deadline); });
    // An empty read means the line has paused, so held text is written now; note_frames then
    // returns at once.
    if (got == 0)
        note_text();
    note_frames(Way::from_chip, from_chip_, buffer.first(got));
    return got;
}

// What sat in the port is gone unseen. A frame half read before it can never be finished: the
// flasher's own reader drops it, and the trace shows what it held before doing the same.
void TracingTransport::discard_input() {
    guarded([&] { inner_->discard_input(); });
    note_text();
    frames_.clear();
    // One END byte closes the half-read frame, so that the decoder hands it over to be shown.
    const std::uint8_t end = slip::END;
    from_chip_.feed(std::span(&end, 1), frames_);
    for (const auto& frame : frames_)
        trace_.note(Way::from_chip, "unfinished, dropped: " + answer_text(frame));
    from_chip_.reset();
    trace_.note(Way::port, "input discarded");
}

void TracingTransport::note_frames(Way way, slip::Decoder& decoder, std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    // The decoder's count runs on across calls, so only the rise belongs to these bytes: 2 before
    // and 4 after gives two lines.
    const std::size_t dropped = decoder.dropped_frames();
    frames_.clear();
    decoder.feed(bytes, frames_);
    if (way == Way::to_chip) {
        const std::string stray = decoder.take_stray_text();
        if (!stray.empty())
            trace_.note(way, "text " + text_excerpt(bytes_of(stray)));
    } else {
        text_ += decoder.take_stray_text();
        // An END in these bytes writes the text out before the frame lines below. Without one,
        // 1020 bytes held and 10 more make 1030, past the limit, and go out as one line, which
        // text_excerpt cuts to 120 bytes and a count.
        if (text_.size() >= TEXT_LINE || std::find(bytes.begin(), bytes.end(), slip::END) != bytes.end())
            note_text();
    }
    for (std::size_t i = dropped; i < decoder.dropped_frames(); ++i)
        trace_.note(way, "broken frame dropped (a bad escape, or longer than any frame)");
    for (const auto& frame : frames_)
        trace_.note(way, way == Way::to_chip ? request_text(frame) : answer_text(frame));
}

void TracingTransport::note_text() {
    if (text_.empty())
        return;
    trace_.note(Way::from_chip, "text " + text_excerpt(bytes_of(text_)));
    text_.clear();
}

TransportFactory traced(TransportFactory make, RunTrace& trace) {
    // The factory owns its copy of make but only refers to trace, which must outlive the factory
    // and its transports.
    return [make = std::move(make), &trace] { return std::make_unique<TracingTransport>(make(), trace); };
}

}  // namespace flasher::trace
