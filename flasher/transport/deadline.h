#pragma once

#include <chrono>

namespace flasher {

// The flasher's clock: the steady clock, unless the calling thread runs in simulated time (see
// SimulatedTime), where waiting moves the time on at once instead of sleeping. Its time points are
// the steady clock's, so a deadline and a simulated chip's schedule are the same kind of value.
struct Clock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// Every wait in the flasher is bounded by one of these, handed down from the operation that knows
// how long the whole step may take.
using Deadline = Clock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds span) { return Clock::now() + span; }

inline std::chrono::milliseconds time_left(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// A pause on the flasher's clock: slept through, or in simulated time passed over at once.
void pause_until(Clock::time_point when);
inline void pause_for(Clock::duration span) { pause_until(Clock::now() + span); }

// While one lives, the thread that made it runs in simulated time: the flasher's clock stands
// still except where something waits, which moves it straight to the end of the wait. A run
// against the in-process chip (which keeps its own time by the same clock) then takes the time its
// link, chip and timeouts model, at the speed of the computation alone, and the same way on every
// run. One thread, one at a time; nothing else may wait on the flasher's clock on that thread.
class SimulatedTime {
public:
    SimulatedTime();
    ~SimulatedTime();
    SimulatedTime(const SimulatedTime&) = delete;
    SimulatedTime& operator=(const SimulatedTime&) = delete;

    // Time passed since this began.
    Clock::duration elapsed() const { return now_ - start_; }

private:
    friend struct Clock;
    friend void pause_until(Clock::time_point when);

    Clock::time_point start_;
    Clock::time_point now_;
    SimulatedTime* outer_;
};

}  // namespace flasher
