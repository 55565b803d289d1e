#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/progress.h"
#include "flasher/include/flasher.h"

struct FlasherResult {
    bool ok = false;
    std::string out;  // everything the flasher reported, in order and unchanged
};

// The capture of one flasher run. Keeps every chunk and, when given a queue, forwards each
// complete non-blank line as a "log" message the moment its line end arrives.
class Sink {
public:
    Sink(std::vector<std::string>& captured, std::string& pending, ProgressQueue* q)
        : captured_(captured), pending_(pending), q_(q) {}

    void write(std::string_view chunk);
    void flush() {}

private:
    std::vector<std::string>& captured_;
    std::string& pending_;
    ProgressQueue* q_;
};

// Runs the flasher once and turns the way it ended into a result: status 0 is success, any other
// status a failure with nothing added, and an error a failure with LF and its text appended to
// `out` (but never forwarded as a line). The report goes straight to the run's Sink; the process's
// standard streams are left alone. `trace`, where given, gets the run's frames and port events.
FlasherResult run_esptool(flasher::Flasher& flasher, const std::vector<std::string>& args,
                          ProgressQueue* q = nullptr, flasher::TraceSink* trace = nullptr);

// Line helpers, exposed for the tests and the fuzzer: Unicode White_Space over UTF-8.
bool is_blank_utf8(std::string_view text);
std::string_view trim_trailing_space_utf8(std::string_view text);
