#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/include/trace_sink.h"
#include "flasher/report/report.h"
#include "flasher/trace/run_trace.h"
#include "flasher/trace/trace_file.h"
#include "flasher/transport/transport.h"

namespace flasher::trace {

// The trace of one run, the update's or the probe's, where one is asked for: to the file named
// with --trace, to the sink the caller gives, or to both. Without either, the run's transports are
// the factory's own.
class RunTracing {
public:
    // Before the port is touched: a file that cannot be written is the command line's mistake, and
    // throws Error(usage).
    RunTracing(const std::string& path, const std::vector<std::string>& words, TraceSink* given, const TransportFactory& make);

    // The factory whose transports write the trace; null when nothing is traced.
    const TransportFactory* factory() const { return traced_ ? &traced_ : nullptr; }

    // Called once the port is closed and before the report's last line, so that a run that failed
    // leaves its whole trace behind; the report says so when the file stopped taking lines on the way.
    void ended(std::string_view how, Report& report);

private:
    std::optional<TraceFile> file_;
    std::optional<RunTrace> trace_;
    TransportFactory traced_;
};

}  // namespace flasher::trace
