#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "flasher/include/trace_sink.h"

// The trace of an update's flasher runs, kept in memory for as long as the job runs: the newest
// lines up to a bound, so that a long run with trouble on the line costs a few MB at most, and the
// end of the trace, where a failure is, is always there.
class MemoryTrace : public flasher::TraceSink {
public:
    static constexpr std::size_t MOST_LINES = 20000;
    static constexpr std::size_t MOST_BYTES = 4 * 1024 * 1024;

    explicit MemoryTrace(std::size_t most_lines = MOST_LINES, std::size_t most_bytes = MOST_BYTES)
        : most_lines_(most_lines), most_bytes_(most_bytes) {}

    void line(std::string_view text) override;

    bool empty() const { return lines_.empty(); }
    // The lines as a file holds them, each ending in a line feed, led by a line saying how many
    // earlier ones were dropped when any were.
    std::string text() const;

private:
    std::size_t most_lines_;
    std::size_t most_bytes_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
};
