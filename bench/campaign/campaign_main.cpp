/*
 * A command-line driver for the fault campaign with four modes: run a range of seeds on several
 * threads and tally the outcomes, replay one seed in detail, measure what kinds of glitch cost, or
 * list schedules without running them. main parses the words into Options and hands them to the
 * function of the mode. A seed becomes a schedule through draw, campaign.evaluate runs and judges
 * it, and the results go into tables. In a range, broken runs are shrunk one after another once
 * the worker threads have ended. The cost mode works in modelled time in-process, or in real time
 * through a pseudo-terminal.
 */
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_pace.h"
#include "bench/bench_support.h"
#include "bench/campaign/campaign.h"
#include "bench/counting_transport.h"
#include "engine/image_set.h"
#include "engine/update_job.h"
#include "flasher/session/native_flasher.h"
#include "flasher/transport/serial_transport.h"

// Updates by the thousand against the in-process chip, each under a schedule of faults, ROM
// behaviour and starting flash that its seed draws, each judged by the update's promise; a broken
// one is shrunk and printed as a row for the tests and a devsim command line.
namespace {

using namespace campaign;

constexpr const char* USAGE =
    "usage: fault-campaign --seeds A-B [--jobs N] [--bound X] [--shrink N]\n"
    "       fault-campaign --seed N [--write-start FILE]\n"
    "       fault-campaign --costs [--rate N] [--stream-piece BYTES] [--pty]\n"
    "       fault-campaign --list A-B\n"
    "  --seeds A-B   runs seeds A to B and prints the tally; exit status 1 when any promise broke\n"
    "  --seed N      replays one seed: its schedule, its log's end and its verdict\n"
    "  --write-start FILE  writes the flash the seed's chip starts with, for devsim --flash\n"
    "  --costs       the cost of each glitch kind at 1 in N frames (default 300) against a clean full\n"
    "                write of the full-size sample set, under every ROM variant\n"
    "  --pty         the same against the devsim program on a pseudo-terminal, today's ROM only, in\n"
    "                real time: the measured time, and the link and chip time the wire's tally models\n"
    "  --stream-piece BYTES  the longest stream an image is written in (default 65536, a whole number\n"
    "                of 32 KiB), for weighing a clean write against the cost of a new stream\n"
    "  --list A-B    prints the schedules of seeds A to B without running them\n"
    "  --jobs N      runs on N threads (default: one a core)\n"
    "  --bound X     the most a run of glitches alone may take, as a multiple of its clean run\n"
    "  --shrink N    shrinks at most N broken runs (default 5)\n";

// first and last serve both --seeds and --list. The seed is optional so that seed 0 can be told
// from no seed given.
struct Options {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> seed;
    std::string write_start;
    bool costs = false;
    bool list = false;
    bool pty = false;
    int rate = 300;
    std::size_t stream_piece = flasher::DEFAULT_STREAM_PIECE;
    // hardware_concurrency may return 0 where the count is not known, hence at least one.
    int jobs = std::max(1u, std::thread::hardware_concurrency());
    double bound = Campaign::DEFAULT_BOUND;
    int shrink = 5;
};

// Reads the words left to right, a later option overriding an earlier one of its kind. An unknown
// word, an option without its value, a bad range or a bad stream size gives nullopt, which main
// answers with the usage text.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    // Set by the words that pick a mode. Others, such as --jobs 4 or --pty alone, leave it false
    // and lead to the usage text.
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool has_value = i + 1 < argc;
        if ((word == "--seeds" || word == "--list") && has_value) {
            o.list = word == "--list";
            // Both ends are needed and the range includes them: 7-7 is one seed, while 7 alone or
            // 9-7 is refused.
            if (std::sscanf(argv[++i], "%llu-%llu", reinterpret_cast<unsigned long long*>(&o.first),
                            reinterpret_cast<unsigned long long*>(&o.last)) != 2 || o.last < o.first)
                return std::nullopt;
            chosen = true;
        } else if (word == "--seed" && has_value) {
            o.seed = std::stoull(argv[++i]);
            chosen = true;
        } else if (word == "--write-start" && has_value) {
            o.write_start = argv[++i];
        } else if (word == "--costs") {
            o.costs = chosen = true;
        } else if (word == "--pty") {
            o.pty = true;
        } else if (word == "--rate" && has_value) {
            o.rate = std::max(2, std::stoi(argv[++i]));
        } else if (word == "--stream-piece" && has_value) {
            o.stream_piece = std::stoul(argv[++i]);
            // Zero is checked by itself, since 0 % STREAM_BUFFER is 0 and would pass for a whole
            // number of buffers.
            if (o.stream_piece == 0 || o.stream_piece % flasher::rom::STREAM_BUFFER != 0)
                return std::nullopt;
        } else if (word == "--jobs" && has_value) {
            o.jobs = std::max(1, std::stoi(argv[++i]));
        } else if (word == "--bound" && has_value) {
            o.bound = std::stod(argv[++i]);
        } else if (word == "--shrink" && has_value) {
            o.shrink = std::max(0, std::stoi(argv[++i]));
        } else {
            return std::nullopt;
        }
    }
    return chosen ? std::optional(o) : std::nullopt;
}

