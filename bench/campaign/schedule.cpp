/*
 * Expands a seed into one test schedule and renders that schedule as text or as devsim
 * command-line options. draw() pulls every value from one seeded generator, so the order and
 * number of pulls are part of what a seed means: adding, removing or reordering one changes the
 * schedules that existing seeds give. A fault carries up to three plain numbers; draw_fault()
 * picks their ranges and add_fault_options() gives them their meaning, so the two switches must
 * agree kind by kind. Several tables are indexed directly by enum value and rely on the
 * declaration order in the header.
 */
#include "bench/campaign/schedule.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "devsim/modelled_pace.h"
#include "flasher/chip/chip_facts.h"

namespace campaign {
namespace {

// SplitMix64: the standard library's distributions may draw differently on another library, and
// a seed must replay the same schedule wherever it runs.
class Draw {
public:
    // The seed goes through the mix first, so that neighbouring seeds draw unrelated schedules.
    explicit Draw(std::uint64_t seed) : state_(seed) { state_ = next(); }
    // Each call moves the state on by a fixed odd step and returns a scrambled copy of it. All
    // arithmetic wraps at 64 bits, which unsigned types guarantee, so the sequence is the same on
    // every platform.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // From `low` to `high`, both included.
    std::uint64_t in(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low + 1); }
    // Uses up one draw whatever the outcome. 0 never succeeds and 100 always does, because the
    // number compared runs from 1 to 100.
    bool chance(int percent) { return in(1, 100) <= std::uint64_t(percent); }

private:
    std::uint64_t state_;
};

// Where the small image set's full update puts its faults: about this many bytes from the host and
// data frames in all, so a position drawn in these ranges lands anywhere from the connect to the proof.
// With 6 KiB blocks the set is some 35 data frames and 130 requests: ranges drawn for 1 KiB blocks
// put most positions past the end of the run, where the fault never strikes.
constexpr std::uint64_t HOST_BYTES = 180'000;
constexpr std::uint64_t DATA_FRAMES = 40;
constexpr std::uint64_t REQUESTS = 140;

constexpr std::uint32_t FOREIGN_IDS[] = {0, 2, 5, 9, 12, 16};  // ESP32, -S2, -C3, -S3, -C2, -H2

// A row's position is its kind's enum value, and row() depends on that.
struct KindRow {
    Kind kind;
    const char* name;
    bool glitch;
    int weight;  // how often a drawn fault is of this kind, against the others
};

// Rows must stand in the order of the Kind enum. A row too few would still compile, leaving a last
// entry with a null name and weight 0. The weights add up to 91, of which the glitches hold 62, so
// about two drawn kinds in three are glitches.
constexpr std::array<KindRow, KIND_COUNT> KINDS{{
    {Kind::request_noise, "noise on requests", true, 6},
    {Kind::answer_noise, "noise on answers", true, 6},
    {Kind::lost_answers, "lost answers", true, 6},
    {Kind::lost_answer, "one lost answer", true, 4},
    {Kind::lost_requests, "lost requests", true, 6},
    {Kind::chatter, "chatter", true, 5},
    {Kind::slow_erases, "slow erases", true, 4},
    {Kind::cable_blip, "cable pulled and back", true, 6},
    {Kind::cable_in_erase, "cable pulled in an erase", true, 3},
    {Kind::restart, "restart behind a block", true, 5},
    {Kind::answer_flip, "one answer flipped", true, 5},
    {Kind::security_refused, "security request damaged", true, 2},
    {Kind::boot_noise, "noise after boot", true, 2},
    {Kind::bit_programmed_wrong, "one bit programmed wrong", true, 2},
    {Kind::cable_gone, "cable gone for good", false, 3},
    {Kind::back_as_other_chip, "back as another chip", false, 2},
    {Kind::back_encrypted, "back encrypted", false, 2},
    {Kind::mute_chip, "chip gone mute", false, 3},
    {Kind::begin_damage, "damaged BEGIN", false, 6},
    {Kind::host_byte_damage, "damaged host byte", false, 3},
    {Kind::answers_flipped_twice, "two answers flipped", false, 2},
    {Kind::worn_flash, "worn flash", false, 1},
    {Kind::secure_boot, "Secure Boot", false, 1},
    {Kind::crypt_count, "crypt count", false, 2},
    {Kind::foreign_chip, "foreign chip", false, 1},
    {Kind::revision, "newer revision", false, 1},
    {Kind::security_unknown, "security unreadable", false, 1},
    {Kind::silent_chip, "silent chip", false, 1},
}};

// Looks up by position and does not compare the row's own kind field, so a misplaced row would
// silently answer for another kind.
const KindRow& row(Kind kind) { return KINDS[static_cast<std::size_t>(kind)]; }

// These are the kinds whose options include --drop-after or --drop-during-first-erase. draw() uses
// this to keep two of them out of one schedule; a new kind that pulls the cable belongs here too.
bool pulls_cable(Kind kind) {
    return kind == Kind::cable_blip || kind == Kind::cable_in_erase || kind == Kind::cable_gone ||
           kind == Kind::back_as_other_chip || kind == Kind::back_encrypted;
}

// The MAC's low word is read once or twice a connection, so its flip counts few answers: any
// register's 40 would seldom land on it, and never on its first reading.
std::uint64_t answer_count(std::uint64_t what) { return what == 0 || what == 3 ? 4 : 40; }
// The highest bit index, not a count, since Draw::in includes both ends: 160 positions in a
// security answer, 32 in the others.
std::uint64_t answer_bits(std::uint64_t what) { return what == 0 ? 159 : 31; }

// Values are pulled left to right; the comma operator guarantees that order, which function
// arguments would not. Fields a kind does not use stay 0.
Fault draw_fault(Draw& d, Kind kind) {
    Fault f{kind};
    // Rates from 1 in 5 data frames (30 KiB of 6 KiB blocks), far worse than a worn cable, where
    // nearly every stream meets trouble; answers, about four to a data frame, from 1 in 20.
    switch (kind) {
    case Kind::request_noise:
    case Kind::lost_answers:
    case Kind::lost_requests: f.a = d.in(5, 80); break;
    case Kind::answer_noise: f.a = d.in(20, 150), f.b = d.in(1, 1000); break;
    case Kind::lost_answer:
    case Kind::restart: f.a = d.in(1, DATA_FRAMES); break;
    case Kind::chatter: f.a = d.in(3, 100); break;
    case Kind::slow_erases: f.a = d.in(1, 6), f.b = d.in(100, 2500); break;
    case Kind::cable_blip: f.a = d.in(0, HOST_BYTES), f.b = d.in(20, 1500); break;
    // No position is drawn, as the first erase itself is the trigger; a stays 0 and only the time
    // away varies.
    case Kind::cable_in_erase: f.b = d.in(20, 5000); break;
    case Kind::answer_flip:
    case Kind::answers_flipped_twice:
        // a has to be drawn first because it sets the other two ranges: a = 0 gives b from 1 to 4
        // and c from 0 to 159, while a = 1 gives b from 1 to 40 and c from 0 to 31.
        f.a = d.in(0, 3), f.b = d.in(1, answer_count(f.a)), f.c = d.in(0, answer_bits(f.a));
        break;
    case Kind::security_refused: f.a = d.in(1, 2); break;
    case Kind::cable_gone:
    case Kind::host_byte_damage: f.a = d.in(0, HOST_BYTES); break;
    case Kind::back_as_other_chip:
    case Kind::back_encrypted: f.a = d.in(0, HOST_BYTES), f.b = d.in(20, 1500); break;
    case Kind::mute_chip: f.a = d.in(1, REQUESTS); break;
    case Kind::begin_damage: {
        f.a = d.in(1, 12), f.b = d.in(0, 1);
        // A mask with one bit set, and in one case of five a second bit ORed in. If both draws
        // name the same bit the mask keeps that one bit, so it is never zero and the XOR always
        // changes the value. Draws of 4 and 12 give 0x1010.
        f.c = std::uint64_t(1) << d.in(0, 31);
        if (d.chance(20))
            f.c |= std::uint64_t(1) << d.in(0, 31);
        break;
    }
    // Both parities occur: 1, 2, 4 and 7 have an odd number of bits set, 3, 5 and 6 an even
    // number.
    case Kind::crypt_count: f.a = d.in(1, 7); break;
    case Kind::foreign_chip: f.a = FOREIGN_IDS[d.in(0, std::size(FOREIGN_IDS) - 1)]; break;
    case Kind::revision: f.a = d.in(1, 3), f.b = d.in(0, 15); break;
    // Kinds without values use up no draws here.
    default: break;
    }
    return f;
}

// Weighted choice: a number from 1 to the total is reduced by each row's weight until it is no
// longer positive. With 15, the first three rows leave 9, 3 and -3, so the third, lost_answers, is
// chosen; it owns 13 to 18. A row of weight 0 can never be picked.
Kind draw_kind(Draw& d) {
    int total = 0;
    for (const KindRow& k : KINDS)
        total += k.weight;
    // Starts at 1, since a 0 would also fall to the first row and give it more than its weight.
    int pick = static_cast<int>(d.in(1, std::uint64_t(total)));
    for (const KindRow& k : KINDS) {
        pick -= k.weight;
        if (pick <= 0)
            return k.kind;
    }
    // Not reached while the number lies within the total, but the function needs a return on every
    // path.
    return Kind::request_noise;
}

// The longest result is 0x, sixteen digits and the terminator, 19 characters, which fits the
// buffer.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Builds the value of --flip-answer as answer:number:bit, so 0, 2 and 17 give security:2:17.
std::string flip_option(std::uint64_t what, std::uint64_t nth, std::uint64_t bit) {
    // The order follows the numbering of a in an answer flip; the fourth entry narrows reg to a
    // single register address.
    static const std::string answers[] = {"security", "reg", "md5", "reg@" + hex(flasher::chip::EFUSE_MAC0_REG)};
    return answers[what % 4] + ":" + std::to_string(nth) + ":" + std::to_string(bit);
}

// Appends to the list and leaves what is already there, so several faults can follow one another.
// An option and its value are separate entries.
void add_fault_options(const Fault& f, std::vector<std::string>& o) {
    const auto put = [&o](std::initializer_list<std::string> words) { o.insert(o.end(), words); };
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    switch (f.kind) {
    case Kind::request_noise: put({"--noise-every", n(f.a)}); break;
    case Kind::answer_noise: put({"--flip-reply-bit-every", n(f.a), "--reply-noise-seed", n(f.b)}); break;
    case Kind::lost_answers: put({"--lose-data-reply-every", n(f.a)}); break;
    case Kind::lost_answer: put({"--lose-reply-to-data", n(f.a)}); break;
    case Kind::lost_requests: put({"--lose-data-every", n(f.a)}); break;
    case Kind::chatter: put({"--chatter-every", n(f.a)}); break;
    case Kind::slow_erases: put({"--slow-erase-every", n(f.a), "--slow-erase-over", n(f.b)}); break;
    case Kind::cable_blip: put({"--drop-after", n(f.a), "--return-after", n(f.b)}); break;
    case Kind::cable_in_erase: put({"--drop-during-first-erase", "--return-after", n(f.b)}); break;
    case Kind::restart: put({"--restart-after-data", n(f.a)}); break;
    case Kind::answer_flip: put({"--flip-answer", flip_option(f.a, f.b, f.c)}); break;
    case Kind::security_refused: put({"--refuse-security-info", n(f.a)}); break;
    case Kind::boot_noise: put({"--noise"}); break;
    case Kind::bit_programmed_wrong: put({"--flip-bit"}); break;
    case Kind::cable_gone: put({"--drop-after", n(f.a)}); break;
    // The id the chip returns with is fixed here, not drawn.
    case Kind::back_as_other_chip: put({"--drop-after", n(f.a), "--return-after", n(f.b), "--return-as-chip-id", "5"}); break;
    case Kind::back_encrypted:
        put({"--drop-after", n(f.a), "--return-after", n(f.b), "--return-with-flash-crypt-cnt", "1"});
        break;
    case Kind::mute_chip: put({"--mute-after", n(f.a)}); break;
    case Kind::begin_damage:
        // b chooses the option and the mask is written in hex: a = 3, b = 1, c = 0x10 gives
        // --damage-begin-size 3:0x10.
        put({f.b == 0 ? "--damage-begin-offset" : "--damage-begin-size", n(f.a) + ":" + hex(f.c)});
        break;
    case Kind::host_byte_damage: put({"--corrupt-at", n(f.a)}); break;
    case Kind::answers_flipped_twice:
        // The same bit in two successive answers of one kind. The second number can be one past
        // the drawn range, for example 5 after a drawn 4.
        put({"--flip-answer", flip_option(f.a, f.b, f.c), "--flip-answer", flip_option(f.a, f.b + 1, f.c)});
        break;
    case Kind::worn_flash: put({"--flip-bit-every-write"}); break;
    case Kind::secure_boot: put({"--secure-boot"}); break;
    case Kind::crypt_count: put({"--flash-crypt-cnt", n(f.a)}); break;
    case Kind::foreign_chip: put({"--chip-id", n(f.a)}); break;
    case Kind::revision: put({"--revision", n(f.a) + "." + n(f.b)}); break;
    case Kind::security_unknown: put({"--refuse-security-info", "always"}); break;
    case Kind::silent_chip: put({"--silent"}); break;
    }
}

}  // namespace

