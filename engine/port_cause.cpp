#include "engine/port_cause.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/flasher_run.h"
#include "flasher/include/phrases.h"

namespace {

constexpr std::string_view kDriverMark = "%s";
// Where the flash changed, as the failure line gives it: the one English thing a Korean line repeats.
constexpr std::string_view kWhereMark = "%a";
static_assert(kWhereMark.size() == kDriverMark.size(), "is_port_cause_line cuts either mark out by one length");

// Each cause's phrase in the flasher's report, the line the technician reads for it, and whether it
// refuses the write before anything is erased: a refusal's line says all there is to say (nothing
// was written, and what to do about it), so it takes the place of the fixed failure text.
// The refusals come first. A chip whose answers about itself did not agree leads them: its failure
// line quotes what the chip said of its locks, which must not read as a lock. A chip locked by its
// eFuses, images for another device or damaged ones are no cable or port problem, and no second
// try changes them.
struct Cause {
    std::string_view phrase;
    std::string_view line;
    bool refusal = false;
};

constexpr std::array<Cause, 17> kCauses{{
    {flasher::IDENTITY_UNRELIABLE_PHRASE,
     "기기의 종류나 잠금 상태(보안 부팅, 플래시 암호화)를 확실하게 읽지 못해 아무것도 쓰지 않았습니다. USB 케이블을 "
     "확인하고 다시 해 보세요. 계속 같으면 제조사에 문의하세요.", true},
    {flasher::SECURE_BOOT_PHRASE,
     "이 기기는 보안 부팅(Secure Boot)으로 잠겨 있어 이 프로그램으로 펌웨어를 쓸 수 없습니다. 케이블이나 포트 문제가 "
     "아니므로 다시 시도하지 말고 제조사에 문의하세요.", true},
    {flasher::ENCRYPTION_PHRASE,
     "이 기기는 플래시 암호화로 잠겨 있어 이 펌웨어를 쓸 수 없습니다. 케이블이나 포트 문제가 아니므로 다시 시도하지 "
     "말고 제조사에 문의하세요.", true},
    {flasher::FOREIGN_IMAGE_PHRASE,
     "펌웨어 폴더의 이미지가 이 기기용이 아닙니다. 케이블이나 포트 문제가 아니므로 다시 시도하지 말고 이 기기에 맞는 "
     "펌웨어를 받으세요.", true},
    {flasher::DAMAGED_IMAGE_PHRASE,
     "펌웨어 폴더의 이미지 파일이 손상되었거나 끝까지 받아지지 않았습니다. 케이블이나 포트 문제가 아니므로 펌웨어를 "
     "다시 내려받아 폴더에 넣은 뒤 해 보세요.", true},
    // A run that met trouble on the link and gave up: these name what the run saw last, so they come
    // before the port's own causes that their lines may quote.
    {flasher::CHIP_SILENT_PHRASE,
     "기기가 응답을 멈췄습니다. 포트는 그대로 있으니 케이블이 빠진 것은 아닙니다. USB 케이블을 뽑았다가 다시 꽂아 "
     "기기를 다시 켜고 다시 해 보세요. 이미 쓴 부분은 다시 쓰지 않습니다."},
    {flasher::PORT_NOT_BACK_PHRASE,
     "기기와의 연결이 끊긴 뒤 기다렸지만 포트가 돌아오지 않았습니다. USB 케이블을 다시 꽂고 다시 해 보세요. 이미 쓴 "
     "부분은 다시 쓰지 않습니다."},
    {flasher::NO_PROGRESS_PHRASE,
     "통신 오류가 너무 잦아 업데이트가 더 나아가지 못했습니다. 더 짧은 케이블이나 PC 의 다른 USB 포트로 다시 해 "
     "보세요. 이미 쓴 부분은 다시 쓰지 않습니다."},
    {flasher::IN_USE_PHRASE, "다른 프로그램이 포트를 쓰고 있습니다. 시리얼 모니터나 다른 업데이터 창을 닫고 다시 해 보세요."},
    {flasher::NO_SUCH_PORT_PHRASE, "고른 포트가 PC 에 없습니다. USB 를 다시 꽂고, 목록에서 기기 포트를 확인하세요."},
    {flasher::DRIVER_REFUSED_PHRASE,
     "포트 드라이버%s가 통신 설정을 받아들이지 않았습니다. [CH340 드라이버 설치] 로 드라이버를 다시 설치해 보세요."},
    {flasher::GONE_PHRASE, "기기와의 연결이 끊겼습니다. USB 케이블이 빠지지 않았는지 확인하고 다시 꽂아 주세요."},
    {flasher::LINE_ERROR_PHRASE, "통신 중 신호 오류가 거듭 났습니다. 더 짧은 케이블이나 PC 의 다른 USB 포트로 해 보세요."},
    {flasher::OTHER_PHRASE, "포트에서 Windows 오류가 났습니다. 바로 위 줄의 내용을 지원 담당자에게 알려 주세요."},
    // A lock state the chip would not tell, most likely through a damaged request, so a second try may
    // read it; and flash outside the images lost to a damaged request, which no second try brings back.
    {flasher::SECURITY_UNKNOWN_PHRASE,
     "기기의 보안 상태(보안 부팅, 플래시 암호화)를 읽지 못해 아무것도 쓰지 않았습니다. 케이블을 확인하고 다시 해 "
     "보세요. 계속 같으면 제조사에 문의하세요."},
    {flasher::UNUSED_END_ONLY_PHRASE,
     "펌웨어를 쓰는 동안 앱 파티션의 쓰지 않는 끝부분(%a)이 바뀌었습니다. 기기는 그곳을 읽지 않으므로 기기 설정과 측정 "
     "기록은 그대로입니다. 펌웨어 이미지는 모두 제자리에 쓰고 확인했습니다."},
    {flasher::OUTSIDE_CHANGED_PHRASE,
     "펌웨어를 쓰는 동안 이미지 밖의 플래시 영역(%a)이 바뀌었습니다. 그곳에 있던 기기 설정이나 측정 기록이 지워졌을 수 "
     "있고, 다시 시도해도 되돌아오지 않습니다. 펌웨어 이미지는 모두 제자리에 쓰고 확인했습니다."},
}};

std::string_view last_line(std::string_view report) {
    std::size_t end = report.size();
    while (end > 0) {
        const std::size_t start = report.find_last_of("\r\n", end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        const std::string_view line = report.substr(from, end - from);
        if (!is_blank_utf8(line))
            return line;
        if (start == std::string_view::npos)
            break;
        end = start;
    }
    return {};
}

// What the flasher says a changed stretch holds ("data partition "records"; the settings in nvs
// partition "settings""), in Korean: the partitions' labels stay as the table gives them.
std::string held_in_korean(std::string_view held) {
    const auto label_in = [](std::string_view item) {
        const std::size_t open = item.find('"');
        const std::size_t close = open == std::string_view::npos ? open : item.find('"', open + 1);
        return close == std::string_view::npos ? std::string() : std::string(item.substr(open + 1, close - open - 1));
    };
    std::string korean;
    for (std::size_t from = 0; from <= held.size();) {
        const std::size_t end = std::min(held.find("; ", from), held.size());
        const std::string_view item = held.substr(from, end - from);
        std::string said;
        if (item.starts_with("the settings"))
            said = "기기 설정(" + label_in(item) + ")";
        else if (item.starts_with("data partition"))
            said = "데이터 파티션 " + label_in(item);
        else if (item.starts_with("the unused end of app partition"))
            said = "앱 파티션 " + label_in(item) + " 의 쓰지 않는 끝부분";
        else if (item.starts_with("app partition"))
            said = "앱 파티션 " + label_in(item);
        if (!said.empty())
            korean += (korean.empty() ? "" : ", ") + said;
        from = end + 2;
    }
    return korean;
}

// The flash spans the failure names after `phrase`, as the report writes them: "at
// 0x00009000-0x0000FFFF (the settings in nvs partition "settings"), at 0x00200000-0x0023FFFF", each
// with what it holds where the flasher says.
std::string where_in(std::string_view failure, std::string_view phrase) {
    constexpr std::size_t HEX = 10;  // "0x" and eight digits
    constexpr std::size_t SPAN = 2 * HEX + 1;
    const auto is_hex_at = [&](std::size_t at) {
        if (at + HEX > failure.size() || failure.substr(at, 2) != "0x")
            return false;
        for (std::size_t i = at + 2; i < at + HEX; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(failure[i])))
                return false;
        return true;
    };
    std::string where;
    for (std::size_t at = failure.find(phrase); at != std::string_view::npos && at < failure.size(); ++at) {
        if (!is_hex_at(at) || failure.substr(at + HEX, 1) != "-" || !is_hex_at(at + HEX + 1))
            continue;
        where += (where.empty() ? "" : ", ") + std::string(failure.substr(at, SPAN));
        at += SPAN - 1;
        if (failure.substr(at + 1, 2) == " (") {
            const std::size_t close = failure.find(')', at + 3);
            if (close != std::string_view::npos) {
                const std::string held = held_in_korean(failure.substr(at + 3, close - at - 3));
                if (!held.empty())
                    where += "(" + held + ")";
                at = close;
            }
        }
    }
    return where.empty() ? "위치 모름" : where;
}

std::string filled(std::string_view line, std::string_view driver, std::string_view failure, std::string_view phrase) {
    std::string text(line);
    if (const std::size_t mark = text.find(kDriverMark); mark != std::string::npos)
        text.replace(mark, kDriverMark.size(), driver.empty() ? std::string() : "(" + std::string(driver) + ")");
    if (const std::size_t mark = text.find(kWhereMark); mark != std::string::npos)
        text.replace(mark, kWhereMark.size(), where_in(failure, phrase));
    return text;
}

// The first cause whose phrase the failure line holds: the table's order decides between causes whose
// lines quote each other.
const Cause* cause_of(std::string_view failure) {
    for (const Cause& cause : kCauses)
        if (failure.find(cause.phrase) != std::string_view::npos)
            return &cause;
    return nullptr;
}

}  // namespace

