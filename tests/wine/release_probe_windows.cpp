// Starts a released program the way a user does (directly, or through its shortcut), waits for its
// window and checks what it loaded: every DLL must come from the program's own folder or from
// Windows, and the Qt platform and style plugins from the folders beside it. Given a port, it then
// runs an update through the window as a user would: picks the port, presses the update button,
// answers yes and waits for the outcome. Then it closes the window and expects a clean exit.
//
// Built statically, so that nothing this probe needs can stand in for a DLL the release lacks.
//
//   release_probe <program.exe | shortcut.lnk> <window title> [<port to update through> [<seconds>]]
//
// With seconds, it waits that long once the window is shown and again once the outcome is, so that
// a screenshot can be taken.
//
// Prints what it finds; exits 0 when every check passed.

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "tests/support/process_window_windows.h"

namespace {

int failures = 0;

void say(const std::wstring& line) {
    // UTF-8 on the way out: the Linux side reads the output as such.
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), bytes.data(), size, nullptr, nullptr);
    bytes += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

void fail(const std::wstring& what) {
    ++failures;
    say(L"FAILED: " + what);
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

bool ends_with(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && lower(text.substr(text.size() - tail.size())) == lower(tail);
}

std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

bool inside(const std::wstring& path, const std::wstring& folder) {
    const std::wstring prefix = lower(folder) + L"\\";
    return lower(path).compare(0, prefix.size(), prefix) == 0;
}

std::wstring full_path(const std::wstring& path) {
    std::wstring full(MAX_PATH * 4, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr));
    return full;
}

// The program a .lnk starts, read through the shell as Explorer reads it.
std::wstring shortcut_target(const std::wstring& shortcut) {
    std::wstring target;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            // Through the item list, which holds every name in Unicode; the plain path of a link
            // may come back in the ANSI code page, where Hangul turns into question marks.
            PIDLIST_ABSOLUTE items = nullptr;
            if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) && SUCCEEDED(link->GetIDList(&items)) && items) {
                target.resize(MAX_PATH * 4);
                if (SHGetPathFromIDListW(items, target.data()))
                    target.resize(std::wcslen(target.c_str()));
                else
                    target.clear();
                CoTaskMemFree(items);
            }
            file->Release();
        }
        link->Release();
    }
    return target;
}

