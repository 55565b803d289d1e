// Stands in for WCH's driver installer in the tests: it proves that the shell started it by leaving a
// file beside its folder, named after the folder with ".launched" added, wherever it was started
// from. Beside, not inside: a fresh copy's folder takes no new file, not even an administrator's.
#include <windows.h>

#include <string>

int main() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return 1;
    path.resize(length);
    path.replace(path.find_last_of(L'\\'), std::wstring::npos, L".launched");
    const HANDLE marker = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return 2;
    CloseHandle(marker);
    return 0;
}
