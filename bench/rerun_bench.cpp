/*
 * Runs whole updates against a simulated chip from chosen starting flashes and reports each one's
 * time and traffic against a full write. Every run builds its own chip, flasher and tally, so runs
 * influence each other only through the results main hands on. Their order therefore matters: the
 * quickest full write supplies the baseline time and the updated flash, the all-different run's
 * byte count decides where the link drops, and the flash left by that drop is where the rerun
 * starts.
 */
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "bench/bench_support.h"
#include "bench/counting_transport.h"
#include "bench/process_stats.h"
#include "bench/bench_pace.h"
#include "devsim/simulated_rom.h"
#include "engine/image_set.h"
#include "engine/update_job.h"
#include "flasher/session/native_flasher.h"
#include "tools/sample_firmware.h"

// An update run again over a flash that already holds some or all of it, against the in-process
// chip paced like the real link and chip, each compared with a full write as the updater did it
// before it compared anything (every image erased and written, zlib level 9).
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using Bytes = std::vector<std::uint8_t>;

// Runs the updater's write with --write-all, as a run that compares nothing.
class WritingAll : public flasher::Flasher {
public:
    explicit WritingAll(flasher::Flasher& inner) : inner_(inner) {}
    int run(const std::vector<std::string>& args, const flasher::ReportWriter& report, flasher::TraceSink* trace) override {
        std::vector<std::string> words = args;
        const auto command = std::find(words.begin(), words.end(), "write-flash");
        // The flag lands directly before the command word: [a, write-flash, b] becomes [a,
        // --write-all, write-flash, b]. A list without that command is passed on unchanged.
        if (command != words.end())
            words.insert(command, "--write-all");
        return inner_.run(words, report, trace);
    }

private:
    // Not owned: the wrapped flasher has to outlive this object.
    flasher::Flasher& inner_;
};

struct Run {
    // True only when the last message the job queued was KIND_DONE.
    bool done = false;
    Seconds took{};
    std::shared_ptr<bench::WireTally> tally = std::make_shared<bench::WireTally>();
    // The chip's whole flash after the run, filled in for a run cut short too, so that another run
    // can start from it.
    Bytes flash;
};

struct How {
    flasher::WriteSettings write;
    bool write_all = false;
    std::optional<std::size_t> drop_after;  // host bytes, counted from the chip's power-up
};

// One update on a fresh chip holding `flash`. The default How compares before writing and never
// drops the link.
Run update(const bench::SampleAppDir& app_dir, const Bytes& flash, const How& how) {
    devsim::Faults pace = bench::Pace{}.paced();
    pace.drop_link_after = how.drop_after;
    auto rom = std::make_shared<devsim::SimulatedRom>(pace);
    rom->load_flash(flash);

    Run run;
    // The chip is captured by shared pointer, so every transport this factory makes talks to the
    // same chip and flash.
    flasher::TransportFactory link = [rom] { return devsim::make_in_process_transport(rom, "SIM0"); };
    flasher::NativeFlasher native(bench::counting(link, run.tally), flasher::ConnectSettings{}, how.write);
    WritingAll writing_all(native);
    // The cast gives both arms of the conditional a common type; the two flasher classes are
    // otherwise unrelated and it would not compile.
    flasher::Flasher& flasher = how.write_all ? static_cast<flasher::Flasher&>(writing_all) : native;

    ProgressQueue q;
    // The clock covers the job alone; building the chip, loading its flash and copying it out stay
    // outside the measurement.
    const auto began = std::chrono::steady_clock::now();
    run_update_job(flasher, "SIM0", every_image_key(), q, app_dir.path());
    run.took = std::chrono::steady_clock::now() - began;
    std::string last;
    // Each message overwrites the verdict of the one before, so progress lines do no harm and the
    // final message decides.
    while (auto message = q.take()) {
        run.done = message->kind == KIND_DONE;
        last = message->kind + ": " + message->text;
    }
    // With a drop requested, failure is the expected end and is not reported here.
    if (!run.done && !how.drop_after)
        std::printf("  the update did not finish: %s\n", last.c_str());
    run.flash = rom->flash();
    return run;
}

