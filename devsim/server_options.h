#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devsim/modelled_pace.h"
#include "devsim/simulated_rom.h"

namespace devsim {

// The devsim program's command line: where to serve, which flash file to keep, which faults.
struct ServerOptions {
    std::string link_path;
    std::optional<std::string> flash_file;
    std::optional<std::size_t> flash_size;
    bool field_flash = false;  // start with a field device's flash, whatever the flash file holds
    Faults faults;
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError with a one-line reason.
ServerOptions parse_server_options(const std::vector<std::string>& args);

extern const char* const SERVER_USAGE;
// What --help prints after the usage line, for the options whose defaults need words.
extern const char* const SERVER_OPTION_NOTES;

// The program's chip takes this long to hash a million bytes unless told otherwise; the in-process
// chip of the tests takes no time unless asked.
inline constexpr std::chrono::milliseconds DEFAULT_MD5_TIME_PER_MB =
    std::chrono::duration_cast<std::chrono::milliseconds>(modelled_pace::MD5_PER_MB);

}  // namespace devsim
