#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bench/campaign/schedule.h"
#include "bench/campaign/trial.h"
#include "bench/campaign/verdict.h"

namespace campaign {

// One schedule run and judged: the update, the next press where a failure calls for one, and the
// clean run from the same start on the same ROM that its cost is measured against.
struct Evaluation {
    Schedule schedule;
    Trial run;
    std::optional<Trial> next;
    double clean_seconds = 0;
    double bound_seconds = 0;  // what the time bound multiplies: see Campaign::DEFAULT_BOUND
    Verdict verdict;

    bool broke() const { return !verdict.broken.empty(); }
    // Lets go of the flashes once the run is judged: a campaign keeps thousands of evaluations, and
    // each run's flash before and after is 16 MB.
    void forget_flashes();
    double cost() const { return clean_seconds > 0 ? run.seconds / clean_seconds - 1 : 0; }
};

class Campaign {
public:
    // The most a run of glitches alone may take, as a multiple of the modelled time of the longer of
    // a clean run from the same start and a clean full write: set from 5,000 seeds, whose worst
    // run took 2.2 times that (see the README).
    static constexpr double DEFAULT_BOUND = 3.0;

    explicit Campaign(double bound = DEFAULT_BOUND, bool full_size = false,
                      std::size_t stream_piece = flasher::DEFAULT_STREAM_PIECE)
        : workshop_(full_size, stream_piece), bound_(bound) {}

    // Safe to call from several threads at once: each run keeps its time on its own thread.
    Evaluation evaluate(const Schedule& schedule);
    double bound() const { return bound_; }
    const Workshop& workshop() const { return workshop_; }

    // The schedule made as small and plain as it goes while it still breaks `promise`: fewest
    // faults, today's ROM and a field device's flash where they do, and each value as simple as it
    // goes. `runs` counts the evaluations it took.
    Schedule shrink(const Schedule& schedule, Promise promise, int& runs);

private:
    double clean_seconds(const Schedule& schedule);
    bool breaks(const Schedule& schedule, Promise promise, int& runs);

    Workshop workshop_;
    double bound_;
    std::mutex mutex_;
    std::map<std::string, double> clean_;  // by the clean schedule's description
};

// The schedule as a row of the campaign's table of cases (tests/faults), and as the devsim
// program's command line that plays its chip on a pseudo-terminal.
std::string table_row(const Schedule& schedule, Promise promise);
std::string devsim_command(const Schedule& schedule);

}  // namespace campaign
