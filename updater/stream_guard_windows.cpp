#include "updater/stream_guard.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace {

// Without a console a GUI program's streams have no handle behind them (descriptor -2).
void put_null_device_at(FILE* stream, DWORD std_handle) {
    const HANDLE handle = GetStdHandle(std_handle);
    if (_fileno(stream) >= 0 && handle != nullptr && handle != INVALID_HANDLE_VALUE)
        return;
    if (std::freopen("NUL", "w", stream)) {
        SetStdHandle(std_handle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
        return;
    }
    // Some C runtimes refuse to reopen a stream that never had a descriptor (Wine's msvcrt does);
    // writes to it then fail quietly, and the system handle still gets the null device, for code
    // that writes through it.
    const HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device != INVALID_HANDLE_VALUE)
        SetStdHandle(std_handle, null_device);
}

}  // namespace

void guard_standard_streams() {
    put_null_device_at(stdout, STD_OUTPUT_HANDLE);
    put_null_device_at(stderr, STD_ERROR_HANDLE);
}
