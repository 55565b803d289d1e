#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flasher/include/trace_sink.h"
#include "flasher/transport/deadline.h"

namespace flasher::trace {

// Which way a line of the trace went: a frame from the host, one from the chip, the port itself,
// or the run as a whole.
enum class Way { to_chip, from_chip, port, run };

// The trace of one run: where its lines go and when the run started. Every transport the run makes,
// at its start and at each reconnect, writes through the one RunTrace, so all its times count from
// one start and the port's reopenings are told apart from its first opening. Nothing is written until
// the run touches the port: a run refused before that has nothing to show.
class RunTrace {
public:
    RunTrace(std::vector<TraceSink*> sinks, const std::vector<std::string>& words);

    void note(Way way, std::string_view text);
    // The first opening of the run is the port's opening; every later one (after the port was lost,
    // or to restart a chip gone silent) its reopening.
    void opened(const std::string& name, int baud);
    // An opening that failed; failing the same way again and again is one line and a count.
    void open_failed(const std::string& name, int baud, const std::string& why);
    // How the run ended, as its last line, then every sink flushed.
    void ended(std::string_view how);

private:
    void begin();
    void put(Way way, std::string_view text, Clock::time_point at);
    void tell_repeats();

    std::vector<TraceSink*> sinks_;
    std::string words_;
    Clock::time_point start_ = Clock::now();
    bool begun_ = false;
    int opens_ = 0;
    std::string failed_open_;  // the last failed opening, while nothing else has happened since
    int repeats_ = 0;
    Clock::time_point last_repeat_;
    std::string line_;
};

}  // namespace flasher::trace
