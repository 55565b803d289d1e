#include "flasher/trace/run_trace.h"

#include <chrono>

#include "flasher/text/text_format.h"

namespace flasher::trace {
namespace {

std::string_view mark(Way way) {
    switch (way) {
    case Way::to_chip: return "->";
    case Way::from_chip: return "<-";
    case Way::port: return "**";
    case Way::run: return "==";
    }
    return "??";
}

// The words as a command line would read them, a word with a space in it quoted.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty())
            out += ' ';
        const bool quote = word.empty() || word.find(' ') != std::string::npos;
        out += quote ? '"' + word + '"' : word;
    }
    return out;
}

}  // namespace

RunTrace::RunTrace(std::vector<TraceSink*> sinks, const std::vector<std::string>& words)
    : sinks_(std::move(sinks)), words_(joined(words)) {}

void RunTrace::begin() {
    begun_ = true;
    for (TraceSink* sink : sinks_) {
        sink->line("# run: " + words_);
        sink->line("# ms since the run started; -> host to chip, <- chip to host, ** the port (DTR and RTS on: "
                   "asserted, the pin pulled low), == the run");
    }
}

void RunTrace::note(Way way, std::string_view text) {
    if (!begun_)
        begin();
    tell_repeats();
    put(way, text, Clock::now());
}

void RunTrace::put(Way way, std::string_view text, Clock::time_point at) {
    const std::chrono::duration<double, std::milli> since = at - start_;
    line_ = format("%10.3f ", since.count());
    line_ += mark(way);
    line_ += ' ';
    line_ += text;
    for (TraceSink* sink : sinks_)
        sink->line(line_);
}

void RunTrace::opened(const std::string& name, int baud) {
    note(Way::port, std::string(opens_++ == 0 ? "open " : "reopen ") + name + " at " + std::to_string(baud) + " baud");
}

// A run waiting for its port tries it a few times a second for half a minute: the first failure
// of a kind is traced, and then how often and until when it failed the same way.
void RunTrace::open_failed(const std::string& name, int baud, const std::string& why) {
    const std::string text = "open " + name + " at " + std::to_string(baud) + " baud failed: " + why;
    if (begun_ && text == failed_open_) {
        ++repeats_;
        last_repeat_ = Clock::now();
        return;
    }
    note(Way::port, text);
    failed_open_ = text;
}

void RunTrace::tell_repeats() {
    if (repeats_ > 0)
        put(Way::port, "(the same " + std::to_string(repeats_) + " more times, the last at this line's time)", last_repeat_);
    repeats_ = 0;
    failed_open_.clear();
}

void RunTrace::ended(std::string_view how) {
    if (begun_)
        note(Way::run, "end: " + std::string(how));
    for (TraceSink* sink : sinks_)
        sink->flush();
}

}  // namespace flasher::trace
