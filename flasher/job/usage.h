#pragma once

#include <span>
#include <string>
#include <string_view>

namespace flasher {

// One option as the usage text shows it. A new option needs one entry in the table behind
// `option_help` and nothing else here.
struct OptionHelp {
    std::string_view name;        // "--baud"
    std::string_view value;       // "RATE", empty for an option that takes none
    std::string_view text;        // what it does, with its default
    std::string_view short_name;  // "-h", or empty
};

std::span<const OptionHelp> option_help();

// What `torvanex-flash --help` prints: synopsis, commands, options, exit statuses, an example.
std::string usage_text();

}  // namespace flasher
