#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "flasher/text/text_format.h"
#include "flasher/transport/deadline.h"

namespace flasher {

// Whether one more recovery is worth it. Each must find more of the run in place than the best
// before it; a few in a row may not (a stretch broken again before its region was done leaves the
// same amount), and together they may take no more than an allowance of time.
class RecoveryBudget {
public:
    RecoveryBudget(std::chrono::milliseconds allowance, int idle_most) : allowance_(allowance), idle_most_(idle_most) {}

    // Before a recovery, with how much of the run is in place: why not to try, if that is so.
    std::optional<std::string> refuse(std::uint64_t in_place) {
        if (spent_ >= allowance_)
            return "recovering had taken " + seconds_text(spent()) + " in all, the most a run may spend on it";
        // Nothing more in place than before the last recovery: that one found no more.
        if (best_ && in_place <= *best_) {
            if (++idle_ >= idle_most_)
                return std::to_string(idle_) + " recoveries in a row found no more of the images in place";
            return std::nullopt;
        }
        best_ = in_place;
        idle_ = 0;
        return std::nullopt;
    }

    void spend(Clock::duration took) { spent_ += took; }

private:
    std::chrono::milliseconds spent() const { return std::chrono::duration_cast<std::chrono::milliseconds>(spent_); }

    std::chrono::milliseconds allowance_;
    int idle_most_;
    std::optional<std::uint64_t> best_;
    int idle_ = 0;
    Clock::duration spent_{};
};

}  // namespace flasher
