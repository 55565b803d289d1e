#pragma once

#include <cstddef>

namespace flasher {

// What one write cost.
struct WriteStats {
    std::size_t bytes = 0;       // as in the file
    std::size_t compressed = 0;  // as sent
    double seconds = 0;
    int pieces = 1;              // stretches written, each its own compressed stream
};

}  // namespace flasher
