#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// Finding a started program's top-level window by its title, as a user sees it: visible, and
// belonging to that process. Header only, so that statically built probes can use it too.

struct WindowSearch {
    DWORD process_id;
    std::vector<std::wstring> titles;
    HWND found = nullptr;
    std::wstring title;  // which of the titles it has
};

inline std::wstring window_title(HWND window) {
    std::wstring title(512, L'\0');
    title.resize(std::size_t(GetWindowTextW(window, title.data(), int(title.size()))));
    return title;
}

inline BOOL CALLBACK match_process_window(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.process_id || !IsWindowVisible(window))
        return TRUE;
    const std::wstring title = window_title(window);
    for (const std::wstring& wanted : search.titles) {
        if (title == wanted) {
            search.found = window;
            search.title = title;
            return FALSE;
        }
    }
    return TRUE;
}

// The process's visible window with one of the titles; none found if none came within `ms` or the
// process ended first.
inline WindowSearch wait_for_window(const PROCESS_INFORMATION& process, std::vector<std::wstring> titles, DWORD ms) {
    WindowSearch search{process.dwProcessId, std::move(titles), nullptr, {}};
    const ULONGLONG give_up = GetTickCount64() + ms;
    while (!search.found && GetTickCount64() < give_up && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        EnumWindows(match_process_window, reinterpret_cast<LPARAM>(&search));
        Sleep(100);
    }
    return search;
}
