#include "native_flasher.h"

#include "arguments.h"
#include "report.h"

namespace flasher {

NativeFlasher::NativeFlasher(TransportFactory make_transport) : NativeFlasher(std::move(make_transport), SessionSettings{}) {}

NativeFlasher::NativeFlasher(TransportFactory make_transport, ConnectSettings connect, WriteSettings write)
    : NativeFlasher(std::move(make_transport), SessionSettings{connect, write, {}}) {}

NativeFlasher::NativeFlasher(TransportFactory make_transport, SessionSettings settings)
    : make_transport_(std::move(make_transport)), settings_(std::move(settings)) {}

int NativeFlasher::run(const std::vector<std::string>& args, const ReportWriter& writer) {
    const Job job = parse_arguments(args);
    Report report(writer);
    Session session(job, report, make_transport_, settings_);
    try {
        session.run();
        return 0;
    } catch (const Error& error) {
        throw Error(error.kind(), report.failed(session.activity, session.subject, session.port, error));
    } catch (const std::exception& error) {
        const Error wrapped(ErrorKind::protocol, error.what());
        throw Error(ErrorKind::protocol, report.failed(session.activity, session.subject, session.port, wrapped));
    }
}

}  // namespace flasher
