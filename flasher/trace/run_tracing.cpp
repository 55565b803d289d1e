/*
 * Sets up a run's trace from a file, a caller's sink or both, and at its end reports a file that
 * failed.
 */
#include "flasher/trace/run_tracing.h"

#include "flasher/trace/tracing_transport.h"

namespace flasher::trace {

RunTracing::RunTracing(const std::string& path, const std::vector<std::string>& words, TraceSink* given,
                       const TransportFactory& make) {
    if (!path.empty())
        file_.emplace(path);
    std::vector<TraceSink*> sinks;
    if (given)
        sinks.push_back(given);
    if (file_)
        sinks.push_back(&*file_);
    if (sinks.empty())
        return;
    trace_.emplace(std::move(sinks), words);
    traced_ = traced(make, *trace_);
}

void RunTracing::ended(std::string_view how, Report& report) {
    // Goes first because it flushes the sinks, and the file's last buffered lines may fail only
    // then.
    if (trace_)
        trace_->ended(how);
    if (file_ && !file_->failure().empty())
        report.trace_not_written(file_->path(), file_->failure());
}

}  // namespace flasher::trace