void print_broken(Campaign& campaign, const Evaluation& e, bool shrink) {
    std::printf("\nseed %llu: %s\n", static_cast<unsigned long long>(e.schedule.seed), describe(e.schedule).c_str());
    for (const Broken& b : e.verdict.broken)
        std::printf("  broke \"%s\": %s\n", name_of(b.promise), b.detail.c_str());
    if (!shrink)
        return;
    int runs = 0;
    // Only the first broken promise is followed down; the others are just listed above. front()
    // needs at least one, so shrink may be true only for a run that broke.
    const Promise promise = e.verdict.broken.front().promise;
    const Schedule small = campaign.shrink(e.schedule, promise, runs);
    std::printf("  shrunk in %d runs to: %s\n  table row:\n%s\n  devsim: %s\n", runs, describe(small).c_str(),
                table_row(small, promise).c_str(), devsim_command(small).c_str());
}

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run_seeds(const Options& o) {
    Campaign campaign(o.bound);
    const std::uint64_t count = o.last - o.first + 1;
    // Sized up front so that the vector does not move while workers write, each to its own slot;
    // that is why no lock is needed here.
    std::vector<Evaluation> results(count);
    std::atomic<std::uint64_t> next{0};
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int j = 0; j < o.jobs; ++j)
        workers.emplace_back([&] {
            // The atomic counter hands out an index once, so no seed is run twice, and a thread
            // ends when it draws one past the range. Faster threads simply take more seeds.
            for (std::uint64_t i; (i = next++) < count;) {
                results[i] = campaign.evaluate(draw(o.first + i));
                // Must follow evaluate, which still uses the flashes; kept for the whole range
                // they would fill memory.
                results[i].forget_flashes();
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    // Outcome by fault kind and ROM variant: runs that ended "done", failed as the promise allows, broke it.
    struct Cell {
        int done = 0, failed = 0, broken = 0;
    };
    std::map<std::string, std::map<Variant, Cell>> table;
    std::map<std::string, std::vector<double>> costs;
    double worst_against_bound = 0;
    std::uint64_t broken = 0;
    for (const Evaluation& e : results) {
        // One row name for each fault, so a run with noise and a restart is counted in two rows,
        // and two faults of the same kind count twice in one. The columns can therefore add up to
        // more than the number of runs.
        std::vector<std::string> rows;
        for (const Fault& f : e.schedule.faults)
            rows.push_back(name_of(f.kind));
        if (rows.empty())
            rows.push_back("(no fault)");
        for (const std::string& row : rows) {
            // The conditional picks the counter to raise. A broken promise comes first, so a run
            // that ended done but broke one is not counted as done.
            Cell& cell = table[row][e.schedule.variant];
            (e.broke() ? cell.broken : e.run.done ? cell.done : cell.failed)++;
        }
        broken += e.broke();
        // Only finished runs with a clean time count, which also keeps the division valid:
        // bound_seconds is at least clean_seconds, as evaluate takes the larger of the two.
        if (glitches_only(e.schedule) && e.run.done && e.clean_seconds > 0) {
            worst_against_bound = std::max(worst_against_bound, e.run.seconds / e.bound_seconds);
            // A cost can be laid at one kind's door only when the fault was alone. Slow erases are
            // left out because the clean run has them too.
            if (e.schedule.faults.size() == 1 && e.schedule.faults[0].kind != Kind::slow_erases)
                costs[name_of(e.schedule.faults[0].kind)].push_back(e.cost());
        }
    }

    std::printf("fault-campaign: seeds %llu-%llu, %llu runs in %.1f s on %d threads: %.1f runs/s\n",
                static_cast<unsigned long long>(o.first), static_cast<unsigned long long>(o.last),
                static_cast<unsigned long long>(count), took, o.jobs, static_cast<double>(count) / took);
    std::printf("\noutcome by fault kind and ROM variant (done / failed as allowed / broke a promise):\n%-26s", "");
    for (int v = 0; v <= static_cast<int>(Variant::slow_md5); ++v)
        std::printf(" %-12.12s", name_of(static_cast<Variant>(v)));
    std::printf("\n");
    for (const auto& [row, cells] : table) {
        std::printf("%-26s", row.c_str());
        for (int v = 0; v <= static_cast<int>(Variant::slow_md5); ++v) {
            const auto found = cells.find(static_cast<Variant>(v));
            // A variant that no run of this row had prints as 0/0/0.
            const Cell cell = found == cells.end() ? Cell{} : found->second;
            std::printf(" %-12s", bench::text("%d/%d/%d", cell.done, cell.failed, cell.broken).c_str());
        }
        std::printf("\n");
    }
    std::printf("\ncost of one glitch kind alone against a clean run from the same start on the same ROM (modelled time):\n");
    std::printf("%-26s %6s %10s %10s\n", "", "runs", "median", "worst");
    for (const auto& [kind, values] : costs)
        std::printf("%-26s %6zu %+9.1f%% %+9.1f%%\n", kind.c_str(), values.size(), 100 * median(values),
                    100 * *std::max_element(values.begin(), values.end()));
    std::printf("slowest run of glitches alone: %.2f x the longer of its clean run and a clean full write (bound: %.2f x)\n",
                worst_against_bound, campaign.bound());

    // Counts the broken runs met so far: the first o.shrink in order of seed are shrunk, the rest
    // only printed. With 5 broken and a limit of 2, three are printed without a shrink.
    int shrunk = 0;
    for (const Evaluation& e : results)
        if (e.broke())
            print_broken(campaign, e, shrunk++ < o.shrink);
    std::printf("\n%llu of %llu runs broke a promise\n", static_cast<unsigned long long>(broken), static_cast<unsigned long long>(count));
    bench::print_result("fault campaign, runs per second", bench::text("%.1f on %d threads", static_cast<double>(count) / took, o.jobs),
                        "-", std::nullopt);
    bench::print_result("fault campaign, broken promises", bench::text("%llu of %llu runs", static_cast<unsigned long long>(broken),
                                                                        static_cast<unsigned long long>(count)),
                        "0", broken == 0);
    return broken == 0 ? 0 : 1;
}

int replay(const Options& o) {
    Campaign campaign(o.bound);
    const Schedule schedule = draw(*o.seed);
    std::printf("seed %llu: %s\ndevsim: %s\n", static_cast<unsigned long long>(*o.seed), describe(schedule).c_str(),
                devsim_command(schedule).c_str());
    // The file gets the flash from before the run, built by the same start_flash call that
    // evaluate makes.
    if (!o.write_start.empty()) {
        const Bytes start = campaign.workshop().start_flash(schedule.start);
        std::ofstream(o.write_start, std::ios::binary).write(reinterpret_cast<const char*>(start.data()), std::streamsize(start.size()));
        std::printf("the starting flash is in %s\n", o.write_start.c_str());
    }
    const Evaluation e = campaign.evaluate(schedule);
    const auto print_log = [](const char* what, const Trial& t) {
        std::printf("\n%s (%.1f s modelled, %llu requests, %.1f MB hashed):\n", what, t.seconds,
                    static_cast<unsigned long long>(t.requests), t.hashed_mb);
        for (const std::string& line : t.log)
            std::printf("  %s\n", line.c_str());
        std::printf("  [%s] %s\n", t.done ? "done" : "fail", t.final_text.c_str());
    };
    print_log("the run", e.run);
    if (e.next)
        print_log("the next press", *e.next);
    if (!e.broke()) {
        std::printf("\nevery promise kept%s\n", e.clean_seconds > 0 ? bench::text(" (cost %+.1f%%)", 100 * e.cost()).c_str() : "");
        return 0;
    }
    int runs = 0;
    const Promise promise = e.verdict.broken.front().promise;
    const Schedule small = campaign.shrink(e.schedule, promise, runs);
    // shrink returns only the schedule, so it is run once more here to have a log to print.
    const Evaluation shrunk = campaign.evaluate(small);
    print_log("the shrunk run", shrunk.run);
    if (shrunk.next)
        print_log("its next press", *shrunk.next);
    // Passing false keeps print_broken from shrinking a second time; the line below prints the
    // result already found.
    print_broken(campaign, e, false);
    std::printf("  shrunk in %d runs to: %s\n  table row:\n%s\n  devsim: %s\n", runs, describe(small).c_str(),
                table_row(small, promise).c_str(), devsim_command(small).c_str());
    return 1;
}

// The link and chip time a run's wire tally models at the campaign's pace: every byte at the rate it
// went at, and the chip's erasing, programming, hashing and latency before each answer.
double modelled_seconds(const bench::WireTally& tally) { return tally.link_seconds() + bench::chip_time(tally, bench::Pace{}).total(); }

// Plays the rows in real time, each against a devsim process of its own, so that no row starts
// from a flash written by the one before.
int measure_pty_costs(const Options& o) {
    const Workshop workshop(true);
    struct Row {
        std::string name;
        QStringList options;
    };
    const QString rate = QString::number(o.rate);
    // The clean row must stay first: the rows after it divide by the times it leaves in
    // clean_measured and clean_modelled.
    const std::vector<Row> rows = {{"clean", {}},
                                   {"noise on requests", {"--noise-every", rate}},
                                   {"noise on answers", {"--flip-reply-bit-every", rate}},
                                   {"lost answers", {"--lose-data-reply-every", rate}},
                                   {"lost requests", {"--lose-data-every", rate}},
                                   {"chatter", {"--chatter-every", rate}}};
    std::printf("each glitch kind at 1 in %d frames, the full-size sample set over a field device's flash, through the devsim "
                "program on a pseudo-terminal (today's ROM):\n%-20s %9s %9s %9s %9s %9s\n",
                o.rate, "", "measured", "cost", "modelled", "cost", "requests");
    double clean_measured = 0, clean_modelled = 0, worst = 0;
    for (const Row& row : rows) {
        // The row's options come on top of the same base, so the rows differ only in their glitch.
        QStringList options = QStringList{"--field-flash"} + bench::Pace{}.devsim_options();
        options += row.options;
        bench::DevsimServer devsim(options);
        if (devsim.link().isEmpty()) {
            std::printf("%-20s the devsim program did not come up: %s\n", row.name.c_str(), devsim.failure().c_str());
            return 1;
        }
        auto tally = std::make_shared<bench::WireTally>();
        flasher::NativeFlasher native(bench::counting([] { return std::make_unique<flasher::SerialTransport>(); }, tally));
        ProgressQueue q;
        const auto began = std::chrono::steady_clock::now();
        run_update_job(native, devsim.link().toStdString(), every_image_key(), q, workshop.app_dir());
        const double measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // The queue is taken until it is empty, so the last message alone decides: a done followed
        // by anything else counts as failed.
        bool done = false;
        while (std::optional<ProgressMessage> m = q.take())
            done = m->kind == KIND_DONE;
        const double modelled = modelled_seconds(*tally);
        // Recognised by having no glitch options. Its times are stored before the costs are worked
        // out, so its own cost comes to 0.
        if (row.options.isEmpty()) {
            clean_measured = measured;
            clean_modelled = modelled;
        }
        // A clean run of 40 s and a noisy one of 42 s give 0.05, printed as +5.0%.
        const double cost = measured / clean_measured - 1;
        // A failed row enters as 1e9, which misses the 10 % target below.
        worst = std::max(worst, done ? cost : 1e9);
        std::printf("%-20s %8.1fs %+8.1f%% %8.1fs %+8.1f%% %9llu%s\n", row.name.c_str(), measured, 100 * cost, modelled,
                    100 * (modelled / clean_modelled - 1), static_cast<unsigned long long>(tally->requests), done ? "" : "  FAILED");
        std::fflush(stdout);
    }
    bench::print_result(bench::text("glitch at 1 in %d frames on the pty, worst kind (measured)", o.rate), bench::text("%+.1f %%", 100 * worst),
                        "<= +10 %", worst <= 0.10);
    return 0;
}

// What a glitch at 1 in 300 frames may add to a clean full write on today's ROM: a damaged request
// may cost a stream restarted from its last whole 32 KiB, the others a resend or a wait.
double target_of(Kind kind) { return kind == Kind::request_noise ? 0.10 : 0.03; }

// How often the chip's tally saw the glitch strike: a rate longer than the run strikes nothing, and
// its cost of nothing says nothing. Damaged requests are not tallied.
std::optional<std::size_t> struck(Kind kind, const devsim::FaultTally& tally) {
    // An empty result means that no counter is read for the kind, which is different from a count
    // of 0; the caller then prints the cost without brackets.
    switch (kind) {
    case Kind::answer_noise: return tally.flipped_replies;
    case Kind::lost_answers: return tally.lost_replies;
    case Kind::lost_requests: return tally.lost_requests;
    case Kind::chatter: return tally.chatters;
    default: return std::nullopt;
    }
}

int measure_costs(const Options& o) {
    if (o.pty)
        return measure_pty_costs(o);
    Campaign campaign(o.bound, true, o.stream_piece);
    const Kind kinds[] = {Kind::request_noise, Kind::answer_noise, Kind::lost_answers, Kind::lost_requests, Kind::chatter};
    std::printf("cost of each glitch kind at 1 in %d frames against a clean full write (the full-size sample set over a field "
                "device's flash, modelled time; %s; streams of at most %zu bytes; in brackets how often the glitch struck):\n%-22s %8s",
                o.rate, bench::Pace{}.figures().c_str(), o.stream_piece, "", "target");
    // Stops at feeds_repeat, so the slow_erase and slow_md5 variants get no column; the loop below
    // must use the same limit to stay in line.
    for (int v = 0; v <= static_cast<int>(Variant::feeds_repeat); ++v)
        std::printf(" %-12.12s", name_of(static_cast<Variant>(v)));
    std::printf("\n");
    double clean = 0;
    for (const Kind kind : kinds) {
        std::printf("%-22s %+7.0f%%", name_of(kind), 100 * target_of(kind));
        // Stays at 1e9 unless today's ROM finishes without a broken promise; the RESULT row reads
        // that as failed, and the target is missed.
        double today = 1e9;
        for (int v = 0; v <= static_cast<int>(Variant::feeds_repeat); ++v) {
            Schedule s;
            s.variant = static_cast<Variant>(v);
            s.faults = {{kind, static_cast<std::uint64_t>(o.rate), 1, 0}};
            const Evaluation e = campaign.evaluate(s);
            // Finishing is not enough: a run that broke a promise is shown as failed.
            const bool done = e.run.done && !e.broke();
            if (v == static_cast<int>(Variant::today) && done)
                today = e.cost();
            // Set again for each kind; the line at the end prints the value of the last one.
            if (v == static_cast<int>(Variant::today))
                clean = e.clean_seconds;
            if (!done)
                std::printf(" %-12s", "FAILED");
            else if (const std::optional<std::size_t> n = struck(kind, e.run.struck))
                std::printf(" %-12s", bench::text("%+.1f%% (%zu)", 100 * e.cost(), *n).c_str());
            else
                std::printf(" %-12s", bench::text("%+.1f%%", 100 * e.cost()).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
        bench::print_result(bench::text("%s at 1 in %d frames, today's ROM", name_of(kind), o.rate),
                            today < 1e9 ? bench::text("%+.1f %%", 100 * today) : std::string("failed"),
                            bench::text("<= %+.0f %%", 100 * target_of(kind)), today <= target_of(kind));
    }
    std::printf("a clean full write on today's ROM: %.2f s modelled\n", clean);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs(USAGE, stderr);
        // Status 2 keeps a wrong command line apart from status 1 for broken promises.
        return 2;
    }
    // The order decides when several modes are given: --costs goes before --list, and --list
    // before --seed. The range of --seeds is what remains, since parse has made sure that a mode
    // was chosen.
    if (options->costs)
        return measure_costs(*options);
    if (options->list) {
        for (std::uint64_t seed = options->first; seed <= options->last; ++seed)
            std::printf("%llu: %s\n", static_cast<unsigned long long>(seed), describe(draw(seed)).c_str());
        return 0;
    }
    if (options->seed)
        return replay(*options);
    return run_seeds(*options);
}
