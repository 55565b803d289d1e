#pragma once

#include <string_view>

namespace flasher {

// Where the trace of a run goes: a line for every frame on the link, both ways, and for every event
// of the port, in the order they happen. Support reads it when a run in the field failed; the
// command line writes it to a file, the updater keeps it in memory. Called on the run's thread only.
class TraceSink {
public:
    virtual ~TraceSink() = default;

    // One line, without its line end.
    virtual void line(std::string_view text) = 0;
    // The run has ended, or is ending in a failure: nothing may wait in a buffer any more.
    virtual void flush() {}
};

}  // namespace flasher
