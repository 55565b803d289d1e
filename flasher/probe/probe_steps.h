#pragma once

#include <cstdint>

#include "flasher/loader/loader.h"
#include "flasher/probe/probe_results.h"

// The probe's measurements and tests, each on a chip already connected with its flash set up. Each
// fills in its part of the results; one that cannot go on throws as the loader does, and the probe
// gets the link back in step before the next.
namespace flasher::probe_steps {

// Where in the scratch region each step writes, so that a trace shows which step a write belongs to.
// (a) needs more than the chip's 32 KiB buffer of output, so its slot is the largest.
inline constexpr std::uint32_t OUTPUT_HELD_AT = 0x00000;
inline constexpr std::uint32_t STREAM_AT = 0x0C000;
inline constexpr std::uint32_t REPEAT_AT = 0x10000;
inline constexpr std::uint32_t DAMAGED_AT = 0x18000;
inline constexpr std::uint32_t TURNAROUND_AT = 0x20000;
// (e): a 32 KiB slot for each larger block size, one after another.
inline constexpr std::uint32_t LARGER_BLOCKS_AT = 0x28000;
inline constexpr std::uint32_t LARGER_BLOCK_SLOT = 0x08000;

// BEGINs of 64 KiB and 256 KiB at `scratch`: the erase rate per 64 KiB from their difference.
void measure_erase(Loader& loader, std::uint32_t scratch, ProbeResults& results);
// MD5s of 256 KiB and of 1 MiB, read only: the hashing rate per 1,000,000 bytes from their difference.
void measure_hashing(Loader& loader, std::uint32_t scratch, std::uint32_t flash_size, ProbeResults& results);
// A stream's data blocks one after another: what each takes beyond its bytes on the wire.
void measure_turnaround(Loader& loader, std::uint32_t at, ProbeResults& results);

void test_output_held(Loader& loader, std::uint32_t at, AssumptionResult& result);
void test_stream_survives(Loader& loader, std::uint32_t at, AssumptionResult& result);
// Leaves the link at whichever rate the chip answered; false when it answered at neither, and the
// chip must be connected again.
bool test_sync_at_new_rate(Loader& loader, int new_baud, AssumptionResult& result);
void test_repeat_refused(Loader& loader, std::uint32_t at, AssumptionResult& result);
void test_damaged_counted(Loader& loader, std::uint32_t at, AssumptionResult& result);
// A stream of its own in blocks of `tried.size`, its BEGIN naming that size: taken (with the
// turnaround per block), refused, or not as sent. A stream that broke is noted in `tried` before
// the error goes on up, for the probe to get back in step.
void try_block_size(Loader& loader, std::uint32_t at, BlockSizeTry& tried);

}  // namespace flasher::probe_steps
