#pragma once

#include "progress.h"

// The update job's own messages, word for word, as the window receives them.
inline const ProgressMessage kJobStartLine{"log", "=== 펌웨어 업데이트 시작 ==="};
inline const ProgressMessage kJobCheckLine{"log", "기기를 확인하는 중…"};
inline const ProgressMessage kJobWriteLine{"log", "펌웨어를 쓰는 중… (약 1분)"};
inline const ProgressMessage kJobNoDevice{"fail", "기기를 찾지 못했습니다. 케이블·포트를 확인하세요."};
inline const ProgressMessage kJobWrongChip{"fail", "이 기기는 ESP32-C6 가 아닙니다. 중단합니다."};
inline const ProgressMessage kJobWriteFailed{"fail", "쓰기에 실패했습니다. 케이블을 다시 꽂고 해보세요."};
inline const ProgressMessage kJobNotVerified{"fail",
                                             "쓴 내용 검증이 끝나지 않았습니다. 케이블을 다시 꽂고 한 번 더 눌러 주세요."};
inline const ProgressMessage kJobDone{"done", "펌웨어 업데이트"};
