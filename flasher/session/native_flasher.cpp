#include "flasher/session/native_flasher.h"

#include <optional>

#include "flasher/job/arguments.h"
#include "flasher/report/report.h"
#include "flasher/trace/run_trace.h"
#include "flasher/trace/trace_file.h"
#include "flasher/trace/tracing_transport.h"

namespace flasher {
namespace {

// The trace of one run, where one is asked for: to the file the words name, to the sink the
// caller gives, or to both. Without either, the run's transports are the factory's own.
class RunTracing {
public:
    RunTracing(const Job& job, const std::vector<std::string>& words, TraceSink* given, const TransportFactory& make) {
        // Before the port is touched: an unwritable file is the command line's mistake.
        if (!job.trace.empty())
            file_.emplace(job.trace);
        std::vector<TraceSink*> sinks;
        if (given)
            sinks.push_back(given);
        if (file_)
            sinks.push_back(&*file_);
        if (sinks.empty())
            return;
        trace_.emplace(std::move(sinks), words);
        traced_ = trace::traced(make, *trace_);
    }

    const TransportFactory* factory() const { return traced_ ? &traced_ : nullptr; }

    // Written out before the report's last line, so a failing run leaves its whole trace behind.
    void ended(const std::string& how, Report& report) {
        if (trace_)
            trace_->ended(how);
        if (file_ && !file_->failure().empty())
            report.trace_not_written(file_->path(), file_->failure());
    }

private:
    std::optional<trace::TraceFile> file_;
    std::optional<trace::RunTrace> trace_;
    TransportFactory traced_;
};

}  // namespace

NativeFlasher::NativeFlasher(TransportFactory make_transport) : NativeFlasher(std::move(make_transport), SessionSettings{}) {}

NativeFlasher::NativeFlasher(TransportFactory make_transport, ConnectSettings connect, WriteSettings write)
    : NativeFlasher(std::move(make_transport), SessionSettings{connect, write, {}}) {}

NativeFlasher::NativeFlasher(TransportFactory make_transport, SessionSettings settings)
    : make_transport_(std::move(make_transport)), settings_(std::move(settings)) {}

int NativeFlasher::run(const std::vector<std::string>& args, const ReportWriter& writer, TraceSink* trace) {
    const Job job = parse_arguments(args);
    RunTracing tracing(job, args, trace, make_transport_);
    Report report(writer);
    const TransportFactory* traced = tracing.factory();
    Session session(job, report, traced ? *traced : make_transport_, settings_);
    try {
        session.run();
        session.close();
        tracing.ended("done", report);
        return 0;
    } catch (const Error& error) {
        session.close();
        tracing.ended(std::string("failed: ") + error.what(), report);
        throw Error(error.kind(), report.failed(session.activity, session.subject, session.port, error, session.outside_unchecked()));
    } catch (const std::exception& error) {
        session.close();
        tracing.ended(std::string("failed: ") + error.what(), report);
        const Error wrapped(ErrorKind::protocol, error.what());
        throw Error(ErrorKind::protocol,
                    report.failed(session.activity, session.subject, session.port, wrapped, session.outside_unchecked()));
    }
}

}  // namespace flasher