Schedule draw(std::uint64_t seed) {
    Draw d(seed);
    Schedule s;
    s.seed = seed;
    // The bounds here and on the next line are the last enum values written as numbers, so an
    // enumerator added to Start or Variant is not drawn until they are raised.
    s.start = static_cast<Start>(d.in(0, 5));
    s.variant = static_cast<Variant>(d.in(0, 6));
    // Slowness is drawn only for the two slow variants and otherwise stays 1, so the other
    // variants use one draw fewer.
    if (s.variant == Variant::slow_erase || s.variant == Variant::slow_md5)
        s.slowness = static_cast<int>(d.in(2, 8));
    const std::uint64_t roll = d.in(1, 100);
    // Out of 100 rolls, 10 give no fault, 40 one, 30 two and 20 three.
    const int count = roll <= 10 ? 0 : roll <= 50 ? 1 : roll <= 80 ? 2 : 3;
    // Loops on the number accepted, not on attempts, so a rejected kind is drawn again and the
    // count is always reached.
    while (static_cast<int>(s.faults.size()) < count) {
        const Kind kind = draw_kind(d);
        // One fault of a kind, and one cable at most: the chip's cable goes away once in its life.
        const bool taken = std::any_of(s.faults.begin(), s.faults.end(), [&](const Fault& f) {
            return f.kind == kind || (pulls_cable(f.kind) && pulls_cable(kind));
        });
        // Values are drawn only for an accepted kind; a rejected one has used up just the draw
        // that chose it.
        if (!taken)
            s.faults.push_back(draw_fault(d, kind));
    }
    return s;
}

