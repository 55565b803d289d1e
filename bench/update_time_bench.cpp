/*
 * Runs the sample set's update job over byte-counting transports, times it, and sets the time
 * against a model worked out from the counted traffic. A run without link or chip time comes
 * first, because the later reports split their excess time with it. After it come runs through the
 * devsim program on a pseudo-terminal and runs against a chip object in this process. The
 * in-process run, if it finishes, becomes the clean baseline that the fault scenarios and the
 * reply-noise runs are divided by, so neither can start without it. Each timed run carries its own
 * traffic tally, which the transports fill and the reports read afterwards.
 */
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "bench/bench_pace.h"
#include "bench/bench_support.h"
#include "bench/block_size_bench.h"
#include "bench/counting_transport.h"
#include "bench/process_stats.h"
#include "devsim/pace_profile.h"
#include "devsim/simulated_rom.h"
#include "engine/image_set.h"
#include "engine/update_job.h"
#include "flasher/job/arguments.h"
#include "flasher/loader/compression.h"
#include "flasher/protocol/protocol.h"
#include "flasher/session/native_flasher.h"
#include "flasher/transport/serial_transport.h"
#include "tools/sample_firmware.h"

// A full update of the sample firmware against the simulated chip at the pace of a real cable
// and chip, compared with what that pace allows: the wire time of every byte at the rate it was
// sent, plus the chip's erase time and its answer latency. The chip's pace is the benches'
// assumption, or what a probe of a real chip measured (--profile).
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Used only in the printed heading. report() takes its rates from the tally, so changing this
// number does not change the speed of any run.
constexpr int FAST_BAUD = 460800;
// Largest accepted measured / (link + chip): a model of 60 s allows 63 s. The "<= 1.05 x" texts
// given to print_result are plain literals and have to be changed along with it.
constexpr double TARGET_RATIO = 1.05;

using bench::chip_time;
using bench::ChipTime;
using bench::Pace;

// What run_job reads out of the job's messages. The defaults describe a job that left no message
// at all, which therefore counts as not done.
struct Outcome {
    bool done = false;
    std::string last_message;
    int repeats = 0;  // requests asked again
    int resyncs = 0;  // streams broken off and the link synced again
};

// Runs the job to its end and only then drains the queue, so the messages are inspected after the
// flashing work is over. The loop stops at the first take() that yields nothing.
Outcome run_job(flasher::Flasher& flasher, const std::string& port, const bench::SampleAppDir& app_dir) {
    ProgressQueue q;
    run_update_job(flasher, port, every_image_key(), q, app_dir.path());
    Outcome outcome;
    while (auto message = q.take()) {
        // Overwritten by each message, so the last one decides: a KIND_DONE followed by a message
        // of another kind leaves this false.
        outcome.done = message->kind == KIND_DONE;
        outcome.last_message = message->kind + ": " + message->text;
        // This count and the next match the wording of the messages. If the engine's texts change,
        // both stay at 0 without any error, so the phrases must be kept in step.
        outcome.repeats += message->text.find("Asking the chip again") != std::string::npos ? 1 : 0;
        outcome.resyncs += message->text.find("without reconnecting") != std::string::npos ? 1 : 0;
    }
    return outcome;
}

// Prints the total, then its split by rate in ascending order, since std::map iterates by key.
// With {115200: 500, 460800: 9000} and a total of 9500 it prints "9500 (500 at 115200, 9000 at
// 460800)". The total is the caller's and is not summed here.
void print_bytes(const char* direction, const std::map<int, std::uint64_t>& by_baud, std::uint64_t total) {
    std::printf("  wire bytes %s: %llu (", direction, static_cast<unsigned long long>(total));
    const char* separator = "";
    for (const auto& [baud, bytes] : by_baud) {
        std::printf("%s%llu at %d", separator, static_cast<unsigned long long>(bytes), baud);
        separator = ", ";
    }
    std::printf(")\n");
}

