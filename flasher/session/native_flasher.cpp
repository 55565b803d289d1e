/*
 * Runs one flashing job from its argument list: the arguments become a Job, tracing may wrap the
 * transport factory, and a Session does the work. Success returns 0; an exception from the session
 * leaves as an Error whose text is the report's failure line.
 */
#include "flasher/session/native_flasher.h"

#include "flasher/job/arguments.h"
#include "flasher/report/report.h"
#include "flasher/trace/run_tracing.h"

namespace flasher {

NativeFlasher::NativeFlasher(TransportFactory make_transport) : NativeFlasher(std::move(make_transport), SessionSettings{}) {}

NativeFlasher::NativeFlasher(TransportFactory make_transport, ConnectSettings connect, WriteSettings write)
    : NativeFlasher(std::move(make_transport), SessionSettings{connect, write, {}, {}}) {}

NativeFlasher::NativeFlasher(TransportFactory make_transport, SessionSettings settings)
    : make_transport_(std::move(make_transport)), settings_(std::move(settings)) {}

int NativeFlasher::run(const std::vector<std::string>& args, const ReportWriter& writer, TraceSink* trace) {
    // Outside the try block, so an error in the arguments reaches the caller as thrown, without a
    // failure line.
    const Job job = parse_arguments(args);
    trace::RunTracing tracing(job.trace, args, trace, make_transport_);
    Report report(writer);
    const TransportFactory* traced = tracing.factory();
    Session session(job, report, traced ? *traced : make_transport_, settings_);
    try {
        session.run();
        session.close();
        tracing.ended("done", report);
        return 0;
    } catch (const Error& error) {
        // The session closes and the trace ends before failed() writes its line, as ended() is
        // given the report too.
        session.close();
        tracing.ended(std::string("failed: ") + error.what(), report);
        // Keeps the kind but not the derived type: a NoReply leaves as a plain Error.
        throw Error(error.kind(), report.failed(session.activity, session.subject, session.port, error, session.unchecked()));
    } catch (const std::exception& error) {
        session.close();
        tracing.ended(std::string("failed: ") + error.what(), report);
        const Error wrapped(ErrorKind::protocol, error.what());
        throw Error(ErrorKind::protocol,
                    report.failed(session.activity, session.subject, session.port, wrapped, session.unchecked()));
    }
}

}  // namespace flasher
