/*
 * Turns the words of a command line into a checked job, or throws a usage error that gives the
 * reason. A single index moves forward over the words: options first, then the command, then the
 * command's own words, each stage starting where the one before stopped. Rules that tie an option
 * to a command need both, so they stand after the walk. The small parse functions return an empty
 * optional for bad text and leave the wording of the refusal to their caller, which knows the
 * option. Nothing here opens a file or a port.
 */
#include "flasher/job/arguments.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "flasher/include/flasher.h"

namespace flasher {
namespace {

// Being noreturn, it lets callers use a value straight after the check that refused its absence,
// with no else branch.
[[noreturn]] void refuse(const std::string& reason) { throw Error(ErrorKind::usage, reason); }

std::optional<std::uint32_t> parse_offset(std::string_view word) {
    // The prefix is required, so a plain 4096 is refused rather than guessed at. The size test
    // rules out a bare 0x and keeps the index reads inside the word.
    if (word.size() < 3 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X'))
        return std::nullopt;
    const std::string_view digits = word.substr(2);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops at the first character that is no digit and reports success for what came
    // before, so the end must be compared too: 0x10zz stops at the z and is refused. A value above
    // 0xFFFFFFFF comes back as an error, not cut to 32 bits.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<int> parse_baud(std::string_view word) {
    int value = 0;
    // The empty test comes first because word[0] needs a character. For a signed type from_chars
    // would accept a leading minus; here either sign is refused before it runs.
    if (word.empty() || word[0] == '+' || word[0] == '-')
        return std::nullopt;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 10);
    // Both ends of the range are valid: 9600 and 4000000 pass, while 9599 and 115200x do not.
    if (error != std::errc() || end != word.data() + word.size() || value < MIN_BAUD || value > MAX_BAUD)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_block_size(std::string_view word) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 10);
    if (word.empty() || error != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    // Being a number is not enough: 3000 parses and is still refused because the table does not
    // hold it.
    for (const std::uint32_t size : BLOCK_SIZES) {
        if (value == size)
            return value;
    }
    return std::nullopt;
}

// A word such as -p does not count as an option; it ends the option loop and is then refused as an
// unknown command.
bool is_option(const std::string& word) { return word.starts_with("--") || word == "-h"; }

// Walks the words once: options, then one command word, then that command's own words.
class Parser {
public:
    // Keeps a reference, so the vector must outlive the parser and stay unchanged while it runs.
    explicit Parser(const std::vector<std::string>& words) : words_(words) {}

    Invocation parse() {
        Invocation invocation;
        Job& job = invocation.job;
        bool have_port = false;
        while (at_ < words_.size() && is_option(words_[at_])) {
            // take_option returns false for the other options, and |= keeps a port seen earlier.
            // An option given twice ends up with its last value.
            have_port |= take_option(job);
            // Asking for help must work from a half-typed command line, so nothing after it counts.
            if (asked_ != Request::run) {
                // The job goes back half filled, and the checks for a command and a port are
                // skipped. A bad option standing before --help has already thrown by now.
                invocation.request = asked_;
                return invocation;
            }
        }
        if (at_ == words_.size())
            refuse("no command given: expected chip-id, write-flash or probe");
        const std::string& command = words_[at_++];
        if (command == "chip-id") {
            job.command = Command::chip_id;
        } else if (command == "write-flash") {
            job.command = Command::write_flash;
            take_images(job);
        } else if (command == "probe") {
            job.command = Command::probe;
            take_probe_words(job);
        } else {
            refuse("unknown command '" + command + "': expected chip-id, write-flash or probe");
        }
        // write-flash takes words to the end, so this catches what chip-id and probe leave behind:
        // in chip-id --baud 9600 it names --baud.
        if (at_ < words_.size())
            refuse("unexpected word after the command: '" + words_[at_] + "' (options go before the command)");
        if (!have_port)
            refuse("--port is required");
        // The options were stored before the command was known, so this is the first point where a
        // mismatch can be seen.
        if (job.write_all && job.command != Command::write_flash)
            refuse("--write-all goes only with write-flash");
        if (job.force && job.command != Command::write_flash)
            refuse("--force goes only with write-flash");
        // No flag records the option itself; the test is whether the size moved off its default,
        // so 1024 with probe is refused.
        if (job.block_size != DEFAULT_BLOCK_SIZE && job.command != Command::write_flash)
            refuse("--block-size goes only with write-flash");
        return invocation;
    }

private:
    // Expects at_ to stand just past the option. The next word is taken whatever it looks like,
    // even empty or starting with dashes, so callers that need text check it themselves.
    const std::string& value_of(const std::string& option) {
        if (at_ == words_.size())
            refuse(option + " needs a value");
        return words_[at_++];
    }

