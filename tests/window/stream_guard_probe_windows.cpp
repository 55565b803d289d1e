// Started by the tests with some or all standard handles missing: after the guard, writing to
// either stream must work, through the C runtime and through the handle alike.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <windows.h>

#include "updater/stream_guard.h"

int main() {
    guard_standard_streams();
    const char line[] = "into the null device or the given file\n";
    if (std::printf("%s", line) < 0 || std::fflush(stdout) != 0 || std::fprintf(stderr, "%s", line) < 0 ||
        std::fflush(stderr) != 0)
        return 20;
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        DWORD written = 0;
        if (!WriteFile(GetStdHandle(which), line, DWORD(std::strlen(line)), &written, nullptr) ||
            written != std::strlen(line))
            return 30;
    }
    return 0;
}
