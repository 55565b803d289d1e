#include <QSerialPort>

#include "serial_transport.h"

namespace flasher {

// usbser.sys and some adapter drivers only apply an RTS change once DTR is written again.
bool platform_set_rts(QSerialPort& port, bool asserted) {
    const bool done = port.setRequestToSend(asserted);
    port.setDataTerminalReady(port.isDataTerminalReady());
    port.clearError();
    return done;
}

// Windows has no call that sets both lines at once; DTR first keeps EN and the boot pin in the
// order the reset sequences expect.
bool platform_set_lines(QSerialPort& port, bool dtr, bool rts) {
    const bool dtr_done = port.setDataTerminalReady(dtr);
    const bool rts_done = platform_set_rts(port, rts);
    port.clearError();
    return dtr_done && rts_done;
}

}  // namespace flasher
