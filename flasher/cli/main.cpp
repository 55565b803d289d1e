#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "flasher/job/arguments.h"
#include "flasher/job/usage.h"
#include "flasher/probe/probe.h"
#include "flasher/session/native_flasher.h"
#include "flasher/transport/serial_transport.h"

// torvanex-flash: the updater's flasher as a command-line tool. The report goes to standard
// output as it is written; status 0 on success, 2 on a usage error, 1 on any other failure.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The words exactly as given: on Windows Qt rebuilds them from the wide command line as
    // UTF-8, so paths in any script survive.
    std::vector<std::string> words;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        words.push_back(arguments[i].toStdString());

    const auto report = [](std::string_view chunk) {
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fflush(stdout);
    };
    try {
        const flasher::Invocation invocation = flasher::parse_command_line(words);
        const flasher::Request request = invocation.request;
        if (request == flasher::Request::help) {
            std::fputs(flasher::usage_text().c_str(), stdout);
            return 0;
        }
        if (request == flasher::Request::version) {
            std::puts("torvanex-flash " TORVANEX_VERSION);
            return 0;
        }
        // The probe measures the chip rather than updating it: not a run the updater makes.
        if (invocation.job.command == flasher::Command::probe)
            return flasher::run_probe(words, report, [] { return std::make_unique<flasher::SerialTransport>(); });
        const auto flasher = flasher::make_serial_flasher();
        return flasher->run(words, report);
    } catch (const flasher::Error& error) {
        std::fprintf(stderr, "torvanex-flash: %s\n", error.what());
        if (error.kind() == flasher::ErrorKind::usage) {
            std::fputs("Run 'torvanex-flash --help' for the options, the commands and an example.\n", stderr);
            return 2;
        }
        return 1;
    }
}
