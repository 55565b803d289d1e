/*
 * Runs a schedule of faults against the simulated chip, judges the outcome and cuts a broken
 * schedule down to a smaller one that breaks the same promise. evaluate times a clean run first
 * where only glitches are in play, then makes the faulty run, the next press if one is wanted, and
 * the verdict. shrink calls evaluate through breaks for candidate after candidate and keeps those
 * that still break. The clean times are cached under a mutex, as several threads may evaluate at
 * once; the runs themselves go on outside the lock.
 */
#include "bench/campaign/campaign.h"

#include <QTemporaryDir>

#include <algorithm>

namespace campaign {
namespace {

// The same chip without its faults, but at its own pace: a flash that erases slowly is as slow for a
// clean run, and what a run of glitches costs is what the glitches add to that.
Schedule without_faults(Schedule schedule) {
    std::erase_if(schedule.faults, [](const Fault& f) { return f.kind != Kind::slow_erases; });
    return schedule;
}

// The plainest value of each of a fault's numbers, toward which a shrink moves it.
struct Plain {
    Kind kind;
    std::uint64_t a, b, c;
};

// Looked up by kind, so the order of rows does not matter. A kind without a row keeps its numbers
// in a shrink.
constexpr Plain PLAIN[] = {
    {Kind::request_noise, 300, 0, 0}, {Kind::answer_noise, 400, 1, 0},  {Kind::lost_answers, 300, 0, 0},
    {Kind::lost_answer, 1, 0, 0},     {Kind::lost_requests, 300, 0, 0}, {Kind::chatter, 100, 0, 0},
    {Kind::slow_erases, 1, 100, 0},   {Kind::cable_blip, 0, 20, 0},     {Kind::cable_in_erase, 0, 20, 0},
    {Kind::restart, 1, 0, 0},         {Kind::answer_flip, 0, 1, 0},     {Kind::security_refused, 1, 0, 0},
    {Kind::cable_gone, 0, 0, 0},      {Kind::back_as_other_chip, 0, 20, 0}, {Kind::back_encrypted, 0, 20, 0},
    {Kind::mute_chip, 1, 0, 0},       {Kind::begin_damage, 1, 0, 0},    {Kind::host_byte_damage, 0, 0, 0},
    {Kind::answers_flipped_twice, 0, 1, 0}, {Kind::crypt_count, 1, 0, 0}, {Kind::revision, 1, 0, 0},
};

const Plain* plain_of(Kind kind) {
    for (const Plain& p : PLAIN)
        if (p.kind == kind)
            return &p;
    return nullptr;
}

}  // namespace

void Evaluation::forget_flashes() {
    for (Trial* trial : {&run, next ? &*next : nullptr}) {
        if (!trial)
            continue;
        // Swapping with an empty temporary frees the memory, which clear() would keep as capacity.
        // The next press starts from run.after, so this belongs after evaluate.
        Bytes().swap(trial->before);
        Bytes().swap(trial->after);
    }
}

double Campaign::clean_seconds(const Schedule& schedule) {
    const Schedule clean = without_faults(schedule);
    const std::string key = describe(clean);
    {
        // The lock covers the lookup only, so that clean runs can go on in parallel. Two threads
        // that miss the same key both run it, and the later one stores over the earlier.
        std::lock_guard lock(mutex_);
        if (const auto found = clean_.find(key); found != clean_.end())
            return found->second;
    }
    QTemporaryDir records;
    const Trial run = run_update(workshop_, devsim_options(clean), workshop_.start_flash(clean.start), records.path());
    // A clean run that did not finish is stored as 0, which cost() takes as no base and answers
    // with 0.
    const double seconds = run.done ? run.seconds : 0;
    std::lock_guard lock(mutex_);
    clean_[key] = seconds;
    return seconds;
}

Evaluation Campaign::evaluate(const Schedule& schedule) {
    Evaluation e;
    e.schedule = schedule;
    double& bound_base = e.bound_seconds;
    if (glitches_only(schedule)) {
        e.clean_seconds = clean_seconds(schedule);
        // Where little or nothing needs writing, one glitch may rightly cost a region's write: the
        // bound is taken of a full write from a field device's flash on the same chip, where larger.
        Schedule full = schedule;
        full.start = Start::field_device;
        // If the clean run takes 5 s because little is written and the clean full write takes 60
        // s, the base is 60 s; at a bound of 3 that allows 180 s instead of 15 s.
        bound_base = std::max(e.clean_seconds, clean_seconds(full));
    }
    QTemporaryDir records;  // this PC's, shared by the run and its next press
    e.run = run_update(workshop_, devsim_options(schedule), workshop_.start_flash(schedule.start), records.path());
    // The next press starts from the flash the run left behind, with the same records, and without
    // faults other than slow erases.
    if (wants_next_press(schedule, cause_of(e.run)))
        e.next = run_update(workshop_, devsim_options(without_faults(schedule)), e.run.after, records.path());
    e.verdict = judge(workshop_, schedule, e.run, e.next ? &*e.next : nullptr, bound_base, bound_);
    return e;
}

bool Campaign::breaks(const Schedule& schedule, Promise promise, int& runs) {
    ++runs;
    const Evaluation e = evaluate(schedule);
    // Breaking some other promise does not count, or a shrink could drift to a different failure.
    return std::any_of(e.verdict.broken.begin(), e.verdict.broken.end(), [promise](const Broken& b) { return b.promise == promise; });
}

Schedule Campaign::shrink(const Schedule& schedule, Promise promise, int& runs) {
    constexpr int MOST_RUNS = 80;
    Schedule best = schedule;
    const auto tried = [&](const Schedule& candidate) {
        // The checks run in this order so that an unchanged candidate or a spent budget costs no
        // evaluation.
        if (candidate == best || runs >= MOST_RUNS || !breaks(candidate, promise, runs))
            return false;
        best = candidate;
        return true;
    };
    // One accepted change can make another possible, so the passes repeat until one changes
    // nothing or the budget of runs is spent.
    for (bool smaller = true; smaller && runs < MOST_RUNS;) {
        smaller = false;
        for (std::size_t i = 0; i < best.faults.size(); ++i) {
            Schedule fewer = best;
            fewer.faults.erase(fewer.faults.begin() + static_cast<std::ptrdiff_t>(i));
            if (tried(fewer)) {
                smaller = true;
                // The erase moved the next fault into this place, so the index must stay. At 0 the
                // unsigned index wraps round and the loop's ++i brings it back to 0.
                --i;
            }
        }
        Schedule plain = best;
        plain.variant = Variant::today;
        plain.slowness = 1;
        // The |= evaluates tried even when smaller is already true; with || the candidate would be
        // skipped.
        smaller |= tried(plain);
        plain = best;
        plain.start = Start::field_device;
        smaller |= tried(plain);
        for (std::size_t i = 0; i < best.faults.size(); ++i) {
            const Plain* p = plain_of(best.faults[i].kind);
            if (!p)
                continue;
            const std::uint64_t targets[] = {p->a, p->b, p->c};
            std::uint64_t Fault::*const members[] = {&Fault::a, &Fault::b, &Fault::c};
            for (int k = 0; k < 3; ++k) {
                std::uint64_t Fault::*const value = members[k];
                const std::uint64_t target = targets[k];
                // Straight to the plainest value, else halfway there, for as long as it still breaks.
                for (;;) {
                    const std::uint64_t now = best.faults[i].*value;
                    if (now == target)
                        break;
                    Schedule simpler = best;
                    simpler.faults[i].*value = target;
                    if (tried(simpler)) {
                        smaller = true;
                        break;
                    }
                    simpler.faults[i].*value = now > target ? target + (now - target) / 2 : now - (target - now) / 2;
                    if (simpler.faults[i].*value == now || !tried(simpler))
                        break;
                    smaller = true;
                }
            }
            // A damaged BEGIN with several bits flipped: one of them alone may do.
            if (best.faults[i].kind == Kind::begin_damage && __builtin_popcountll(best.faults[i].c) > 1) {
                // Tries the set bits one at a time from the lowest: for 0b1010 first 0b0010, then
                // 0b1000, and keeps the first that still breaks the promise.
                for (int bit = 0; bit < 32; ++bit) {
                    if (!(best.faults[i].c >> bit & 1))
                        continue;
                    Schedule one = best;
                    one.faults[i].c = std::uint64_t(1) << bit;
                    if (tried(one)) {
                        smaller = true;
                        break;
                    }
                }
            }
        }
    }
    return best;
}

std::string table_row(const Schedule& schedule, Promise promise) {
    // Indexed by the enum value, as variants is below, so the order must follow the enum and a new
    // value needs its name added.
    static const char* const starts[] = {"field_device", "full_of_data", "all_erased", "this_set", "older_set", "half_written"};
    static const char* const variants[] = {"today", "programs_each_block", "forgets_stream", "keeps_old_rate",
                                           "feeds_repeat", "slow_erase", "slow_md5"};
    std::string row = "{\"" + std::string(name_of(promise)) + ": " + describe(schedule) + "\",\n {" + std::to_string(schedule.seed) +
                      ", Start::" + starts[static_cast<int>(schedule.start)] + ", Variant::" +
                      variants[static_cast<int>(schedule.variant)] + ", " + std::to_string(schedule.slowness) + ", {";
    for (std::size_t i = 0; i < schedule.faults.size(); ++i) {
        const Fault& f = schedule.faults[i];
        row += std::string(i ? ", " : "") + "{Kind::" + code_of(f.kind) + ", " + std::to_string(f.a) + ", " + std::to_string(f.b) +
               ", " + std::to_string(f.c) + "}";
    }
    return row + "}}},";
}

std::string devsim_command(const Schedule& schedule) {
    std::string command = "devsim --link /tmp/ttyTVX " + start_option(schedule.start);
    for (const std::string& word : devsim_options(schedule))
        command += " " + word;
    return command;
}

}  // namespace campaign
