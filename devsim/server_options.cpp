/*
 * Turns the words of a command line into a ServerOptions, or throws UsageError with the reason.
 * Two tables map an option's name to a lambda, one for bare flags and one for options that take
 * the next word as their value, and a loop over the words runs whichever it finds. The lambdas all
 * write into the one result, so order counts: a later option overwrites what an earlier one or a
 * profile set. The parsers ahead of the tables check form and range and put the option's name in
 * their messages.
 */
#include "devsim/server_options.h"

#include <charconv>
#include <functional>
#include <map>

#include "devsim/pace_profile.h"

namespace devsim {

namespace {

// Decimal, or hexadecimal with 0x.
std::uint64_t parse_number(const std::string& option, const std::string& text) {
    // A bare 0x has nothing after the prefix, so it is read as decimal, stops at the x and is
    // refused below.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // from_chars knows no 0x prefix, so it is stepped over: 0x1F is read from the 1 in base 16 and
    // gives 31.
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    // Reading must end exactly at the last character, which refuses 12k. A minus sign fails
    // because the type is unsigned, and a number too big for 64 bits comes back as an error
    // instead of wrapping.
    if (text.empty() || error != std::errc() || end != last)
        throw UsageError(option + " needs a number, not \"" + text + "\"");
    return value;
}

// Splits at the first dot: 3.1 gives 3 and 1, while 1.2.3 leaves 2.3 for the minor part, which
// parse_number refuses. Both parts are checked before either is stored, so a refused value leaves
// faults as it was.
void parse_revision(const std::string& option, const std::string& text, Faults& faults) {
    auto dot = text.find('.');
    if (dot == std::string::npos)
        throw UsageError(option + " needs MAJOR.MINOR, not \"" + text + "\"");
    auto major = parse_number(option, text.substr(0, dot));
    auto minor = parse_number(option, text.substr(dot + 1));
    if (major > 3 || minor > 15)
        throw UsageError(option + " " + text + " does not fit the eFuse (major 0 to 3, minor 0 to 15)");
    faults.revision_major = static_cast<int>(major);
    faults.revision_minor = static_cast<int>(minor);
}

std::uint8_t parse_byte(const std::string& option, const std::string& text) {
    auto value = parse_number(option, text);
    // Checked before the narrowing, without which 0x101 would quietly become 1.
    if (value > 0xFF)
        throw UsageError(option + " is at most 255, not " + text);
    return static_cast<std::uint8_t>(value);
}

// Counts from 1.
std::size_t parse_count(const std::string& option, const std::string& text) {
    const auto count = parse_number(option, text);
    // Further on a zero can mean something else: a largest data block of 0 lets the loader take
    // any length.
    if (count == 0)
        throw UsageError(option + " counts from 1, not 0");
    return count;
}

// N:BIT flips one bit; N:0xMASK flips every bit the mask holds.
BeginDamage parse_begin_damage(const std::string& option, const std::string& text, BeginDamage::Word word) {
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError(option + " needs N:BIT or N:0xMASK, not \"" + text + "\"");
    const auto nth = parse_number(option, text.substr(0, colon));
    const std::string bits = text.substr(colon + 1);
    // The prefix changes what the number means, not just its base: 2:5 flips bit 5, while 2:0x5
    // flips bits 0 and 2.
    const bool is_mask = bits.size() > 2 && bits[0] == '0' && (bits[1] == 'x' || bits[1] == 'X');
    const auto value = parse_number(option, bits);
    // A mask must be non-zero and fit 32 bits, a plain bit is an index up to 31; the casts below
    // rely on it.
    if (nth == 0 || (is_mask ? value == 0 || value > 0xFFFFFFFF : value > 31))
        throw UsageError(option + " " + text + ": N counts from 1, BIT is 0 to 31 and a MASK holds 1 to 32 bits");
    return is_mask ? BeginDamage::flipping(nth, word, static_cast<std::uint32_t>(value))
                   : BeginDamage(nth, word, static_cast<int>(value));
}

// security:N:BIT, reg:N:BIT or reg@ADDR:N:BIT.
AnswerFlip parse_answer_flip(const std::string& option, const std::string& text) {
    const auto first = text.find(':');
    // With no first colon this stays npos, so the one test below catches either colon missing.
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        throw UsageError(option + " needs security:N:BIT, reg:N:BIT, reg@ADDR:N:BIT or md5:N:DIGIT, not \"" + text + "\"");
    const std::string answer = text.substr(0, first);
    AnswerFlip flip;
    if (answer == "security") {
        flip.answer = AnswerFlip::Answer::security_info;
    } else if (answer == "md5") {
        flip.answer = AnswerFlip::Answer::flash_md5;
    } else if (answer == "reg" || answer.starts_with("reg@")) {
        flip.answer = AnswerFlip::Answer::read_reg;
        // Plain reg leaves the flip's address untouched. The number after reg@ starts at the fifth
        // character, and reg@ with nothing behind it fails in parse_number.
        if (answer != "reg") {
            const auto address = parse_number(option, answer.substr(4));
            if (address > 0xFFFFFFFF)
                throw UsageError(option + " " + text + ": a register address is 32 bits");
            flip.address = static_cast<std::uint32_t>(address);
        }
    } else {
        throw UsageError(option + " " + text + ": the answer is security, reg, reg@ADDR or md5");
    }
    // Takes what lies between the two colons. In reg@0x600:2:7 they stand at 9 and 11, so one
    // character from position 10 gives N = 2, and the rest after the second colon gives bit 7.
    flip.nth = parse_number(option, text.substr(first + 1, second - first - 1));
    const auto bit = parse_number(option, text.substr(second + 1));
    // A security answer offers 160 bits, which is 20 bytes. For md5 the last number picks one of
    // 32 digits, so it can share the bound of a 32-bit register value.
    const std::uint64_t bits = flip.answer == AnswerFlip::Answer::security_info ? 160 : 32;  // md5: 32 digits
    if (flip.nth == 0 || bit >= bits)
        throw UsageError(option + " " + text + ": N counts from 1 and BIT is below " + std::to_string(bits));
    flip.bit = static_cast<int>(bit);
    return flip;
}

RepeatedBlock parse_repeated_block(const std::string& option, const std::string& text) {
    if (text == "refuse")
        return RepeatedBlock::refused;
    if (text == "feed")
        return RepeatedBlock::fed_again;
    throw UsageError(option + " needs refuse or feed, not \"" + text + "\"");
}

// A ProfileError becomes a UsageError carrying the option's name, so that a caller has one
// exception type to catch for a bad command line.
void take_profile(const std::string& option, const std::string& path, Faults& faults) {
    try {
        apply_profile(path, faults);
    } catch (const ProfileError& error) {
        throw UsageError(option + ": " + error.what());
    }
}

}  // namespace

ServerOptions parse_server_options(const std::vector<std::string>& args) {
    ServerOptions options;
    // Set before any word is read, so that --md5-ms-per-mb can replace it; after the loop it would
    // undo the option.
    options.faults.md5_time_per_mb = DEFAULT_MD5_TIME_PER_MB;
    using Flag = std::function<void()>;
    using Valued = std::function<void(const std::string& option, const std::string& value)>;
    // The lambdas hold references to the locals of this call, so neither table may outlive it. A
    // flag can only be switched on: giving it twice changes nothing, and no word takes it back.
    const std::map<std::string, Flag> flags{
        {"--silent", [&] { options.faults.silent = true; }},
        {"--flip-bit", [&] { options.faults.flip_bit_on_write = true; }},
        {"--flip-bit-every-write", [&] { options.faults.flip_bit_on_every_write = true; }},
        {"--limit-baud", [&] { options.faults.limit_to_baud = true; }},
        {"--noise", [&] { options.faults.noise_before_sync = true; }},
        {"--damage-last-block", [&] { options.faults.damage_last_block = true; }},
        {"--secure-boot", [&] { options.faults.secure_boot = true; }},
        {"--drop-during-first-erase", [&] { options.faults.drop_during_first_erase = true; }},
        {"--field-flash", [&] { options.field_flash = true; }},
        {"--program-each-block", [&] { options.faults.programs_each_block = true; }},
        {"--forget-stream-on-request", [&] { options.faults.forgets_stream_on_request = true; }},
        {"--keep-old-rate", [&] { options.faults.keeps_old_rate_after_baud_change = true; }},
        {"--help", [&] { options.help = true; }},
    };
    // A handler gets the option's name besides its value, so that one parser serves many options
    // and still names the right one. Units follow the name: --erase-ms-per-64k 150 is stored as
    // 150 milliseconds. Options that push_back, such as --damage-block, add up when repeated, and
    // --refuse-security-info also takes the word always.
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
        {"--program-us-per-page",
         [&](auto& o, auto& v) { options.faults.program_time_per_page = std::chrono::microseconds(parse_number(o, v)); }},
        {"--erase-ms-per-64k",
         [&](auto& o, auto& v) { options.faults.erase_time_per_block = std::chrono::milliseconds(parse_number(o, v)); }},
        {"--noise-every", [&](auto& o, auto& v) { options.faults.noise_every_data_frame = parse_number(o, v); }},
        {"--damage-block",
         [&](auto& o, auto& v) { options.faults.damage_block_seqs.push_back(static_cast<std::uint32_t>(parse_number(o, v))); }},
        {"--lose-reply-to-data", [&](auto& o, auto& v) { options.faults.lose_reply_to_data_frame = parse_number(o, v); }},
        {"--flash-crypt-cnt", [&](auto& o, auto& v) { options.faults.flash_crypt_cnt = parse_byte(o, v); }},
        {"--revision", [&](auto& o, auto& v) { parse_revision(o, v, options.faults); }},
        {"--return-after",
         [&](auto& o, auto& v) { options.faults.link_returns_after = std::chrono::milliseconds(parse_number(o, v)); }},
        {"--return-as-chip-id",
         [&](auto& o, auto& v) { options.faults.returns_as_chip_id = static_cast<std::uint32_t>(parse_number(o, v)); }},
        {"--damage-begin-offset",
         [&](auto& o, auto& v) { options.faults.damage_begins.push_back(parse_begin_damage(o, v, BeginDamage::Word::offset)); }},
        {"--damage-begin-size",
         [&](auto& o, auto& v) { options.faults.damage_begins.push_back(parse_begin_damage(o, v, BeginDamage::Word::size)); }},
        {"--refuse-security-info",
         [&](auto& o, auto& v) { options.faults.security_info_refusals = v == "always" ? ALWAYS : parse_number(o, v); }},
        {"--return-with-flash-crypt-cnt",
         [&](auto& o, auto& v) { options.faults.returns_with_flash_crypt_cnt = parse_byte(o, v); }},
        {"--flip-reply-bit-every", [&](auto& o, auto& v) { options.faults.flip_reply_bit_every = parse_number(o, v); }},
        {"--reply-noise-seed",
         [&](auto& o, auto& v) { options.faults.reply_noise_seed = static_cast<std::uint32_t>(parse_number(o, v)); }},
        {"--lose-data-reply-every", [&](auto& o, auto& v) { options.faults.lose_data_reply_every = parse_number(o, v); }},
        {"--lose-data-every", [&](auto& o, auto& v) { options.faults.lose_data_request_every = parse_number(o, v); }},
        {"--chatter-every", [&](auto& o, auto& v) { options.faults.chatter_before_reply_every = parse_number(o, v); }},
        {"--slow-erase-every", [&](auto& o, auto& v) { options.faults.slow_erase_every = parse_number(o, v); }},
        {"--slow-erase-over",
         [&](auto& o, auto& v) { options.faults.slow_erase_over = std::chrono::milliseconds(parse_number(o, v)); }},
        {"--mute-after", [&](auto& o, auto& v) { options.faults.mute_after_requests = parse_number(o, v); }},
        {"--flip-answer", [&](auto& o, auto& v) { options.faults.flip_answers.push_back(parse_answer_flip(o, v)); }},
        {"--largest-block", [&](auto& o, auto& v) { options.faults.largest_data_block = parse_count(o, v); }},
        {"--repeated-block", [&](auto& o, auto& v) { options.faults.repeated_block = parse_repeated_block(o, v); }},
        {"--profile", [&](auto& o, auto& v) { take_profile(o, v, options.faults); }},
        {"--restart-after-data",
         [&](auto& o, auto& v) { options.faults.restart_after_data_frames.push_back(parse_count(o, v)); }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (auto flag = flags.find(word); flag != flags.end()) {
            flag->second();
        } else if (auto option = valued.find(word); option != valued.end()) {
            if (i + 1 >= args.size())
                throw UsageError(word + " needs a value");
            // The next word is the value whatever it looks like, so --link --silent names a path
            // called --silent. Moving i past it keeps the loop from reading the value as an
            // option.
            option->second(word, args[++i]);
        } else {
            throw UsageError("unknown option \"" + word + "\"");
        }
    }
    // Checked after the loop so that --help works without a link wherever it stands. It excuses
    // only the missing link: an unknown option or a bad value has thrown by now.
    if (!options.help && options.link_path.empty())
        throw UsageError("--link PATH is required");
    return options;
}

}  // namespace devsim
