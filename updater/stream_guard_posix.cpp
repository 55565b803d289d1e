#include "updater/stream_guard.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void put_null_device_at(int fd) {
    if (is_open(fd))
        return;
    const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device < 0)
        return;
    if (null_device != fd) {
        dup2(null_device, fd);  // dup2 clears close-on-exec on the copy, as a standard stream should be
        close(null_device);
    } else {
        fcntl(fd, F_SETFD, 0);
    }
}

}  // namespace

void guard_standard_streams() {
    put_null_device_at(STDOUT_FILENO);
    put_null_device_at(STDERR_FILENO);
}
