#pragma once

#include <chrono>

namespace flasher {

// Every wait in the flasher is bounded by one of these, on the steady clock, handed down from
// the operation that knows how long the whole step may take.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds span) { return Clock::now() + span; }

inline std::chrono::milliseconds time_left(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace flasher
