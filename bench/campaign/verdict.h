#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/campaign/schedule.h"
#include "bench/campaign/trial.h"

// A run judged by what the update promises, not by what the flasher does today.
namespace campaign {

enum class Promise {
    whole_flash,     // "done" means every image in place and every other byte as it was
    outside_named,   // a failure changes nothing outside the images that it, or the next run, does not name
    refused_untouched,  // a refusal comes before anything is erased
    right_cause,     // the failure shown is one that what went wrong can cause, in its own line
    finishes,        // glitches alone are ridden out, within the time bound
    next_press,      // after a failure other than a refusal, the next press ends in "done"
};

const char* name_of(Promise promise);

struct Broken {
    Promise promise;
    std::string detail;
};

struct Verdict {
    std::vector<Broken> broken;
    std::string cause;     // what the failure shown says went wrong; empty for "done"
    bool refusal = false;  // and whether it is a refusal
};

// Whether the run needs a next press to be judged: it failed, and not as a refusal of this chip.
bool wants_next_press(const Schedule& schedule, const Verdict& verdict);

// `next` is the next press from the flash the run left, where wanted; `bound` the most a run of
// glitches alone may take, as a multiple of `clean_seconds`: the longer of a clean run from the same
// start and a clean full write, each on the same ROM.
Verdict judge(const Workshop& workshop, const Schedule& schedule, const Trial& run, const Trial* next, double clean_seconds,
              double bound);

// The cause a failure shown is put down to (see judge), for a run judged without a verdict yet.
Verdict cause_of(const Trial& run);

}  // namespace campaign
