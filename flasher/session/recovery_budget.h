#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "flasher/text/text_format.h"
#include "flasher/transport/deadline.h"

namespace flasher {

// How far the run has got: the images' bytes the chip has answered for, and of those the ones it is
// known to have programmed. A chip that holds answered output in RAM loses it when it restarts, and
// a new stream starts again from what it programmed, so the two part ways.
struct InPlace {
    std::uint64_t answered = 0;
    std::uint64_t programmed = 0;
};

// Whether one more recovery is worth it. Each must find the run further than the best before it,
// in what the chip answered for or in what it programmed: a new stream that sends again what a
// restart lost gets further only once it programs more, and lost answers inside one 32 KiB piece
// get further by what they answer. A few in a row may not (a stretch broken again before its
// region was done leaves the same amount), and together they may take no more than an allowance
// of time.
class RecoveryBudget {
public:
    RecoveryBudget(std::chrono::milliseconds allowance, int idle_most) : allowance_(allowance), idle_most_(idle_most) {}

    // Before a recovery, with how far the run has got: why not to try, if that is so.
    std::optional<std::string> refuse(InPlace in_place) {
        if (spent_ >= allowance_)
            return "recovering had taken " + seconds_text(spent()) + " in all, the most a run may spend on it";
        // No further than before the last recovery: that one found no more.
        if (best_ && in_place.answered <= best_->answered && in_place.programmed <= best_->programmed) {
            if (++idle_ >= idle_most_)
                return std::to_string(idle_) + " recoveries in a row found no more of the images in place";
            return std::nullopt;
        }
        best_ = InPlace{std::max(in_place.answered, best_ ? best_->answered : 0),
                        std::max(in_place.programmed, best_ ? best_->programmed : 0)};
        idle_ = 0;
        return std::nullopt;
    }

    // The run chose to send again what was answered beyond `in_place`, as it does once when it goes
    // over to smaller blocks: answering that again is getting further.
    void set_back(InPlace in_place) {
        if (best_)
            best_->answered = std::min(best_->answered, in_place.answered);
    }

    void spend(Clock::duration took) { spent_ += took; }

private:
    std::chrono::milliseconds spent() const { return std::chrono::duration_cast<std::chrono::milliseconds>(spent_); }

    std::chrono::milliseconds allowance_;
    int idle_most_;
    std::optional<InPlace> best_;
    int idle_ = 0;
    Clock::duration spent_{};
};

}  // namespace flasher
