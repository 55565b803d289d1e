#pragma once

#include <cstddef>
#include <string_view>

// How often a phrase stands in a flasher's report, counting occurrences that do not overlap.
inline std::size_t occurrences(std::string_view report, std::string_view phrase) {
    std::size_t n = 0;
    for (auto at = report.find(phrase); at != std::string_view::npos; at = report.find(phrase, at + phrase.size()))
        ++n;
    return n;
}
