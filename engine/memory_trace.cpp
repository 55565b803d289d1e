/*
 * Holds trace lines in a queue and drops the oldest once a line or byte bound is passed.
 */
#include "engine/memory_trace.h"

void MemoryTrace::line(std::string_view text) {
    lines_.emplace_back(text);
    bytes_ += text.size() + 1;
    // The byte bound spares the last remaining line, so a single line longer than that bound is
    // kept.
    while (lines_.size() > most_lines_ || (bytes_ > most_bytes_ && lines_.size() > 1)) {
        bytes_ -= lines_.front().size() + 1;
        lines_.pop_front();
        ++dropped_;
    }
}

std::string MemoryTrace::text() const {
    std::string out;
    if (dropped_ > 0)
        out = "# " + std::to_string(dropped_) + " earlier lines were dropped; the newest " + std::to_string(lines_.size()) +
              " follow\n";
    out.reserve(out.size() + bytes_);
    for (const std::string& line : lines_) {
        out += line;
        out += '\n';
    }
    return out;
}
