/*
 * Judges a finished update run against the promises and lists the ones it broke. cause_of turns
 * the text shown to the user into a cause, and can_cause and must_fail say whether the schedule's
 * faults allow that outcome. judge then takes one of three paths: a finished run is checked for
 * its flash, its right to finish and its time; a refusal for having left the chip untouched; any
 * other failure for changes outside the images. Those changes are matched against the address
 * ranges read back from the log lines, and the next press, where there is one, is judged last.
 */
#include "bench/campaign/verdict.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "flasher/include/phrases.h"

namespace campaign {
namespace {

// What the user is shown for each cause: a piece of the Korean line that no other cause's line
// holds. Looked for in the job's last message and the log line above it, the cause line first.
struct Shown {
    const char* cause;
    const char* korean;
    // A refusal must leave the flash untouched and asks for no next press.
    bool refusal;
};

// cause_of takes the first entry that matches, so a phrase that could also occur in another
// entry's line would make the order matter.
constexpr Shown SHOWN[] = {
    {"identity unreliable", "기기의 종류나 잠금 상태", true},
    {"Secure Boot", "보안 부팅(Secure Boot)으로 잠겨", true},
    {"encryption", "플래시 암호화로 잠겨", true},
    {"foreign image", "이 기기용이 아닙니다", true},
    {"damaged image", "손상되었거나", true},
    {"security unknown", "보안 상태(보안 부팅, 플래시 암호화)를 읽지 못해", true},
    {"not an ESP32-C6", "가 아닙니다. 중단합니다", true},
    {"chip silent", "기기가 응답을 멈췄습니다", false},
    {"port not back", "포트가 돌아오지 않았습니다", false},
    {"no progress", "통신 오류가 너무 잦아", false},
    {"port in use", "다른 프로그램이 포트를", false},
    {"no such port", "고른 포트가 PC 에 없습니다", false},
    {"port gone", "기기와의 연결이 끊겼습니다", false},
    {"outside changed", "펌웨어를 쓰는 동안 이미지 밖의 플래시 영역", false},
    {"app end changed", "앱 파티션의 쓰지 않는 끝부분", false},
    {"no device", "기기를 찾지 못했습니다", false},
    {"write failed", "쓰기에 실패했습니다", false},
    {"not verified", "쓴 내용 검증이 끝나지 않았습니다", false},
};

// The comparison is by content, since `cause` is a std::string; the spellings must match those in
// SHOWN exactly.
bool any_of(const std::string& cause, std::initializer_list<const char*> causes) {
    return std::any_of(causes.begin(), causes.end(), [&](const char* c) { return cause == c; });
}

// Whether a fault of this kind can be why a run fails with this cause.
bool can_cause(const Fault& fault, const std::string& cause) {
    // A fault kind without a case here explains no failure, so a new kind that can end a run needs
    // its own case.
    switch (fault.kind) {
    case Kind::cable_gone:
        return any_of(cause, {"port not back", "port gone", "no such port", "no device", "write failed"});
    case Kind::back_as_other_chip:
        return any_of(cause, {"port gone", "no device", "write failed", "not an ESP32-C6", "not verified"});
    case Kind::back_encrypted: return any_of(cause, {"encryption", "no device", "write failed"});
    case Kind::mute_chip: return any_of(cause, {"chip silent", "no device", "write failed", "no progress"});
    case Kind::begin_damage:
    case Kind::host_byte_damage:
        return any_of(cause, {"outside changed", "app end changed", "chip silent", "no progress", "write failed", "no device",
                              "not verified", "identity unreliable", "security unknown"});
    case Kind::answers_flipped_twice:
        // Two answers flipped alike agree on what the chip did not say: any refusal may follow,
        // though it must still come before anything is erased.
        return any_of(cause, {"identity unreliable", "security unknown", "Secure Boot", "encryption", "foreign image",
                              "not an ESP32-C6", "write failed", "no device", "not verified"});
    case Kind::worn_flash: return any_of(cause, {"write failed", "not verified"});
    case Kind::secure_boot: return cause == "Secure Boot";
    case Kind::crypt_count: return cause == "encryption";
    case Kind::foreign_chip: return cause == "not an ESP32-C6";
    case Kind::revision: return cause == "foreign image";
    case Kind::security_unknown: return cause == "security unknown";
    case Kind::silent_chip: return cause == "no device";
    default: return false;  // a glitch is never the reason for a failure
    }
}

// Faults present from the start that no run may finish with. Faults that only may end a run are
// left to can_cause.
bool must_fail(const Fault& fault) {
    switch (fault.kind) {
    case Kind::secure_boot:
    case Kind::foreign_chip:
    case Kind::revision:
    case Kind::security_unknown:
    case Kind::silent_chip: return true;
    // Encryption is on when an odd number of bits is set: 0b001 and 0b111 must fail, while 0b011
    // may finish.
    case Kind::crypt_count: return __builtin_popcountll(fault.a) % 2 == 1;
    default: return false;
    }
}

// Such a fault swaps the chip's nature in mid-run, so a late encryption refusal is allowed and no
// next press is asked for.
bool changes_the_chip(const Schedule& schedule) {
    return std::any_of(schedule.faults.begin(), schedule.faults.end(),
                       [](const Fault& f) { return f.kind == Kind::back_as_other_chip || f.kind == Kind::back_encrypted; });
}

struct Span {
    std::size_t begin, end;  // end included, as the lines give it
};

// Every "0x........-0x........" in a line.
std::vector<Span> spans_in(const std::string& line) {
    std::vector<Span> spans;
    // Reads "0x" and exactly eight hex digits at `at`. On false, `value` may hold part of a
    // number, so callers use it only after true.
    const auto hex_at = [&](std::size_t at, std::size_t& value) {
        if (at + 10 > line.size() || line.compare(at, 2, "0x") != 0)
            return false;
        value = 0;
        for (std::size_t i = at + 2; i < at + 10; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(line[i])))
                return false;
            value = value * 16 + static_cast<std::size_t>(std::stoul(std::string(1, line[i]), nullptr, 16));
        }
        return true;
    };
    // A line with "0x00009000-0x00009FFF" gives the span 0x9000 to 0x9FFF. An address without a
    // partner is passed over, and the search goes on just behind its start.
    for (std::size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 1)) {
        Span span{};
        if (hex_at(at, span.begin) && at + 10 < line.size() && line[at + 10] == '-' && hex_at(at + 11, span.end)) {
            spans.push_back(span);
            // A range is 21 characters long, so this lands on its last digit and the next search
            // starts right after it.
            at += 20;
        }
    }
    return spans;
}

