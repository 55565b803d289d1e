#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "flasher/include/trace_sink.h"

class QFile;

namespace flasher::trace {

// The trace written to a file the technician names, through a buffer, so that a line per frame
// costs the run a copy rather than a write to the disk. A file that stops taking lines ends the
// trace, never the run: `failure` says why afterwards.
class TraceFile : public TraceSink {
public:
    // Creates the file, or empties one that is there; a file that cannot be written is the command
    // line's mistake, found before the port is touched: throws Error(usage).
    explicit TraceFile(const std::string& path);
    ~TraceFile() override;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void line(std::string_view text) override;
    void flush() override;

    const std::string& path() const { return path_; }
    // Empty while every line has reached the file.
    const std::string& failure() const { return failure_; }

private:
    std::string path_;
    std::unique_ptr<QFile> file_;
    std::string buffer_;
    std::string failure_;
};

}  // namespace flasher::trace
