/*
 * Runs the same full write against an in-process simulated chip at several block sizes and prints
 * a table row for each. write_at does one run: it splices the block size into the updater's own
 * command words, sends them through a transport that counts traffic and returns the tally.
 * by_block_size turns that tally into modelled time with chip_time and, where the pace has a
 * probe's turnaround for the size, prices the data blocks at that instead. The modelled time rests
 * on the tally, not on the clock.
 */
#include "bench/block_size_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/counting_transport.h"
#include "devsim/simulated_rom.h"
#include "engine/image_set.h"
#include "engine/update_job.h"
#include "flasher/job/arguments.h"
#include "flasher/session/native_flasher.h"

namespace bench {
namespace {

using Seconds = std::chrono::duration<double>;
using Ms = std::chrono::duration<double, std::milli>;

struct SizedWrite {
    std::uint32_t size = 0;
    WireTally tally;
    Seconds measured{};
    bool done = false;
    // Set only from a flasher::Error; a run that ends with a nonzero status leaves it empty.
    std::string failure;
};

// The updater's write run of every image, in blocks of `size`: the one thing the updater never asks for.
SizedWrite write_at(const SampleAppDir& app_dir, const Pace& pace, std::uint32_t size) {
    SizedWrite run;
    run.size = size;
    // Shared with the counting transport, which fills it while the flasher runs; the copy into the
    // result is taken after the run.
    auto tally = std::make_shared<WireTally>();
    auto rom = std::make_shared<devsim::SimulatedRom>(pace.paced());
    flasher::NativeFlasher flasher(counting([rom] { return devsim::make_in_process_transport(rom, "SIM0"); }, tally));
    std::vector<std::string> words = write_vector("SIM0", every_image_key(), app_dir.path());
    const auto command = std::find(words.begin(), words.end(), "write-flash");
    // The option goes before the command word, giving "--block-size 4096 write-flash" for 4096.
    words.insert(command, {"--block-size", std::to_string(size)});
    const auto began = std::chrono::steady_clock::now();
    try {
        run.done = flasher.run(words, {}) == 0;
    } catch (const flasher::Error& error) {
        run.failure = error.what();
    }
    run.measured = std::chrono::steady_clock::now() - began;
    run.tally = *tally;
    return run;
}

}  // namespace

bool by_block_size(const SampleAppDir& app_dir, const Pace& pace, const std::vector<std::uint32_t>& sizes) {
    // The default size comes first and repeats are dropped: with a default of 1024, sizes 4096,
    // 1024, 4096 give 1024, 4096.
    std::vector<std::uint32_t> all{flasher::DEFAULT_BLOCK_SIZE};
    for (const std::uint32_t size : sizes) {
        if (std::find(all.begin(), all.end(), size) == all.end())
            all.push_back(size);
    }
    const double turnaround_ms = Ms(pace.reply_latency).count();
    std::printf("A clean full write in-process, by data block size: the write run alone (no chip-id run before it, no"
                " reset run after), against a chip that takes every block whole, at %.3f ms turnaround a request (%s).\n"
                "Modelled time = link + erase + programming + hashing + requests x turnaround: a real chip's turnaround at each"
                " size (the probe's row (e)) goes in place of the last term for the data blocks, as the last column"
                " does where --profile names a probe's file whose row (e) took that size.\nThe chip's pace: %s.\n\n",
                turnaround_ms, pace.source().c_str(), pace.figures().c_str());
    std::printf("| block size | requests | data blocks | bytes to the chip | link | erase | programming | hashing |"
                " requests x %.3f ms | link + chip | measured | link + chip, data blocks at the probe's turnaround |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|\n",
                turnaround_ms);
    bool ok = true;
    for (const std::uint32_t size : all) {
        const SizedWrite run = write_at(app_dir, pace, size);
        if (!run.done) {
            std::printf("| %u | the write did not finish: %s |\n", size, run.failure.c_str());
            print_result(text("clean full write, %u-byte blocks", size), "did not finish", "-", std::nullopt);
            // A failed size still gets its row and turns the result false, and the remaining sizes
            // run.
            ok = false;
            continue;
        }
        const ChipTime chip = chip_time(run.tally, pace);
        const double model = run.tally.link_seconds() + chip.total();
        // The probe's turnaround of a block already holds the chip's wait before answering it.
        std::string probed = "-";
        if (const auto found = pace.turnaround_ms_by_block.find(size); found != pace.turnaround_ms_by_block.end()) {
            // Requests other than data blocks keep the pace's latency. With 1,000 requests, 900 of
            // them data blocks, 1 ms latency and a 5 ms turnaround, the 1 s latency term gives way
            // to 0.1 s + 4.5 s.
            const double others = double(run.tally.requests - run.tally.data_blocks) * Seconds(pace.reply_latency).count();
            const double blocks = double(run.tally.data_blocks) * found->second / 1000.0;
            probed = text("%.3f s (%.2f ms a block)", model - chip.latency + others + blocks, found->second);
        }
        std::printf("| %u | %llu | %llu | %llu | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %s |\n", size,
                    static_cast<unsigned long long>(run.tally.requests), static_cast<unsigned long long>(run.tally.data_blocks),
                    static_cast<unsigned long long>(run.tally.total_to_device()), run.tally.link_seconds(), chip.erase,
                    chip.programming, chip.hashing, chip.latency, model, run.measured.count(), probed.c_str());
        print_result(text("clean full write, %u-byte blocks", size),
                     text("%llu req, %.2f s modelled", static_cast<unsigned long long>(run.tally.requests), model), "-",
                     std::nullopt);
    }
    std::printf("\n");
    return ok;
}

}  // namespace bench