// `full` is empty for the baseline runs, which have nothing to be compared with.
void describe(const char* label, const Run& run, std::optional<Seconds> full) {
    const bench::WireTally& t = *run.tally;
    std::printf("%s: %.3f s%s", label, run.took.count(), run.done ? "" : " (ended without finishing)");
    if (full)
        std::printf(" = %.3f of a full write", run.took.count() / full->count());
    std::printf("\n  wire bytes to the chip %llu, from it %llu; %llu requests; erased %llu bytes; hashed %llu bytes\n\n",
                static_cast<unsigned long long>(t.total_to_device()), static_cast<unsigned long long>(t.total_to_host()),
                static_cast<unsigned long long>(t.requests), static_cast<unsigned long long>(t.erased_bytes),
                static_cast<unsigned long long>(t.hashed_bytes));
}

// The target is met only by a finished run whose ratio is within it and, with no_erase, whose
// tally shows no erased bytes. A run of 12 s against a full write of 60 s gives 0.200: it misses
// 0.15 but meets 0.45.
void row(const char* measure, const Run& run, Seconds full, double target, bool no_erase = false) {
    const double ratio = run.took.count() / full.count();
    const bool erased_none = run.tally->erased_bytes == 0;
    const std::string value = bench::text("%.3f of a full write (%.1f s, %llu KiB erased)", ratio, run.took.count(),
                                          static_cast<unsigned long long>(run.tally->erased_bytes / 1024));
    const std::string wanted = no_erase ? bench::text("<= %.2f, no erase", target) : bench::text("<= %.2f", target);
    bench::print_result(measure, run.done ? value : "did not finish", wanted,
                        run.done && ratio <= target && (!no_erase || erased_none));
}

