#include <algorithm>

#include "flasher/probe/known_stream.h"
#include "flasher/probe/probe_steps.h"
#include "flasher/protocol/slip.h"

namespace flasher::probe_steps {
namespace {

constexpr std::uint32_t KIB_64 = 0x10000;
constexpr std::uint32_t KIB_256 = 0x40000;
constexpr std::uint32_t MIB = 0x100000;
// Enough blocks that one slow answer does not decide the turnaround, few enough to take a second.
constexpr std::size_t TURNAROUND_BYTES = 32 * 1024;
// An answer to a data block: its 12 bytes and the two frame ends; nothing in it needs escaping.
constexpr std::size_t BLOCK_ANSWER_WIRE_BYTES = 14;

template <typename Step>
double seconds_of(Step&& step) {
    const auto started = Clock::now();
    step();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

void measure_erase(Loader& loader, std::uint32_t scratch, ProbeResults& results) {
    Timings& t = results.timings;
    t.begin_64k = seconds_of([&] { loader.begin_stream(scratch, KIB_64, 1); });
    t.begin_256k = seconds_of([&] { loader.begin_stream(scratch, KIB_256, 1); });
    // What both BEGINs share (the request, the answer, the chip's own start) falls out of the difference.
    results.pace.erase_seconds_per_64k = std::max(0.0, (*t.begin_256k - *t.begin_64k) / 3.0);
}

void measure_hashing(Loader& loader, std::uint32_t scratch, std::uint32_t flash_size, ProbeResults& results) {
    // Away from the scratch region where the flash has room, so that it hashes other flash than its own.
    const std::uint32_t elsewhere = scratch >= MIB ? 0 : scratch + KIB_256;
    if (std::uint64_t(elsewhere) + MIB > flash_size)
        throw Error(ErrorKind::device, "the flash has no 1 MiB to hash besides the scratch region");
    Timings& t = results.timings;
    t.md5_256k = seconds_of([&] { loader.flash_md5(scratch, KIB_256); });
    t.md5_1mb = seconds_of([&] { loader.flash_md5(elsewhere, MIB); });
    results.pace.md5_seconds_per_mb = std::max(0.0, (*t.md5_1mb - *t.md5_256k) / double(MIB - KIB_256) * 1e6);
}

void measure_turnaround(Loader& loader, std::uint32_t at, ProbeResults& results) {
    const KnownStream known(TURNAROUND_BYTES, 0x7A);
    loader.begin_stream(at, known.write_size(), known.blocks());
    std::size_t wire_bytes = 0;
    const double took = seconds_of([&] {
        for (std::uint32_t seq = 0; seq < known.blocks(); ++seq) {
            const auto block = known.stream.block(seq);
            std::vector<std::uint8_t> data(rom::DATA_HEADER_SIZE);
            data.insert(data.end(), block.begin(), block.end());
            wire_bytes += slip::encode(build_request(rom::Op::flash_defl_data, data)).size() + BLOCK_ANSWER_WIRE_BYTES;
            loader.send_block(seq, block, known.stream.block_output[seq]);
        }
    });
    Timings& t = results.timings;
    t.blocks = took;
    t.block_count = static_cast<int>(known.blocks());
    t.block_baud = loader.baud();
    t.block_wire_ms = double(wire_bytes) * 10.0 / t.block_baud * 1000.0 / t.block_count;
    results.pace.turnaround_ms_per_block = std::max(0.0, took * 1000.0 / t.block_count - t.block_wire_ms);
}

}  // namespace flasher::probe_steps