bool is_glitch(Kind kind) { return row(kind).glitch; }

// True for a schedule without faults as well, so such a run also counts as one that must finish.
bool glitches_only(const Schedule& schedule) {
    return std::all_of(schedule.faults.begin(), schedule.faults.end(), [](const Fault& f) { return is_glitch(f.kind); });
}

const char* name_of(Kind kind) { return row(kind).name; }

const char* code_of(Kind kind) {
    // In Kind's order, since the value is the index.
    static const char* const codes[KIND_COUNT] = {
        "request_noise", "answer_noise", "lost_answers", "lost_answer", "lost_requests", "chatter", "slow_erases",
        "cable_blip", "cable_in_erase", "restart", "answer_flip", "security_refused", "boot_noise", "bit_programmed_wrong",
        "cable_gone", "back_as_other_chip", "back_encrypted", "mute_chip", "begin_damage", "host_byte_damage",
        "answers_flipped_twice", "worn_flash", "secure_boot", "crypt_count", "foreign_chip", "revision", "security_unknown",
        "silent_chip"};
    return codes[static_cast<int>(kind)];
}

const char* name_of(Start start) {
    static const char* const names[] = {"field device", "full of data", "all erased", "this set in place", "older set in place",
                                        "this set half written"};
    return names[static_cast<int>(start)];
}