// A flash no firmware of ours would leave: what "another firmware everywhere" looks like.
Bytes other_firmware(std::size_t size) {
    Bytes flash(size);
    // The fixed start makes every call produce the same bytes, so runs are repeatable.
    std::uint32_t state = 0x2545F491;
    for (auto& byte : flash) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return flash;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bool strategies = false;
    int pairs = 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strategies") == 0) {
            // A missing, zero, negative or non-numeric count after --pairs falls through to the
            // usage message. At least one pair therefore always runs, and `full` and `different`
            // are always filled.
            strategies = true;
        } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            pairs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench-rerun [--pairs N] [--strategies]\n");
            return 2;
        }
    }
    const bench::SampleAppDir app_dir;
    std::printf("Reruns: the sample set (%zu bytes in 5 images) on the in-process chip, link limited to 460800 baud 8N1,"
                " %s (%s)\n\n",
                app_dir.total_bytes(), bench::Pace{}.figures().c_str(), bench::load_note().c_str());

    const Bytes old = other_firmware(devsim::DEFAULT_FLASH_SIZE);
    How today;
    today.write.compressor = flasher::Compressor::zlib_9;
    today.write_all = true;
    // The two full writes differ by about a second in a minute, less than a busy machine's noise,
    // so they take turns and each keeps its quickest run.
    Run full;
    Run different;
    for (int pair = 0; pair < pairs; ++pair) {
        Run as_before = update(app_dir, old, today);
        describe("Full write as before (--write-all, zlib level 9) over another firmware", as_before, std::nullopt);
        if (!as_before.done)
            return 1;
        // The first pair is taken unconditionally: `full` starts with a time of zero, which no
        // real run could beat. The move comes after describe, which still needs the tally.
        if (pair == 0 || as_before.took < full.took)
            full = std::move(as_before);
        Run compared = update(app_dir, old, {});
        // The ratio printed here is against the quickest full write so far; the rows at the end
        // use the final one.
        describe("Every image different from the flash", compared, full.took);
        if (pair == 0 || compared.took < different.took)
            different = std::move(compared);
    }
    std::printf("Quickest of %d each: full write as before %.3f s, every image different %.3f s\n\n", pairs, full.took.count(),
                different.took.count());
    const Bytes& updated = full.flash;

    const Run same = update(app_dir, updated, {});
    describe("The same set written over itself", same, full.took);

    How cable_pulled;
    // If the full update sent 1,000,000 bytes, the link drops after 700,000. The count starts at
    // zero because the dropped run gets a chip of its own.
    cable_pulled.drop_after = static_cast<std::size_t>(0.7 * double(different.tally->total_to_device()));
    const Run dropped = update(app_dir, old, cable_pulled);
    describe("The link dropped at 70 % of the host's bytes of a full update", dropped, full.took);
    const Run rerun = update(app_dir, dropped.flash, {});
    describe("The rerun after it", rerun, full.took);

    // The stock app changed in one sector half way through, as a small fix would.
    const sample_firmware::Image stock = sample_firmware::make_set()[3];
    Bytes changed = updated;
    // Rounds down to a sector start: an image of 0x5000 bytes at 0x10000 has its middle at
    // 0x12800, which gives 0x12000.
    const std::size_t middle = (stock.offset + stock.bytes.size() / 2) / 0x1000 * 0x1000;
    // XOR with a nonzero value changes every byte, so the whole sector is certain to differ.
    for (std::size_t at = middle; at < middle + 0x1000; ++at)
        changed[at] ^= 0x5A;
    const Run fix = update(app_dir, changed, {});
    describe("One app changed in 4 KiB in its middle", fix, full.took);

    bench::print_result("full write as before (zlib 9, no compare)", bench::text("%.1f s", full.took.count()), "-", std::nullopt);
    row("rerun: same set over itself", same, full.took, 0.15, true);
    row("rerun: link dropped at 70 %", rerun, full.took, 0.45);
    row("rerun: one app changed in 4 KiB", fix, full.took, 0.60);
    row("every image different", different, full.took, 1.00);
    // 950 bytes against 1000 gives 0.05, printed as 5.0 % fewer; the figure turns negative if the
    // second run sent more.
    const double saved = 1.0 - double(different.tally->total_to_device()) / double(full.tally->total_to_device());
    bench::print_result("wire bytes to the chip, full update",
                        bench::text("zlib 9: %llu, libdeflate 12: %llu (%.1f %% fewer)",
                                    static_cast<unsigned long long>(full.tally->total_to_device()),
                                    static_cast<unsigned long long>(different.tally->total_to_device()), saved * 100.0),
                        "-", std::nullopt);

    if (strategies) {
        std::printf("Other ways to compare, on the short cases and the worst one:\n");
        struct Strategy {
            const char* name;
            flasher::CompareSettings compare;
        };
        const Strategy others[] = {
            {"16 KiB regions, give up after 2 differing", {16 * 1024, 2}},
            {"64 KiB regions, hash every region", {64 * 1024, 0}},
            {"64 KiB regions, write from the first difference to the end", {64 * 1024, 1}},
        };
        for (const Strategy& other : others) {
            // Only the compare settings vary; the rest stays at the defaults used for the runs
            // above.
            How how;
            how.write.compare = other.compare;
            std::printf("== %s\n", other.name);
            describe("  same set", update(app_dir, updated, how), full.took);
            describe("  one app changed in 4 KiB", update(app_dir, changed, how), full.took);
            describe("  rerun after the drop", update(app_dir, dropped.flash, how), full.took);
            describe("  every image different", update(app_dir, old, how), full.took);
        }
    }
    // The dropped run is left out because it is meant to end early. A missed target shows in its
    // row but does not change the exit status.
    return same.done && rerun.done && fix.done && different.done ? 0 : 1;
}