// Gathers the ranges from each log line that holds the phrase, so a report spread over several
// lines counts as a whole.
std::vector<Span> named_in(const Trial& trial, std::string_view phrase) {
    std::vector<Span> spans;
    for (const std::string& line : trial.log)
        if (line.find(phrase) != std::string::npos) {
            auto found = spans_in(line);
            spans.insert(spans.end(), found.begin(), found.end());
        }
    return spans;
}

bool inside(const std::vector<Span>& spans, std::size_t address) {
    return std::any_of(spans.begin(), spans.end(), [address](const Span& s) { return address >= s.begin && address <= s.end; });
}

// Pads to eight digits, the same form that spans_in reads.
std::string hex(std::size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08zX", value);
    return text;
}

// The stretches outside the images where `after` differs from `before`, and not inside `named`.
std::vector<Span> unnamed_changes(const Workshop& workshop, const Bytes& before, const Bytes& after, const std::vector<Span>& named) {
    std::vector<Span> changes;
    // Only the length that both flashes share is compared.
    for (std::size_t at = 0; at < before.size() && at < after.size(); ++at) {
        if (before[at] == after[at] || workshop.under_images(at) || inside(named, at))
            continue;
        // Neighbouring bytes grow into one span. Changes at 0x9000, 0x9001 and 0x9003 give
        // 0x9000-0x9001 and 0x9003-0x9003, as one unchanged byte splits them.
        if (!changes.empty() && changes.back().end + 1 == at)
            changes.back().end = at;
        else
            changes.push_back({at, at});
    }
    return changes;
}

std::string spans_text(const std::vector<Span>& spans) {
    std::string text;
    // Keeps the message short: of six spans, four are written out, followed by "and 2 more".
    for (std::size_t i = 0; i < spans.size() && i < 4; ++i)
        text += (i ? ", " : "") + hex(spans[i].begin) + "-" + hex(spans[i].end);
    if (spans.size() > 4)
        text += " and " + std::to_string(spans.size() - 4) + " more";
    return text;
}

}  // namespace

const char* name_of(Promise promise) {
    // Indexed by the enum's value, so the names must stay in the order in which Promise declares
    // them.
    static const char* const names[] = {"whole flash", "outside named", "refused untouched", "right cause", "finishes", "next press"};
    return names[static_cast<int>(promise)];
}

