/*
 * Starts nothing and always returns a message, so callers see a failure.
 */
#include "device/shell_launch.h"

std::optional<QString> launch_elevated(const QString&) {
    return QStringLiteral("이 시스템에서는 CH340 드라이버 설치 프로그램을 실행할 수 없습니다 (Windows 전용)");
}