std::optional<std::string> port_cause_line(std::string_view report, std::string_view driver) {
    const std::string_view failure = last_line(report);
    if (const Cause* cause = cause_of(failure))
        return filled(cause->line, driver, failure, cause->phrase);
    return std::nullopt;
}

std::optional<std::string> refusal_line(std::string_view report) {
    if (const Cause* cause = cause_of(last_line(report)); cause && cause->refusal)
        return std::string(cause->line);
    return std::nullopt;
}

std::optional<std::string> unchecked_line(std::string_view report) {
    const std::string_view failure = last_line(report);
    if (failure.find(flasher::OUTSIDE_UNCHECKED_PHRASE) == std::string_view::npos)
        return std::nullopt;
    std::string line = "쓰는 도중에 멈춰서, 이미지 밖의 플래시 영역(기기 설정, 측정 기록)이 그대로인지 확인하지 못했습니다.";
    if (failure.find(flasher::CHECKED_NEXT_PHRASE) != std::string_view::npos)
        line += " 이 PC 에서 이 기기를 다시 업데이트하면 그것부터 확인합니다.";
    return line;
}

std::optional<std::string> earlier_change_line(std::string_view report) {
    const std::size_t at = report.find(flasher::EARLIER_CHANGE_PHRASE);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t begin = report.rfind('\n', at);
    const std::size_t end = report.find('\n', at);
    const std::string_view line = report.substr(begin == std::string_view::npos ? 0 : begin + 1,
                                                end == std::string_view::npos ? std::string_view::npos : end - begin - 1);
    return "경고: 앞서 끝나지 못한 업데이트 중에 이미지 밖의 플래시 영역(" + where_in(line, flasher::EARLIER_CHANGE_PHRASE) +
           ")이 바뀌었습니다. 그곳에 있던 기기 설정이나 측정 기록이 지워졌을 수 있습니다. 이번 업데이트는 그곳을 건드리지 "
           "않습니다.";
}

bool is_port_cause_line(std::string_view line) {
    for (const Cause& cause : kCauses) {
        std::size_t mark = cause.line.find(kDriverMark);
        if (mark == std::string_view::npos)
            mark = cause.line.find(kWhereMark);
        if (mark == std::string_view::npos ? line == cause.line
                                           : line.starts_with(cause.line.substr(0, mark)) &&
                                                 line.ends_with(cause.line.substr(mark + kDriverMark.size())))
            return true;
    }
    return false;
}
