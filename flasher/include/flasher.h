#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/include/trace_sink.h"

namespace flasher {

// Receives the flasher's report, chunk by chunk, in the order it is written. The report is
// UTF-8 text; a chunk may end in the middle of a line.
using ReportWriter = std::function<void(std::string_view chunk)>;

// What went wrong, for the two audiences: the command-line tool maps usage to exit status 2,
// everything else to 1; the report line carries the words a user can act on.
// `refused` is a write the chip's security, an image's header or a damaged image rules out; the run
// stops before anything is erased, and trying again changes nothing. The exceptions are locks or an
// identity the chip's answers did not settle: answers damaged on the cable, which a retry may read.
enum class ErrorKind { usage, connection, protocol, device, file, refused };

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// One flasher run: the argument words as they would follow the program name on a command line.
// Returns the exit status (0 is success) or throws Error. `trace`, where given, receives the run's
// frames and port events as they happen, and is flushed before the run returns or throws.
class Flasher {
public:
    virtual ~Flasher() = default;
    virtual int run(const std::vector<std::string>& args, const ReportWriter& report, TraceSink* trace) = 0;
    int run(const std::vector<std::string>& args, const ReportWriter& report) { return run(args, report, nullptr); }
};

}  // namespace flasher
