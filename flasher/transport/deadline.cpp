#include "flasher/transport/deadline.h"

#include <thread>

namespace flasher {
namespace {

thread_local SimulatedTime* simulated = nullptr;

}  // namespace

Clock::time_point Clock::now() noexcept { return simulated ? simulated->now_ : std::chrono::steady_clock::now(); }

void pause_until(Clock::time_point when) {
    if (!simulated) {
        std::this_thread::sleep_until(when);
        return;
    }
    if (when > simulated->now_)
        simulated->now_ = when;
}

// Starts where the steady clock is, so that time points taken before and after compare sensibly;
// what a run does depends only on the time that passes inside it.
SimulatedTime::SimulatedTime() : start_(std::chrono::steady_clock::now()), now_(start_), outer_(simulated) { simulated = this; }

SimulatedTime::~SimulatedTime() { simulated = outer_; }

}  // namespace flasher
