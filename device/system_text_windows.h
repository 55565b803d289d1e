#pragma once

#include <QString>

#include <windows.h>

// The system's own words for an error code, in the user's language, or its number where the
// system has none.
inline QString system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed() : QString();
    LocalFree(buffer);
    // Win32 errors are known by their decimal numbers, HRESULTs by their hexadecimal ones.
    if (text.isEmpty())
        text = code < 0x10000 ? QStringLiteral("Windows error %1").arg(code)
                              : QStringLiteral("Windows error 0x%1").arg(code, 8, 16, QLatin1Char('0'));
    return text;
}
