// Started by the tests with standard output and error closed: after the guard both must be open,
// writable, and out of the way of the next file the program opens.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

#include "updater/stream_guard.h"

int main() {
    guard_standard_streams();
    const char line[] = "into the null device\n";
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (write(fd, line, std::strlen(line)) != ssize_t(std::strlen(line)))
            return 10 + fd;
    if (std::printf("%s", line) < 0 || std::fflush(stdout) != 0 || std::fprintf(stderr, "%s", line) < 0)
        return 20;
    const int next = open("/dev/null", O_RDONLY);
    if (next == STDOUT_FILENO || next == STDERR_FILENO)
        return 30;
    return 0;
}
