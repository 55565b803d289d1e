#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace flasher {

// Seconds per million bytes: the ROM erases a whole region inside a BEGIN, inflates and programs
// each block before it answers a DEFL_DATA, and reads the flash back to answer an MD5.
inline constexpr double ERASE_SECONDS_PER_MB = 40.0;
inline constexpr double WRITE_SECONDS_PER_MB = 40.0;
inline constexpr double MD5_SECONDS_PER_MB = 8.0;
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{3000};

// The one place the size of a flash operation turns into how long its answer may take.
inline std::chrono::milliseconds scaled_timeout(std::uint64_t bytes, double seconds_per_mb) {
    const auto scaled = std::chrono::milliseconds(static_cast<std::int64_t>(seconds_per_mb * static_cast<double>(bytes) / 1000.0));
    return std::max(DEFAULT_TIMEOUT, scaled);
}

}  // namespace flasher
