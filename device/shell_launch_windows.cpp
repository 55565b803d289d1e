#include "device/shell_launch.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <shellapi.h>

#include "device/system_text_windows.h"

std::optional<QString> launch_elevated(const QString& path) {
    const std::wstring file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Errors come back to us as codes for the log instead of as the shell's own message boxes.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info))
        return std::nullopt;
    return system_message(GetLastError());
}
