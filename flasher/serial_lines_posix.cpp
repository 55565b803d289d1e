#include <QSerialPort>
#include <sys/ioctl.h>

#include "serial_transport.h"

namespace flasher {

bool platform_set_rts(QSerialPort& port, bool asserted) {
    const bool done = port.setRequestToSend(asserted);
    port.clearError();
    return done;
}

// One TIOCMSET changes both lines at once, so the chip never sees the state in between.
bool platform_set_lines(QSerialPort& port, bool dtr, bool rts) {
    const int fd = static_cast<int>(port.handle());
    int lines = 0;
    if (fd < 0 || ::ioctl(fd, TIOCMGET, &lines) != 0)
        return false;
    lines = dtr ? (lines | TIOCM_DTR) : (lines & ~TIOCM_DTR);
    lines = rts ? (lines | TIOCM_RTS) : (lines & ~TIOCM_RTS);
    return ::ioctl(fd, TIOCMSET, &lines) == 0;
}

}  // namespace flasher