// Prints the comparison and returns measured / (link + chip).
double report(const char* label, const bench::WireTally& tally, Seconds measured, const Pace& pace) {
    const double link = tally.link_seconds();
    // Only for the printed line, in units of 64 KiB: 196608 erased bytes show as 3.00. The erase
    // time itself comes from chip_time().
    const double erase_blocks = double(tally.erased_bytes) / 65536.0;
    const ChipTime chip = chip_time(tally, pace);
    // Adds link and chip time as if they never overlapped. Chip work done while bytes are still on
    // the wire therefore lowers the ratio instead of raising it.
    const double model = link + chip.total();
    const double ratio = measured.count() / model;
    // What remains after the time blocked in reads and writes. The port-open time is printed
    // separately but not subtracted, so it is part of this figure as well.
    const double elsewhere = measured.count() - Seconds(tally.reading + tally.writing).count();

    std::printf("%s\n", label);
    print_bytes("host->device", tally.to_device, tally.total_to_device());
    print_bytes("device->host", tally.to_host, tally.total_to_host());
    std::printf("  link-limited time: %.3f s (each byte x 10 bits / the rate it was sent at)\n", link);
    // Iterates over the addresses of the two maps so that the label can be chosen by comparing
    // pointers. Each byte costs 10 bits on the wire (start, eight data, stop), so 92160 bytes at
    // 460800 baud give 2.000 s.
    for (const auto* direction : {&tally.to_device, &tally.to_host})
        for (const auto& [baud, bytes] : *direction)
            std::printf("    %s %llu bytes at %d: %.3f s\n", direction == &tally.to_device ? "host->device" : "device->host",
                        static_cast<unsigned long long>(bytes), baud, double(bytes) * 10.0 / baud);
    // The arguments must stay in the order of the four joined format strings. The 64-bit counts
    // are cast because %llu needs unsigned long long, while std::uint64_t may be another type on
    // some platforms.
    std::printf("  modelled chip time: %.3f s = erase %.3f s (%llu bytes = %.2f x 64 KiB at %.2f s)"
                " + programming %.3f s (%llu bytes the BEGINs named, at %.3f ms per 256-byte page)"
                " + hashing %.3f s (%llu bytes at %.2f s per MB)"
                " + latency %.3f s (%llu requests x %.3f ms; %llu reply packets, the SYNCs' extra answers share one latency)\n",
                chip.total(), chip.erase, static_cast<unsigned long long>(tally.erased_bytes), erase_blocks,
                Seconds(pace.erase_per_64k).count(), chip.programming, static_cast<unsigned long long>(tally.programmed_bytes),
                std::chrono::duration<double, std::milli>(pace.program_per_page).count(), chip.hashing, static_cast<unsigned long long>(tally.hashed_bytes),
                Seconds(pace.md5_per_mb).count(), chip.latency, static_cast<unsigned long long>(tally.requests),
                std::chrono::duration<double, std::milli>(pace.reply_latency).count(), static_cast<unsigned long long>(tally.reply_packets));
    std::printf("  link + chip: %.3f s\n", model);
    std::printf("  measured: %.3f s over %d flasher runs (port open %.3f s; waiting in reads %.3f s, in writes %.3f s;"
                " elsewhere %.3f s: opening, compressing, hashing, the flasher's deliberate pauses)\n",
                measured.count(), tally.runs, Seconds(tally.port_open).count(), Seconds(tally.reading).count(),
                Seconds(tally.writing).count(), elsewhere);
    std::printf("  ratio measured / (link + chip): %.4f (target <= %.2f)\n", ratio, TARGET_RATIO);
    // With a model of 60 s and 64.5 s measured, the limit is 63 s and the line reads 1.500 s over
    // the 63.000 s allowed.
    if (ratio > TARGET_RATIO)
        std::printf("  SHORTFALL: %.3f s over the %.3f s allowed\n", measured.count() - TARGET_RATIO * model,
                    TARGET_RATIO * model);
    std::printf("\n");
    return ratio;
}

// Prints the verdict line for one run. An unfinished update fails whatever its ratio, because a
// run that broke off early can look fast.
void summarise(const char* measure, double ratio, Seconds measured, bool done) {
    if (!done) {
        bench::print_result(measure, "update did not finish", "<= 1.05 x (link + chip)", false);
        return;
    }
    bench::print_result(measure, bench::text("%.3f (%.1f s)", ratio, measured.count()), "<= 1.05 x (link + chip)",
                        ratio <= TARGET_RATIO);
}

// One timed update with its traffic. Copies of a Timed share the same tally through the pointer,
// while the default initializer gives every newly made one an empty tally of its own.
struct Timed {
    std::shared_ptr<bench::WireTally> tally = std::make_shared<bench::WireTally>();
    Seconds measured{};
    Outcome outcome;
};