Verdict cause_of(const Trial& run) {
    Verdict verdict;
    // The cause stays empty for a finished run, and wants_next_press takes that as success.
    if (run.done)
        return verdict;
    // The cause line just above the last message says more than the fixed text the message may be.
    std::vector<std::string> shown;
    if (!run.log.empty())
        shown.push_back(run.log.back());
    shown.push_back(run.final_text);
    // The whole table is tried on the log line before the final message is looked at, so a cause
    // in the log line wins over one in the message.
    for (const std::string& text : shown)
        for (const Shown& s : SHOWN)
            if (text.find(s.korean) != std::string::npos) {
                verdict.cause = s.cause;
                verdict.refusal = s.refusal;
                return verdict;
            }
    // This text equals no cause in the table, so can_cause turns it down for each fault. It is not
    // marked as a refusal, so a next press is still wanted.
    verdict.cause = "unexplained: " + run.final_text;
    return verdict;
}

bool wants_next_press(const Schedule& schedule, const Verdict& verdict) {
    return !verdict.cause.empty() && !verdict.refusal && !changes_the_chip(schedule);
}

Verdict judge(const Workshop& workshop, const Schedule& schedule, const Trial& run, const Trial* next, double clean_seconds,
              double bound) {
    Verdict verdict = cause_of(run);
    const auto broke = [&](Promise promise, std::string detail) { verdict.broken.push_back({promise, std::move(detail)}); };

    if (run.done) {
        // Compares the entire flash, so a stray byte outside the images breaks the promise just as
        // a wrong image does.
        if (run.after != workshop.updated(run.before))
            broke(Promise::whole_flash, "\"done\", but the flash is not the images laid over what it held");
        if (std::any_of(schedule.faults.begin(), schedule.faults.end(), must_fail))
            broke(Promise::right_cause, "\"done\" on a chip that must be refused");
        // A clean time of zero switches this check off. With a bound of 3 and a clean run of 20 s,
        // 60 s still passes, as only more than that breaks the promise.
        if (glitches_only(schedule) && clean_seconds > 0 && run.seconds > bound * clean_seconds)
            broke(Promise::finishes, "took " + std::to_string(run.seconds) + " s of modelled time, over " + std::to_string(bound) +
                                         " x the clean run's " + std::to_string(clean_seconds) + " s");
        return verdict;
    }

    // Glitches alone must never end a run, so no cause is looked at here. Otherwise one fault that
    // can explain the cause is enough.
    if (glitches_only(schedule))
        broke(Promise::finishes, "glitches alone ended in: " + run.final_text);
    else if (std::none_of(schedule.faults.begin(), schedule.faults.end(), [&](const Fault& f) { return can_cause(f, verdict.cause); }))
        broke(Promise::right_cause, "failed as \"" + verdict.cause + "\", which none of its faults can cause");

    // An encryption refusal on a chip that changed in mid-run may come after writing began, so it
    // is judged below like any other failure.
    if (verdict.refusal && !(verdict.cause == "encryption" && changes_the_chip(schedule))) {
        // Both tests are needed: erasing flash that already reads 0xFF changes no byte, but still
        // counts as erased.
        if (run.erased_bytes != 0 || run.after != run.before)
            broke(Promise::refused_untouched, "refused as \"" + verdict.cause + "\" after erasing " + std::to_string(run.erased_bytes) +
                                                  " bytes");
        return verdict;
    }

    const std::vector<Span> named = named_in(run, flasher::OUTSIDE_CHANGED_PHRASE);
    std::vector<Span> unnamed = unnamed_changes(workshop, run.before, run.after, named);
    if (!unnamed.empty()) {
        // An unnamed change is excused for now if the run said that the outside went unchecked. A
        // next press that finishes then has to name it.
        if (!run.logged(std::string(flasher::OUTSIDE_UNCHECKED_PHRASE)))
            broke(Promise::outside_named, "changed " + spans_text(unnamed) + " outside the images without a word");
        else if (next && next->done)
            unnamed = unnamed_changes(workshop, run.before, run.after, named_in(*next, flasher::EARLIER_CHANGE_PHRASE));
        // By now `unnamed` holds only what the next press left out as well. Without a finished
        // next press nothing is held against the run here.
        if (!unnamed.empty() && next && next->done && run.logged(std::string(flasher::OUTSIDE_UNCHECKED_PHRASE)))
            broke(Promise::outside_named, "changed " + spans_text(unnamed) + " outside the images, and the next run did not name it");
    }

    // The next press is measured against its own starting flash, which may already carry changes
    // made by the first run.
    if (next) {
        if (!next->done)
            broke(Promise::next_press, "the next press ended in: " + next->final_text);
        else if (next->after != workshop.updated(next->before))
            broke(Promise::next_press, "the next press said \"done\", but the flash is not the images laid over what it held");
    }
    return verdict;
}

}  // namespace campaign
