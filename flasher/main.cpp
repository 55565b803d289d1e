#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "native_flasher.h"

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

    const auto flasher = flasher::make_serial_flasher();
    try {
        const int status = flasher->run(words, [](std::string_view chunk) {
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
            std::fflush(stdout);
        });
        return status;
    } catch (const flasher::Error& error) {
        std::fprintf(stderr, "torvanex-flash: %s\n", error.what());
        if (error.kind() == flasher::ErrorKind::usage)
            return 2;
        return 1;
    }
}