// Every transport the flasher opens is wrapped so that it counts into this run's tally, which thus
// adds up all the connections of one update. The result is returned even when the update failed,
// so callers have to check outcome.done before trusting the time.
Timed timed_update(const flasher::TransportFactory& transport, const std::string& port, const bench::SampleAppDir& app_dir) {
    Timed run;
    flasher::NativeFlasher flasher(bench::counting(transport, run.tally));
    // Started after the flasher is built, so its construction is not counted. Everything inside
    // run_job is, including compression and the draining of the message queue.
    const auto began = std::chrono::steady_clock::now();
    run.outcome = run_job(flasher, port, app_dir);
    run.measured = std::chrono::steady_clock::now() - began;
    if (!run.outcome.done)
        std::printf("the update did not finish: %s\n", run.outcome.last_message.c_str());
    return run;
}

// Makes a new chip on each call, so nothing written or damaged in one run carries over to the
// next. The pace is merged into the same value that holds the faults.
std::shared_ptr<devsim::SimulatedRom> paced_chip(const Pace& pace, const devsim::Faults& faults = {}) {
    return std::make_shared<devsim::SimulatedRom>(pace.paced(faults));
}

// The returned factory shares ownership of the chip, and each transport it makes talks to that
// same chip. An update that reconnects therefore finds the flash as its previous connection left
// it.
flasher::TransportFactory in_process_link(std::shared_ptr<devsim::SimulatedRom> rom) {
    return [rom = std::move(rom)] { return devsim::make_in_process_transport(rom, "SIM0"); };
}

// The same update against a chip that takes no time and a link without a rate: what is left is
// the host's own work and the flasher's fixed pauses, which no link or chip can shorten.
Seconds host_floor(const bench::SampleAppDir& app_dir) {
    // A default-constructed chip, without the pace that paced_chip() would add.
    const Timed run = timed_update(in_process_link(std::make_shared<devsim::SimulatedRom>()), "SIM0", app_dir);
    // Compression is timed again by itself after the update, only to show its share in the printed
    // text. It is not subtracted from the floor.
    Seconds compressing{};
    for (const sample_firmware::Image& image : sample_firmware::make_set()) {
        const auto began = std::chrono::steady_clock::now();
        // The compressed result is dropped, as only the time matters here.
        flasher::compress_image(image.bytes, flasher::rom::WRITE_BLOCK);
        compressing += std::chrono::steady_clock::now() - began;
    }
    std::printf("Host floor: the same update against an in-process chip that takes no time: %.3f s\n"
                "  (of which compressing the five images at libdeflate level 12: %.3f s; the rest is the flasher's fixed\n"
                "  pauses: reset pulses and the wait for boot text at each of the 3 connections, the settling\n"
                "  pause after the baud change, the reset pulse at the end, and its bookkeeping)\n\n",
                run.measured.count(), compressing.count());
    // Zero stands for a floor that could not be measured, and main() turns it into a failing exit
    // code. With a floor of 0, explain_excess() books the whole excess as turnaround.
    return run.outcome.done ? run.measured : Seconds(0);
}

// What the measured time holds beyond link + chip, set against the host floor.
void explain_excess(const Timed& run, Seconds floor, const Pace& pace) {
    const double model = run.tally->link_seconds() + chip_time(*run.tally, pace).total();
    const double excess = run.measured.count() - model;
    // Example: a model of 60 s, 62.4 s measured and a floor of 1.8 s leave an excess of 2.4 s and
    // a turnaround of 0.6 s, which over 3000 requests is 200 us each. The figure goes negative
    // when the excess is smaller than the floor.
    const double turnaround = excess - floor.count();
    std::printf("  beyond link + chip: %.3f s = host floor %.3f s + %.3f s of turnaround (%.0f us per request)\n\n", excess,
                floor.count(), turnaround, turnaround / double(run.tally->requests) * 1e6);
}

// Returns whether the update finished, not whether it met the target. The ratio is written only
// after devsim has started; before that the caller's value stays.
bool through_devsim_once(const bench::SampleAppDir& app_dir, Seconds floor, const Pace& pace, double& ratio) {
    // Declared before the run so that it outlives it: the update talks to the link this object
    // provides. Each call starts its own, so repeated runs do not share a device.
    bench::DevsimServer devsim(pace.devsim_options());
    if (devsim.link().isEmpty()) {
        std::printf("through devsim: %s\n", devsim.failure().c_str());
        bench::print_result("update time, devsim on a pty", "devsim did not start", "<= 1.05 x (link + chip)", false);
        return false;
    }
    // The factory makes a new serial transport whenever it is called, and the devsim link serves
    // as the port name. This is the path that also exercises the serial port code.
    const Timed run = timed_update([] { return std::make_unique<flasher::SerialTransport>(); }, devsim.link().toStdString(), app_dir);
    ratio = report("Through the devsim program on a pseudo-terminal (serial port code):", *run.tally, run.measured, pace);
    explain_excess(run, floor, pace);
    summarise("update time, devsim on a pty", ratio, run.measured, run.outcome.done);
    return run.outcome.done;
}

