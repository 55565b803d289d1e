#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flasher {

enum class ResetBefore { default_reset, no_reset };
enum class ResetAfter { hard_reset, no_reset };
enum class Command { chip_id, write_flash, probe };

struct ImageArgument {
    std::uint32_t offset = 0;
    std::string path;  // UTF-8, exactly as given

    bool operator==(const ImageArgument&) const = default;
};

// The compressed bytes a data block carries: the most the ESP32-C6's ROM takes, which keeps the
// turnarounds per byte low. A run whose chip refuses or loses such a block goes back to the 1 KiB
// every host sends the ROM. The other sizes are for measuring a write on the bench.
inline constexpr std::uint32_t DEFAULT_BLOCK_SIZE = 6144;
inline constexpr std::uint32_t BLOCK_SIZES[] = {1024, 2048, 4096, DEFAULT_BLOCK_SIZE};

// Everything a run was asked to do, checked for form but not yet against files or the chip.
struct Job {
    std::string chip = "esp32c6";
    std::string port;
    int baud = 115200;
    ResetBefore before = ResetBefore::default_reset;
    ResetAfter after = ResetAfter::hard_reset;
    Command command = Command::chip_id;
    std::vector<ImageArgument> images;  // write-flash only, in the order given
    bool write_all = false;             // write-flash: erase and write every image, even what the flash holds
    bool force = false;                 // write-flash: write although the chip's security or an image's header says not to
    std::optional<std::uint32_t> scratch;  // probe: where the 256 KiB it may erase and write start
    std::optional<std::string> json_path;  // probe: where its results go; a new file of its own when unset
    std::string trace;                  // a file for a line per frame and port event (UTF-8), or none
    std::uint32_t block_size = DEFAULT_BLOCK_SIZE;  // write-flash: compressed bytes a data block carries

    bool operator==(const Job&) const = default;
};

inline constexpr int MIN_BAUD = 9600;
inline constexpr int MAX_BAUD = 4000000;

// The probe's scratch region: 64 KiB aligned, since it erases in the flash's erase blocks, and
// clear of the first 64 KiB, which hold the bootloader, the partition table and the settings.
inline constexpr std::uint32_t SCRATCH_ALIGN = 0x10000;
inline constexpr std::uint32_t SCRATCH_SIZE = 0x40000;
inline constexpr std::uint32_t SCRATCH_LOWEST = 0x10000;

// A command line may ask the tool only for its usage text or its version instead of a run.
enum class Request { run, help, version };

struct Invocation {
    Request request = Request::run;
    Job job;  // meaningful for a run only
};

// Throws Error(usage) with a one-line reason for anything it does not understand. `--help`, `-h`
// and `--version` among the options end the parse: the words after them are not looked at.
Invocation parse_command_line(const std::vector<std::string>& words);

// The words of a run. Asking for the usage text or the version here is a usage error: those are
// answered by the command-line tool, not by a run.
Job parse_arguments(const std::vector<std::string>& words);

}  // namespace flasher