    // Returns whether the option was --port.
    bool take_option(Job& job) {
        const std::string option = words_[at_++];
        if (option == "--chip") {
            const std::string& chip = value_of(option);
            if (chip != "esp32c6")
                refuse("--chip '" + chip + "' is not supported: only esp32c6");
            job.chip = chip;
        } else if (option == "--port") {
            job.port = value_of(option);
            if (job.port.empty())
                refuse("--port needs a port name");
            return true;
        } else if (option == "--baud") {
            const std::string& text = value_of(option);
            const std::optional<int> baud = parse_baud(text);
            if (!baud)
                refuse("--baud '" + text + "' is not a baud rate from " + std::to_string(MIN_BAUD) + " to " +
                       std::to_string(MAX_BAUD));
            job.baud = *baud;
        } else if (option == "--before") {
            const std::string& mode = value_of(option);
            if (mode == "default-reset")
                job.before = ResetBefore::default_reset;
            else if (mode == "no-reset")
                job.before = ResetBefore::no_reset;
            else
                refuse("--before '" + mode + "': expected default-reset or no-reset");
        } else if (option == "--after") {
            const std::string& mode = value_of(option);
            if (mode == "hard-reset")
                job.after = ResetAfter::hard_reset;
            else if (mode == "no-reset")
                job.after = ResetAfter::no_reset;
            else
                refuse("--after '" + mode + "': expected hard-reset or no-reset");
        } else if (option == "--help" || option == "-h") {
            // Only noted here; the loop in parse looks at asked_ after each option and returns.
            asked_ = Request::help;
        } else if (option == "--version") {
            asked_ = Request::version;
        } else if (option == "--trace") {
            job.trace = value_of(option);
            if (job.trace.empty())
                refuse("--trace needs a file name");
        } else if (option == "--block-size") {
            const std::string& text = value_of(option);
            const std::optional<std::uint32_t> size = parse_block_size(text);
            if (!size)
                refuse("--block-size '" + text + "' is not one of 1024, 2048, 4096 or 6144 (bytes of compressed data a block)");
            job.block_size = *size;
        } else if (option == "--write-all") {
            job.write_all = true;
        } else if (option == "--force") {
            job.force = true;
        } else {
            refuse("unknown option '" + option + "'");
        }
        return false;
    }

    // Reads pairs until the words run out: 0x0 a.bin 0x8000 b.bin gives two images in that order.
    // The offsets are not compared with each other here.
    void take_images(Job& job) {
        if (at_ == words_.size())
            refuse("write-flash needs at least one OFFSET PATH pair");
        while (at_ < words_.size()) {
            const std::string& offset_text = words_[at_++];
            // Tested before parsing so that a misplaced option gets advice about order instead of
            // a complaint about hexadecimal.
            if (offset_text.starts_with("--"))
                refuse("option " + offset_text + " after the command: options go before the command");
            const std::optional<std::uint32_t> offset = parse_offset(offset_text);
            if (!offset)
                refuse("'" + offset_text + "' is not a flash offset: write it in hexadecimal with 0x, e.g. 0x10000");
            if (at_ == words_.size())
                refuse("offset " + offset_text + " has no file after it");
            const std::string& path = words_[at_++];
            if (path.empty())
                refuse("the file for offset " + offset_text + " is an empty word");
            job.images.push_back({*offset, path});
        }
    }

    // The probe erases what it is pointed at, so where is never left to a default.
    void take_probe_words(Job& job) {
        while (at_ < words_.size()) {
            const std::string& word = words_[at_];
            if (word == "--scratch") {
                ++at_;
                // word is bound to the element, not to at_, so it still names the option after the
                // step forward.
                const std::string& text = value_of(word);
                const std::optional<std::uint32_t> offset = parse_offset(text);
                if (!offset)
                    refuse("--scratch '" + text + "' is not a flash offset: write it in hexadecimal with 0x, e.g. 0x5D0000");
                // 0x5D0000 leaves no remainder; 0x5D1000 leaves 0x1000 and is refused.
                if (*offset % SCRATCH_ALIGN != 0)
                    refuse("--scratch " + text + " is not on a 64 KiB boundary (0x10000): the probe erases whole 64 KiB blocks");
                // With alignment already settled, the one offset this can still catch is 0x0.
                if (*offset < SCRATCH_LOWEST)
                    refuse("--scratch " + text + " would erase the bootloader, the partition table and the settings in the "
                           "first 64 KiB: choose flash no image or data uses, e.g. the end of an app partition");
                job.scratch = *offset;
            } else if (word == "--json") {
                ++at_;
                const std::string& path = value_of(word);
                if (path.empty())
                    refuse("--json needs a file name");
                job.json_path = path;
            } else {
                // at_ stays on the foreign word so that parse can name it in its refusal.
                break;
            }
        }
        if (!job.scratch)
            refuse("probe needs --scratch OFFSET: 256 KiB of flash it may erase and write, which it leaves erased");
    }

    const std::vector<std::string>& words_;
    // Index of the next word not yet taken. It never passes words_.size(), because a bounds check
    // comes before each step.
    std::size_t at_ = 0;
    Request asked_ = Request::run;
};

}  // namespace

Invocation parse_command_line(const std::vector<std::string>& words) { return Parser(words).parse(); }

Job parse_arguments(const std::vector<std::string>& words) {
    Invocation invocation = parse_command_line(words);
    if (invocation.request != Request::run)
        refuse(std::string(invocation.request == Request::help ? "--help" : "--version") +
               " is for the command line and takes no part in a run");
    // job is a member of the local, so without the move it would be copied, image list and all.
    return std::move(invocation.job);
}

}  // namespace flasher