// The ratio wanders from run to run with what else the machine does; a target met once says little.
bool through_devsim(const bench::SampleAppDir& app_dir, Seconds floor, const Pace& pace, int runs) {
    int within = 0;
    double worst = 0;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        // Reset for each run. It stays 0 if devsim does not start, and the check for ratio > 0
        // below then keeps that run from counting as within the target.
        double ratio = 0;
        // The call stands before "&& ok" so that short-circuiting cannot skip it: the remaining
        // runs still happen after one has failed.
        ok = through_devsim_once(app_dir, floor, pace, ratio) && ok;
        within += ratio > 0 && ratio <= TARGET_RATIO ? 1 : 0;
        worst = std::max(worst, ratio);
    }
    // A single run has already printed its own verdict. For ratios of 1.03, 1.06 and 1.04 this
    // line says 2 of 3 within, worst 1.060, and fails.
    if (runs > 1)
        bench::print_result(bench::text("update time, devsim on a pty, %d runs", runs),
                            bench::text("%d of %d within; worst %.3f", within, runs, worst), "<= 1.05 x (link + chip) in every run",
                            within == runs);
    return ok;
}

// Makes the baseline for the scenarios and the noise runs. The clean result is filled in only by a
// finished update, and an empty one makes main() skip both.
bool in_process(const bench::SampleAppDir& app_dir, Seconds floor, const Pace& pace, std::optional<Timed>& clean) {
    const Timed run = timed_update(in_process_link(paced_chip(pace)), "SIM0", app_dir);
    const double ratio = report("In-process simulated chip (no serial port code):", *run.tally, run.measured, pace);
    explain_excess(run, floor, pace);
    summarise("update time, in-process", ratio, run.measured, run.outcome.done);
    if (run.outcome.done)
        clean = run;
    return run.outcome.done;
}

// The same in-process update with one bit flipped in every `every`th answer of the chip, once per
// seed (the seed picks the bits), each set against the clean run.
bool with_reply_noise(const bench::SampleAppDir& app_dir, const Timed& clean, const Pace& pace, std::size_t every, int seeds) {
    // Measured against the clean run and not against link + chip: a clean run of 60 s allows 66 s.
    constexpr double TARGET = 1.10;
    std::printf("In-process, one bit flipped in every %zuth answer of the chip, against the clean in-process run (%.3f s):\n",
                every, clean.measured.count());
    double worst = 0;
    bool all_done = true;
    for (int seed = 1; seed <= seeds; ++seed) {
        devsim::Faults noise;
        noise.flip_reply_bit_every = every;
        noise.reply_noise_seed = static_cast<std::uint32_t>(seed);
        // Kept in a variable because the count of damaged answers is read from the chip after the
        // run.
        const auto rom = paced_chip(pace, noise);
        const Timed run = timed_update(in_process_link(rom), "SIM0", app_dir);
        const double ratio = run.measured / clean.measured;
        std::printf("  seed %d: %s in %.3f s, %.3f x the clean run; %zu answers damaged, %d requests asked again, %d streams"
                    " resynced; %llu requests, %llu bytes erased\n",
                    seed, run.outcome.done ? "done" : "NOT DONE", run.measured.count(), ratio, rom->struck().flipped_replies,
                    run.outcome.repeats, run.outcome.resyncs, static_cast<unsigned long long>(run.tally->requests),
                    static_cast<unsigned long long>(run.tally->erased_bytes));
        // Every seed is run even after a failure. A single unfinished update is enough to fail the
        // verdict below, whatever the worst ratio is.
        all_done = all_done && run.outcome.done;
        worst = std::max(worst, ratio);
    }
    std::printf("\n");
    bench::print_result(bench::text("update time, 1 in %zu answers noisy, %d seeds", every, seeds),
                        all_done ? bench::text("worst %.3f x clean", worst) : std::string("an update did not finish"),
                        bench::text("<= %.2f x clean", TARGET), all_done && worst <= TARGET);
    return all_done;
}