// Input as the window would get it from the keyboard and the mouse. Qt's widgets are not windows of
// their own, so the top-level window takes it and Qt hands it to the widget with the focus or under
// the pointer.
void press(HWND window, WORD key) {
    const LPARAM scan = LPARAM(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(window, WM_KEYDOWN, key, 1 | scan);
    PostMessageW(window, WM_KEYUP, key, 1 | scan | (LPARAM(1) << 30) | (LPARAM(1) << 31));
}

void click(HWND window, int x, int y) {
    const LPARAM at = MAKELPARAM(x, y);
    PostMessageW(window, WM_MOUSEMOVE, 0, at);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

// The user's part of an update: the port list has the keyboard when the window opens, and typing
// the start of a port's name picks it; the update button spans the window under the port row, its
// middle 77 px below the top of the window's client area at 96 DPI (Wine's).
void update_through_window(const PROCESS_INFORMATION& process, HWND window, const std::wstring& port, DWORD hold_ms) {
    SetForegroundWindow(window);
    for (wchar_t c : port)
        press(window, WORD(std::towupper(c)));
    Sleep(1000);
    RECT client{};
    GetClientRect(window, &client);
    click(window, client.right / 2, 77);

    const WindowSearch question = wait_for_window(process, {L"펌웨어 업데이트"}, 20'000);
    if (!question.found) {
        fail(L"pressing the update button brought no question");
        return;
    }
    say(L"question: \"" + question.title + L"\", answered yes");
    press(question.found, VK_RETURN);

    const WindowSearch outcome = wait_for_window(process, {L"완료", L"실패"}, 300'000);
    if (!outcome.found) {
        fail(L"the update showed no outcome");
        return;
    }
    say(L"outcome: \"" + outcome.title + L"\"");
    if (outcome.title != L"완료")
        fail(L"the update through the window failed");
    Sleep(hold_ms);
    press(outcome.found, VK_RETURN);
    Sleep(500);
}

// What the program shows instead, such as Qt's message that no platform plugin could be loaded.
BOOL CALLBACK report_window(HWND window, LPARAM process_id) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == DWORD(process_id) && IsWindowVisible(window))
        say(L"its window instead: \"" + window_title(window) + L"\"");
    return TRUE;
}

std::vector<std::wstring> loaded_modules(DWORD process_id) {
    std::vector<std::wstring> modules;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, process_id);
    if (snapshot == INVALID_HANDLE_VALUE)
        return modules;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        modules.emplace_back(entry.szExePath);
    CloseHandle(snapshot);
    return modules;
}

void check_modules(DWORD process_id, const std::wstring& program_folder) {
    std::wstring windows_folder(MAX_PATH, L'\0');
    windows_folder.resize(GetSystemWindowsDirectoryW(windows_folder.data(), MAX_PATH));
    const std::vector<std::wstring> modules = loaded_modules(process_id);
    if (modules.empty())
        fail(L"could not list the modules the program loaded");
    bool platform = false;
    bool style = false;
    for (const std::wstring& module : modules) {
        say(L"module: " + module);
        if (!inside(module, program_folder) && !inside(module, windows_folder))
            fail(L"loaded from outside the program's folder and Windows: " + module);
        platform |= lower(module) == lower(program_folder + L"\\platforms\\qwindows.dll");
        style |= lower(module) == lower(program_folder + L"\\styles\\qwindowsvistastyle.dll");
    }
    if (!platform)
        fail(L"the Windows platform plugin was not loaded from platforms\\ beside the program");
    if (!style)
        fail(L"the Windows style plugin was not loaded from styles\\ beside the program");
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words || count < 3 || count > 5) {
        say(L"usage: release_probe <program.exe | shortcut.lnk> <window title> [<port to update through> [<seconds>]]");
        return 2;
    }
    std::wstring program = full_path(words[1]);
    const std::wstring title = words[2];
    const std::wstring port = count >= 4 ? words[3] : L"";
    const DWORD hold_ms = count == 5 ? DWORD(std::wcstoul(words[4], nullptr, 10) * 1000) : 0;

    if (ends_with(program, L".lnk")) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const std::wstring target = shortcut_target(program);
        CoUninitialize();
        say(L"shortcut: " + program + L" -> " + target);
        if (target.empty()) {
            fail(L"the shortcut names no program");
            return 1;
        }
        program = target;
    }
    if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        fail(L"no such program: " + program);
        return 1;
    }

    // Started from another folder than its own, as a shortcut or Explorer may.
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        fail(L"could not start " + program + L" (error " + std::to_wstring(GetLastError()) + L")");
        return 1;
    }
    say(L"started: " + program);

    const WindowSearch search = wait_for_window(process, {title}, 60'000);
    if (!search.found) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        fail(L"no visible window titled \"" + title + L"\" appeared (exit code " + std::to_wstring(code) + L")");
        EnumWindows(report_window, LPARAM(process.dwProcessId));
        TerminateProcess(process.hProcess, 99);
        return 1;
    }
    RECT frame{};
    GetWindowRect(search.found, &frame);
    say(L"window: \"" + title + L"\", " + std::to_wstring(frame.right - frame.left) + L" x " +
        std::to_wstring(frame.bottom - frame.top) + L" at " + std::to_wstring(frame.left) + L"," +
        std::to_wstring(frame.top));
    if (frame.right - frame.left < 300 || frame.bottom - frame.top < 200)
        fail(L"the window is too small to hold the updater's controls");

    check_modules(process.dwProcessId, folder_of(program));
    Sleep(hold_ms);
    if (!port.empty())
        update_through_window(process, search.found, port, hold_ms);

    PostMessageW(search.found, WM_CLOSE, 0, 0);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, 30'000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code)) {
        fail(L"the program did not end after its window was closed");
        TerminateProcess(process.hProcess, 99);
    } else if (code != 0) {
        fail(L"the program ended with " + std::to_wstring(code) + L" after its window was closed");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    say(failures == 0 ? L"probe: passed" : L"probe: failed");
    return failures == 0 ? 0 : 1;
}
