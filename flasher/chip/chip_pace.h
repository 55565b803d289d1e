#pragma once

#include <optional>
#include <string_view>

// How fast a chip works, as `torvanex-flash probe` measures it and the simulated chip and the
// benches take it up: the probe writes these names into its JSON and devsim reads the same ones, so
// both ends mean the same rate by the same word.
namespace flasher::chip {

struct ChipPace {
    std::optional<double> erase_seconds_per_64k;    // a BEGIN's erase, per 64 KiB erased
    std::optional<double> md5_seconds_per_mb;       // an SPI_FLASH_MD5, per 1,000,000 bytes hashed
    std::optional<double> turnaround_ms_per_block;  // a data block's round trip beyond its bytes on the wire
};

// The object holding the rates, and each rate's key in it.
inline constexpr std::string_view PACE_RATES_KEY = "rates";
inline constexpr std::string_view PACE_ERASE_KEY = "erase_seconds_per_64k";
inline constexpr std::string_view PACE_MD5_KEY = "md5_seconds_per_mb";
inline constexpr std::string_view PACE_TURNAROUND_KEY = "turnaround_ms_per_block";

// The probe's row (e): the object holding it, its list of the block sizes tried, and each one's
// size; a size the chip took carries its turnaround under PACE_TURNAROUND_KEY, which the benches
// put in place of their own at that size.
inline constexpr std::string_view PACE_LARGER_BLOCKS_KEY = "largest_block";
inline constexpr std::string_view PACE_BLOCK_SIZES_KEY = "sizes";
inline constexpr std::string_view PACE_BLOCK_SIZE_KEY = "block_size";

}  // namespace flasher::chip
