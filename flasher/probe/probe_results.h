#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/chip/chip_pace.h"

namespace flasher {

// What one test of an assumption found: it held, it did not, or what the chip did told neither.
enum class Verdict { held, did_not_hold, could_not_tell };

std::string_view verdict_text(Verdict verdict);

struct AssumptionResult {
    std::string_view key;        // "a" to "d", and "f"
    std::string_view statement;  // what the flasher or the simulated chip takes for granted
    Verdict verdict = Verdict::could_not_tell;
    // Which of the chips the verdict allows this one is, where it allows more than one ("none", say);
    // empty where the verdict says it all.
    std::string answer{};
    std::string saw = "not tested";  // what the chip did, in words
};

// The verdict, and the answer beside it where there is one: "held (none)".
std::string result_text(const AssumptionResult& result);

// Each assumption the flasher's recoveries rest on, as the probe states it.
inline constexpr std::string_view OUTPUT_HELD =
    "the chip holds at most 32 KiB of answered output before programming it: up to 32 KiB (the published ROM) or none (a "
    "chip that programs each block before answering it)";
inline constexpr std::string_view OUTPUT_HELD_32K = "up to 32 KiB";
inline constexpr std::string_view OUTPUT_HELD_NONE = "none";
inline constexpr std::string_view STREAM_SURVIVES =
    "the chip's inflater keeps its state across a SYNC and an SPI_FLASH_MD5 in the middle of a compressed stream";
inline constexpr std::string_view SYNC_AT_NEW_RATE =
    "after a lost answer to CHANGE_BAUDRATE, SYNC is answered at the new rate";
inline constexpr std::string_view REPEAT_REFUSED =
    "a data block sent again with a sequence number the chip has taken is refused, and its stream goes on unharmed";
inline constexpr std::string_view DAMAGED_COUNTED =
    "a data block refused for its checksum (0x07) has used up its sequence number: the same block sent again is "
    "refused (0x05), as the published ROM does";
inline constexpr std::string_view COUNTED = "counted";
inline constexpr std::string_view NOT_COUNTED = "not counted";

// (e): what became of a compressed stream sent in data blocks larger than the 1 KiB every host sends.
enum class BlockTake {
    taken,         // every block answered, and the flash reads back as sent
    refused,       // the chip refused its BEGIN or one of its blocks
    stream_broke,  // an answer went missing, or the chip stopped answering
    not_as_sent,   // every block answered, but the flash does not read back as sent
};

std::string_view block_take_text(BlockTake take);

inline constexpr std::string_view LARGEST_BLOCK = "the largest compressed data block the chip takes (every host sends 1024 bytes)";

struct BlockSizeTry {
    std::uint32_t size = 0;
    std::optional<BlockTake> take;  // empty while the try has not come to an end
    int blocks = 0;
    std::optional<double> seconds;           // the blocks one after another, once taken
    double wire_ms = 0;                      // one block and its answer on the wire, on average
    std::optional<double> turnaround_ms;     // per block, beyond its bytes on the wire
    std::optional<std::uint8_t> error_code;  // of a refusal
    std::string saw;
};

// The timings behind the rates, each in seconds; empty where the measurement could not be made.
struct Timings {
    std::optional<double> begin_64k;
    std::optional<double> begin_256k;
    std::optional<double> md5_256k;
    std::optional<double> md5_1mb;
    std::optional<double> blocks;  // `block_count` data blocks of a stream, one after another
    int block_count = 0;
    int block_baud = 0;            // the rate they went at
    double block_wire_ms = 0;      // one block and its answer on the wire at that rate
};

// A measurement or test that could not be finished, and why.
struct FailedStep {
    std::string what;
    std::string why;
};

struct ProbeResults {
    std::string port;
    std::string chip;  // as the report names it, with its revision
    std::string mac;
    std::uint32_t flash_size = 0;
    std::uint32_t scratch = 0;
    int baud = 0;         // the rate the chip answered at after (c), where the measurements began
    int tested_baud = 0;  // the rate (c) asked the chip to change to
    chip::ChipPace pace;
    Timings timings;
    // In the order of the table's rows; (e) is a row of its own between (d) and (f).
    std::array<AssumptionResult, 5> assumptions{{{"a", OUTPUT_HELD},
                                                 {"b", STREAM_SURVIVES},
                                                 {"c", SYNC_AT_NEW_RATE},
                                                 {"d", REPEAT_REFUSED},
                                                 {"f", DAMAGED_COUNTED}}};
    std::vector<BlockSizeTry> block_sizes;  // (e), in the order tried; it stops at the first not taken
    std::vector<FailedStep> failed_steps;
    bool scratch_left_erased = false;
    std::string trouble;  // why the probe stopped early, or empty

    AssumptionResult& assumption(std::string_view key);
    const AssumptionResult& assumption(std::string_view key) const;
    // (e)'s answer: "up to 4096 bytes", say, or "not tested".
    std::string largest_block() const;
};

}  // namespace flasher