// The flash of a device that already holds the sample set, for a second press; `older_stock` puts
// an older stock app in its place, for an update that changes one app.
std::vector<std::uint8_t> flash_holding_the_set(bool older_stock) {
    // 0xFF is what erased flash reads as, so the gaps between the images look never written.
    std::vector<std::uint8_t> flash(devsim::DEFAULT_FLASH_SIZE, 0xFF);
    for (const sample_firmware::Image& image : sample_firmware::make_set()) {
        std::vector<std::uint8_t> bytes = image.bytes;
        // The XOR value grows by one every 4096 bytes: 0x5A for the first 4096, 0x5B for the next.
        // The size and offset stay the same, so only the content of this one app differs from the
        // set.
        if (older_stock && image.file_name == "stock-ota0.app")
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ (0x5A + i / 4096));
        // Each image must end within DEFAULT_FLASH_SIZE, since std::copy does no bounds check.
        std::copy(bytes.begin(), bytes.end(), flash.begin() + image.offset);
    }
    return flash;
}

// One update against a chip that starts with `flash` (erased when empty) and shows `fault`, set
// against the clean full write: what the run cost in requests, bytes hashed, bytes erased and time.
bool scenario(const bench::SampleAppDir& app_dir, const Timed& clean, const Pace& pace, const char* label, const devsim::Faults& fault,
              const std::vector<std::uint8_t>& flash = {}) {
    auto rom = paced_chip(pace, fault);
    // Has to happen before the update starts, because the job decides what to write by comparing
    // with what the chip holds.
    if (!flash.empty())
        rom->load_flash(flash);
    const Timed run = timed_update(in_process_link(rom), "SIM0", app_dir);
    const double model = run.tally->link_seconds() + chip_time(*run.tally, pace).total();
    std::printf("  %-44s %s: %llu requests, %.2f MB hashed (%.2f s), %.2f MB erased, link + chip %.2f s, measured %.2f s"
                " (%.3f x the clean full write)\n",
                label, run.outcome.done ? "done" : "NOT DONE", static_cast<unsigned long long>(run.tally->requests),
                double(run.tally->hashed_bytes) / 1e6, chip_time(*run.tally, pace).hashing, double(run.tally->erased_bytes) / 1e6, model,
                run.measured.count(), run.measured / clean.measured);
    // Recorded without a target or a verdict: these figures are for comparison, and only an
    // unfinished update makes the scenario fail.
    bench::print_result(bench::text("%s", label),
                        bench::text("%llu req, %.2f MB hashed, %.1f s", static_cast<unsigned long long>(run.tally->requests),
                                    double(run.tally->hashed_bytes) / 1e6, run.measured.count()),
                        "-", std::nullopt);
    return run.outcome.done;
}

// What each kind of run costs now that a run which erases proves the whole flash: before its first
// erase it hashes the flash outside the images, after its last write that again, and it reads back
// each image an erase since its own verification could have reached. A run that erases nothing
// hashes nothing more than its comparison and its verifications.
bool in_process_scenarios(const bench::SampleAppDir& app_dir, const Timed& clean, const Pace& pace) {
    std::printf("In-process, each kind of run at the bench's pace (hashing %lld ms per MB):\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(pace.md5_per_mb).count()));
    // The clean run is not repeated; its stored tally and time are printed in the same columns as
    // the scenarios, so the rows can be compared directly.
    std::printf("  %-44s done: %llu requests, %.2f MB hashed (%.2f s), %.2f MB erased, link + chip %.2f s, measured %.2f s\n",
                "a clean full write", static_cast<unsigned long long>(clean.tally->requests), double(clean.tally->hashed_bytes) / 1e6,
                chip_time(*clean.tally, pace).hashing, double(clean.tally->erased_bytes) / 1e6,
                clean.tally->link_seconds() + chip_time(*clean.tally, pace).total(), clean.measured.count());
    bench::print_result("a clean full write",
                        bench::text("%llu req, %.2f MB hashed, %.1f s", static_cast<unsigned long long>(clean.tally->requests),
                                    double(clean.tally->hashed_bytes) / 1e6, clean.measured.count()),
                        "-", std::nullopt);
    bool ok = scenario(app_dir, clean, pace, "a second press, nothing to write", {}, flash_holding_the_set(false));
    // The scenario is called before "&& ok", so the later ones run even if an earlier one did not
    // finish.
    ok = scenario(app_dir, clean, pace, "one app changed", {}, flash_holding_the_set(true)) && ok;
    devsim::Faults noise;
    noise.noise_every_data_frame = 1000;  // the 1000th data block of about 1500, once
    ok = scenario(app_dir, clean, pace, "one data block damaged and sent again", noise) && ok;
    // The partition table's BEGIN with bit 15 of its offset flipped: it lands on the bootloader,
    // the table does not read back and is written again, and the proof finds the bootloader run
    // over and writes it again.
    devsim::Faults misplaced;
    // Bit 15 is worth 0x8000, so flipping it in the table's offset of 0x8000 gives 0x0.
    misplaced.damage_begins = {devsim::BeginDamage{2, devsim::BeginDamage::Word::offset, 15}};
    ok = scenario(app_dir, clean, pace, "the table's write request sent to 0x0", misplaced) && ok;
    std::printf("\n");
    return ok;
}

}  // namespace

