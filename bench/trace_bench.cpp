#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "bench/bench_support.h"
#include "bench/process_stats.h"
#include "bench/bench_pace.h"
#include "devsim/simulated_rom.h"
#include "engine/image_set.h"
#include "engine/memory_trace.h"
#include "engine/update_job.h"
#include "flasher/session/native_flasher.h"

// What the trace of every frame costs a clean full write: the updater's write run of the sample
// set, in-process, without a trace, with the trace written to a file (--trace) and with the
// updater's own trace in memory, taking turns. Against a chip that takes no time the difference is
// the host's own work with nothing to hide it; against the chip at the bench's pace it is what a
// user would wait for.
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr double TARGET_SHARE = 0.01;

enum class Traced { none, file, memory };
constexpr Traced VARIANTS[] = {Traced::none, Traced::file, Traced::memory};

const char* label(Traced traced) {
    switch (traced) {
    case Traced::none: return "no trace";
    case Traced::file: return "--trace FILE";
    case Traced::memory: return "in memory";
    }
    return "";
}

struct Timing {
    Seconds best{1e9};
    bool all_done = true;
    std::size_t lines = 0;
    std::size_t bytes = 0;
};

std::shared_ptr<devsim::SimulatedRom> fresh_chip(bool paced) {
    return std::make_shared<devsim::SimulatedRom>(paced ? bench::Pace{}.paced() : devsim::Faults{});
}

// One write run of every image onto an erased flash.
void write_once(Traced traced, bool paced, const std::vector<std::string>& words, const QTemporaryDir& scratch, Timing& timing) {
    const auto rom = fresh_chip(paced);
    flasher::NativeFlasher flasher([rom] { return devsim::make_in_process_transport(rom, "SIM0"); });
    std::vector<std::string> args = words;
    const QString file = scratch.filePath("trace.txt");
    if (traced == Traced::file)
        args.insert(args.begin(), {"--trace", file.toStdString()});
    MemoryTrace memory;
    int status = -1;
    const auto began = std::chrono::steady_clock::now();
    try {
        status = flasher.run(args, [](std::string_view) {}, traced == Traced::memory ? &memory : nullptr);
    } catch (const flasher::Error& error) {
        std::printf("  the write failed: %s\n", error.what());
    }
    const Seconds took = std::chrono::steady_clock::now() - began;
    timing.all_done = timing.all_done && status == 0;
    timing.best = std::min(timing.best, took);
    if (traced == Traced::file) {
        timing.bytes = static_cast<std::size_t>(QFile(file).size());
        QFile trace(file);
        timing.lines = trace.open(QIODevice::ReadOnly) ? static_cast<std::size_t>(trace.readAll().count('\n')) : 0;
    } else if (traced == Traced::memory) {
        const std::string text = memory.text();
        timing.bytes = text.size();
        timing.lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    std::printf("    %-14s %.3f s%s\n", label(traced), took.count(), status == 0 ? "" : " (NOT DONE)");
}

// The variants take turns, each round starting with the next one, and the quickest of each counts.
std::vector<Timing> measure(bool paced, int rounds, const std::vector<std::string>& words, const QTemporaryDir& scratch) {
    std::vector<Timing> timings(std::size(VARIANTS));
    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d of %d:\n", round + 1, rounds);
        for (std::size_t turn = 0; turn < std::size(VARIANTS); ++turn) {
            const std::size_t which = (turn + static_cast<std::size_t>(round)) % std::size(VARIANTS);
            write_once(VARIANTS[which], paced, words, scratch, timings[which]);
        }
    }
    return timings;
}

// Prints each traced variant against the untraced run; returns the larger of the two costs.
double compare(const char* title, const std::vector<Timing>& timings) {
    const Seconds plain = timings[0].best;
    std::printf("%s, the quickest of each:\n  %-14s %.3f s\n", title, label(Traced::none), plain.count());
    double worst = 0;
    for (std::size_t i = 1; i < std::size(VARIANTS); ++i) {
        const double share = (timings[i].best - plain) / plain;
        worst = std::max(worst, share);
        std::printf("  %-14s %.3f s, %+.3f s (%+.2f %%); %zu lines, %zu bytes of trace\n", label(VARIANTS[i]),
                    timings[i].best.count(), (timings[i].best - plain).count(), share * 100, timings[i].lines, timings[i].bytes);
    }
    std::printf("\n");
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int quick_rounds = 10;
    int paced_rounds = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick-rounds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            quick_rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--paced-rounds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) >= 0) {
            paced_rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench-trace [--quick-rounds N] [--paced-rounds N]\n");
            return 2;
        }
    }

    const bench::SampleAppDir app_dir;
    const QTemporaryDir scratch;
    const std::vector<std::string> words = write_vector("SIM0", every_image_key(), app_dir.path());
    std::printf("Trace cost: the updater's write run of the sample set (%zu bytes in 5 images) onto an erased flash,"
                " in-process (%s)\n\n",
                app_dir.total_bytes(), bench::load_note().c_str());

    std::printf("Against a chip that takes no time (the host's own cost):\n");
    const std::vector<Timing> quick = measure(false, quick_rounds, words, scratch);
    const double quick_share = compare("Against a chip that takes no time", quick);
    bool done = std::all_of(quick.begin(), quick.end(), [](const Timing& t) { return t.all_done; });

    if (paced_rounds == 0) {
        bench::print_result("trace cost, host's own work", bench::text("%+.2f %% of an instant write", quick_share * 100), "-",
                            std::nullopt);
        return done ? 0 : 1;
    }
    std::printf("Against the chip at the bench's pace (460800 baud, %s):\n", bench::Pace{}.figures().c_str());
    const std::vector<Timing> paced = measure(true, paced_rounds, words, scratch);
    const double paced_share = compare("Against the chip at the bench's pace", paced);
    done = done && std::all_of(paced.begin(), paced.end(), [](const Timing& t) { return t.all_done; });

    // The host's extra work is the same at any pace; set against a full write at the pace, it is
    // the cost without the run-to-run spread of a minute-long write.
    const double host_work = std::max(Seconds(quick[1].best - quick[0].best), Seconds(quick[2].best - quick[0].best)).count();
    const double host_share = host_work / paced[0].best.count();
    std::printf("The host's extra work (%.3f s, the larger of the two traces against the instant chip) against the paced"
                " write without a trace (%.3f s): %.3f %%\n",
                host_work, paced[0].best.count(), host_share * 100);
    bench::print_result("trace cost, clean full write",
                        bench::text("%+.2f %% measured, %.3f %% host work", paced_share * 100, host_share * 100), "<= 1 %",
                        done && paced_share <= TARGET_SHARE && host_share <= TARGET_SHARE);
    return done ? 0 : 1;
}
