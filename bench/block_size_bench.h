#pragma once

#include <cstdint>
#include <vector>

#include "bench/bench_pace.h"
#include "bench/bench_support.h"

namespace bench {

// A clean full write of the sample set in-process at `pace`, once in the 1 KiB blocks every host
// sends and once at each of `sizes` (as `torvanex-flash --block-size` sends them), against a chip
// that takes every block whole. Prints each size's requests and modelled time, with the turnaround
// apart so that a real chip's can be put in its place. False when a write did not finish.
bool by_block_size(const SampleAppDir& app_dir, const Pace& pace, const std::vector<std::uint32_t>& sizes);

}  // namespace bench
