#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/include/trace_sink.h"

// A trace sink that keeps every line, for a test to read what a run traced.
class CollectedTrace : public flasher::TraceSink {
public:
    std::vector<std::string> lines;
    int flushes = 0;

    void line(std::string_view text) override { lines.emplace_back(text); }
    void flush() override { ++flushes; }

    // The lines of frames and events that hold `fragment`; the comment lines that head a run's
    // trace are left out, since their legend names every mark.
    std::vector<std::string> holding(std::string_view fragment) const {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found), [&](const std::string& line) {
            return !line.starts_with('#') && line.find(fragment) != std::string::npos;
        });
        return found;
    }
};
