#include "server_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace devsim {

const char* const SERVER_USAGE =
    "usage: devsim --link PATH [--flash FILE] [--flash-size BYTES] [--silent] [--chip-id N] [--drop-after N] "
    "[--corrupt-at N] [--flip-bit] [--limit-baud] [--latency-us N] [--erase-ms-per-64k N] [--md5-ms-per-mb N] [--noise]";

const char* const SERVER_OPTION_NOTES =
    "  --md5-ms-per-mb N   how long the chip takes to hash 1,000,000 bytes of flash for SPI_FLASH_MD5, in\n"
    "                      milliseconds; default 250, an assumption (no measurement of a real chip behind it)\n";

namespace {

// Decimal, or hexadecimal with 0x.
std::uint64_t parse_number(const std::string& option, const std::string& text) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (text.empty() || error != std::errc() || end != last)
        throw UsageError(option + " needs a number, not \"" + text + "\"");
    return value;
}

}  // namespace

ServerOptions parse_server_options(const std::vector<std::string>& args) {
    ServerOptions options;
    options.faults.md5_time_per_mb = DEFAULT_MD5_TIME_PER_MB;
    using Flag = std::function<void()>;
    using Valued = std::function<void(const std::string& option, const std::string& value)>;
    const std::map<std::string, Flag> flags{
        {"--silent", [&] { options.faults.silent = true; }},
        {"--flip-bit", [&] { options.faults.flip_bit_on_write = true; }},
        {"--limit-baud", [&] { options.faults.limit_to_baud = true; }},
        {"--noise", [&] { options.faults.noise_before_sync = true; }},
        {"--help", [&] { options.help = true; }},
    };
    const std::map<std::string, Valued> valued{
        {"--link", [&](auto&, auto& v) { options.link_path = v; }},
        {"--flash", [&](auto&, auto& v) { options.flash_file = v; }},
        {"--flash-size", [&](auto& o, auto& v) { options.flash_size = parse_number(o, v); }},
        {"--chip-id", [&](auto& o, auto& v) { options.faults.chip_id = static_cast<std::uint32_t>(parse_number(o, v)); }},
        {"--drop-after", [&](auto& o, auto& v) { options.faults.drop_link_after = parse_number(o, v); }},
        {"--corrupt-at", [&](auto& o, auto& v) { options.faults.corrupt_host_byte_at = parse_number(o, v); }},
        {"--latency-us",
         [&](auto& o, auto& v) { options.faults.reply_latency = std::chrono::microseconds(parse_number(o, v)); }},
        {"--md5-ms-per-mb",
         [&](auto& o, auto& v) { options.faults.md5_time_per_mb = std::chrono::milliseconds(parse_number(o, v)); }},
        {"--erase-ms-per-64k",
         [&](auto& o, auto& v) { options.faults.erase_time_per_block = std::chrono::milliseconds(parse_number(o, v)); }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (auto flag = flags.find(word); flag != flags.end()) {
            flag->second();
        } else if (auto option = valued.find(word); option != valued.end()) {
            if (i + 1 >= args.size())
                throw UsageError(word + " needs a value");
            option->second(word, args[++i]);
        } else {
            throw UsageError("unknown option \"" + word + "\"");
        }
    }
    if (!options.help && options.link_path.empty())
        throw UsageError("--link PATH is required");
    return options;
}

}  // namespace devsim
