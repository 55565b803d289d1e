/*
 * Looks for known refusal phrases in a flasher report and returns the Korean explanation paired
 * with the one it finds.
 */
#include "failure_notes.h"

#include <iterator>

namespace {

struct Note {
    std::string_view phrase;  // as the flasher's refusal words it
    std::string_view korean;
};

constexpr Note NOTES[] = {
    {"Secure Boot is enabled",
     "이 기기는 보안 부팅(Secure Boot)으로 잠겨 있어 이 프로그램으로 펌웨어를 쓸 수 없습니다. 케이블이나 포트 문제가 "
     "아니므로 다시 시도하지 말고 제조사에 문의하세요."},
    {"flash encryption is enabled",
     "이 기기는 플래시 암호화로 잠겨 있어 이 펌웨어를 쓸 수 없습니다. 케이블이나 포트 문제가 아니므로 다시 시도하지 "
     "말고 제조사에 문의하세요."},
    {"is not for this chip",
     "펌웨어 폴더의 이미지가 이 기기용이 아닙니다. 케이블이나 포트 문제가 아니므로 다시 시도하지 말고 이 기기에 맞는 "
     "펌웨어를 받으세요."},
};

}  // namespace

std::optional<std::string> failure_note(std::string_view report) {
    for (const Note& note : NOTES) {
        // The match is case-sensitive and may lie anywhere in the report; when several phrases
        // occur, table order decides, not their position in the text.
        if (report.find(note.phrase) != std::string_view::npos)
            return std::string(note.korean);
    }
    return std::nullopt;
}