const char* name_of(Variant variant) {
    static const char* const names[] = {"today's ROM", "programs each block", "drops stream at SYNC/MD5", "keeps old rate",
                                        "feeds a repeated block", "slow erase", "slow MD5"};
    return names[static_cast<int>(variant)];
}

// Gives the name followed by its options in brackets, for example: lost requests
// (--lose-data-every 12).
std::string describe(const Fault& fault) {
    std::string text = name_of(fault.kind);
    std::vector<std::string> options;
    add_fault_options(fault, options);
    if (!options.empty()) {
        text += " (";
        for (std::size_t i = 0; i < options.size(); ++i)
            text += (i ? " " : "") + options[i];
        text += ")";
    }
    return text;
}

// Reads like: all erased, slow MD5 x3; lost requests (--lose-data-every 12). The seed is not part
// of the text.
std::string describe(const Schedule& schedule) {
    std::string text = std::string(name_of(schedule.start)) + ", " + name_of(schedule.variant);
    if (schedule.variant == Variant::slow_erase || schedule.variant == Variant::slow_md5)
        text += " x" + std::to_string(schedule.slowness);
    if (schedule.faults.empty())
        text += ", no fault";
    for (const Fault& fault : schedule.faults)
        text += "; " + describe(fault);
    return text;
}