// Exits with 2 for a bad command line, 1 if the floor or a requested run did not finish, and 0
// otherwise. In the runs defined above, a missed time target is printed but does not change the
// exit code.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bool with_devsim = true;
    bool with_in_process = true;
    bool with_faults = true;
    int devsim_runs = 1;
    // 0 leaves the noise runs out; the seed count has an effect only when this is set.
    int noise_every = 0;
    int noise_seeds = 3;
    std::vector<std::uint32_t> block_sizes;
    Pace pace;
    for (int i = 1; i < argc; ++i) {
        // A numeric option is taken only if a value follows and atoi() makes it positive.
        // "--devsim-runs 0", or the option as the last word, matches no branch and ends in the
        // usage text. The ++i in the body steps over the value.
        if (std::strcmp(argv[i], "--devsim-runs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            devsim_runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--reply-noise") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            noise_every = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--noise-seeds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            noise_seeds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-in-process") == 0) {
            with_in_process = false;
        } else if (std::strcmp(argv[i], "--no-devsim") == 0) {
            with_devsim = false;
        } else if (std::strcmp(argv[i], "--no-faults") == 0) {
            with_faults = false;
        } else if (std::strcmp(argv[i], "--block-size") == 0 && i + 1 < argc) {
            const std::string size = argv[++i];
            // Compared as text, so only the exact spelling of a listed size passes: "4096" is
            // found, "04096" is not.
            const auto known = std::find_if(std::begin(flasher::BLOCK_SIZES), std::end(flasher::BLOCK_SIZES),
                                            [&](std::uint32_t n) { return std::to_string(n) == size; });
            if (known == std::end(flasher::BLOCK_SIZES)) {
                std::fprintf(stderr, "bench-update-time: --block-size %s: expected 1024, 2048, 4096 or 6144\n", size.c_str());
                return 2;
            }
            block_sizes.push_back(*known);
        } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            try {
                // Replaces the whole pace, so with several profiles the last one counts. It
                // applies to every paced run, as they all start after the arguments are read.
                pace = Pace::from_profile(argv[++i]);
            } catch (const devsim::ProfileError& error) {
                std::fprintf(stderr, "bench-update-time: --profile: %s\n", error.what());
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: bench-update-time [--devsim-runs N] [--no-devsim] [--no-in-process] [--no-faults]"
                                 " [--reply-noise N [--noise-seeds K]] [--profile FILE] [--block-size N]...\n");
            return 2;
        }
    }

    const bench::SampleAppDir app_dir;
    std::printf("Update time: the sample set, %zu bytes in 5 images, link limited to %d baud 8N1 after the"
                " connection at 115200, %s (%s; %s)\n",
                app_dir.total_bytes(), FAST_BAUD, pace.figures().c_str(), pace.source().c_str(), bench::load_note().c_str());
    for (const std::string& line : app_dir.listing())
        std::printf("  %s\n", line.c_str());
    std::printf("\n");

    const Seconds floor = host_floor(app_dir);
    // A failed floor already decides the exit code, but the runs that follow still take place.
    bool ok = floor.count() > 0;
    if (with_devsim)
        ok = through_devsim(app_dir, floor, pace, devsim_runs) && ok;
    std::optional<Timed> clean;
    // Reply noise needs the clean run as its baseline, so --reply-noise brings this run about even
    // with --no-in-process. The fault scenarios below still stay out in that case.
    if (with_in_process || noise_every > 0)
        ok = in_process(app_dir, floor, pace, clean) && ok;
    if (with_in_process && with_faults && clean)
        ok = in_process_scenarios(app_dir, *clean, pace) && ok;
    if (noise_every > 0 && clean)
        ok = with_reply_noise(app_dir, *clean, pace, static_cast<std::size_t>(noise_every), noise_seeds) && ok;
    if (!block_sizes.empty())
        ok = bench::by_block_size(app_dir, pace, block_sizes) && ok;
    return ok ? 0 : 1;
}
