/*
 * Pairs a message kind with the exact Korean text for each step and outcome of an update. "log"
 * lines mark progress, while "fail" and "done" carry the outcome. As inline constants they can be
 * included by several test files without duplicate definitions.
 */
#pragma once

#include "engine/progress.h"

// The update job's own messages, word for word, as the window receives them.
inline const ProgressMessage kJobStartLine{"log", "=== 펌웨어 업데이트 시작 ==="};
// The ellipsis is the single character U+2026; three dots would not compare equal.
inline const ProgressMessage kJobCheckLine{"log", "기기를 확인하는 중…"};
inline const ProgressMessage kJobWriteLine{"log", "펌웨어를 쓰는 중… (약 1분)"};
inline const ProgressMessage kJobNoDevice{"fail", "기기를 찾지 못했습니다. 케이블·포트를 확인하세요."};
inline const ProgressMessage kJobWrongChip{"fail", "이 기기는 ESP32-C6 가 아닙니다. 중단합니다."};
inline const ProgressMessage kJobWriteFailed{"fail", "쓰기에 실패했습니다. 케이블을 다시 꽂고 해보세요."};
// Unlike the write failure above, this says verification did not finish.
inline const ProgressMessage kJobNotVerified{"fail",
                                             "쓴 내용 검증이 끝나지 않았습니다. 케이블을 다시 꽂고 한 번 더 눌러 주세요."};
inline const ProgressMessage kJobDone{"done", "펌웨어 업데이트"};

// A refusal fails with its own line in place of the fixed write failure.
inline const ProgressMessage kJobSecureBoot{
    "fail", "이 기기는 보안 부팅(Secure Boot)으로 잠겨 있어 이 프로그램으로 펌웨어를 쓸 수 없습니다. 케이블이나 포트 "
            "문제가 아니므로 다시 시도하지 말고 제조사에 문의하세요."};
// Adjacent literals join with nothing between them, so the space ending each piece must stay.
inline const ProgressMessage kJobEncrypted{
    "fail", "이 기기는 플래시 암호화로 잠겨 있어 이 펌웨어를 쓸 수 없습니다. 케이블이나 포트 문제가 아니므로 다시 "
            "시도하지 말고 제조사에 문의하세요."};
inline const ProgressMessage kJobForeignImage{
    "fail", "펌웨어 폴더의 이미지가 이 기기용이 아닙니다. 케이블이나 포트 문제가 아니므로 다시 시도하지 말고 이 기기에 "
            "맞는 펌웨어를 받으세요."};
inline const ProgressMessage kJobDamagedImage{
    "fail", "펌웨어 폴더의 이미지 파일이 손상되었거나 끝까지 받아지지 않았습니다. 케이블이나 포트 문제가 아니므로 "
            "펌웨어를 다시 내려받아 폴더에 넣은 뒤 해 보세요."};
// Nothing was written here, and unlike the two lock refusals the text suggests trying again.
inline const ProgressMessage kJobIdentityUnreliable{
    "fail", "기기의 종류나 잠금 상태(보안 부팅, 플래시 암호화)를 확실하게 읽지 못해 아무것도 쓰지 않았습니다. USB "
            "케이블을 확인하고 다시 해 보세요. 계속 같으면 제조사에 문의하세요."};