std::vector<std::string> devsim_options(const Schedule& schedule) {
    namespace pace = devsim::modelled_pace;
    using std::chrono::milliseconds, std::chrono::duration_cast;
    // The slow variants act through these two numbers alone: the usual pace, cut to whole
    // milliseconds, times the slowness. Other variants multiply by 1.
    const auto erase = duration_cast<milliseconds>(pace::ERASE_PER_64K).count() *
                       (schedule.variant == Variant::slow_erase ? schedule.slowness : 1);
    const auto md5 = duration_cast<milliseconds>(pace::MD5_PER_MB).count() *
                     (schedule.variant == Variant::slow_md5 ? schedule.slowness : 1);
    // Latency and page time are printed as raw counts without a cast, so those constants must be
    // in microseconds to match the option names.
    std::vector<std::string> o{"--limit-baud",       "--latency-us",
                               std::to_string(pace::REPLY_LATENCY.count()),
                               "--erase-ms-per-64k", std::to_string(erase),
                               "--md5-ms-per-mb",    std::to_string(md5),
                               "--program-us-per-page", std::to_string(pace::PROGRAM_PER_PAGE.count())};
    // Only variants with a switch of their own add anything; today adds nothing, and the slow ones
    // are already in the pace above.
    switch (schedule.variant) {
    case Variant::programs_each_block: o.push_back("--program-each-block"); break;
    case Variant::forgets_stream: o.push_back("--forget-stream-on-request"); break;
    case Variant::keeps_old_rate: o.push_back("--keep-old-rate"); break;
    case Variant::feeds_repeat: o.insert(o.end(), {"--repeated-block", "feed"}); break;
    default: break;
    }
    for (const Fault& fault : schedule.faults)
        add_fault_options(fault, o);
    return o;
}

// Every start but field_device gives the same text with a fixed file name, so the result alone
// does not tell those starts apart. Option and value share one string here, unlike in
// devsim_options().
std::string start_option(Start start) { return start == Start::field_device ? "--field-flash" : "--flash START.bin"; }

}  // namespace campaign
