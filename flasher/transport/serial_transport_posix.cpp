#include "flasher/transport/serial_transport.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

#include <sys/ioctl.h>
#include <unistd.h>

#include "flasher/include/flasher.h"
#include "flasher/transport/port_error.h"

namespace flasher {

struct SerialTransport::Port {
    QSerialPort serial;
    std::string device_node;  // checked between the slices of a long wait
};

namespace {

// A long wait (an erase, an MD5 of megabytes) is cut into slices, and between two slices the port
// is checked, so a pulled cable is reported within a second or so, not when the erase would have
// ended.
constexpr int SLICE_MS = 500;

int slice_ms(Deadline deadline) { return static_cast<int>(std::min<std::int64_t>(time_left(deadline).count(), SLICE_MS)); }

std::string open_failure(const QSerialPort& port) {
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError: return port_error_text(PortCause::no_such_port);
    case QSerialPort::PermissionError: return port_error_text(PortCause::in_use);
    case QSerialPort::OpenError: return "the port is already open";
    default: return "the port could not be opened (" + port.errorString().toStdString() + ")";
    }
}

[[noreturn]] void fail(QSerialPort& port, const std::string& what) {
    std::string reason = what;
    switch (port.error()) {
    // Qt words the read and write errors from a stale errno; what they mean in practice is a link
    // that ended.
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError: reason = port_error_text(PortCause::gone) + " [" + what + "]"; break;
    case QSerialPort::NoError: break;
    default: reason += " (" + port.errorString().toStdString() + ")"; break;
    }
    port.clearError();
    throw Error(ErrorKind::connection, reason);
}

// The adapter's device node goes when it leaves the bus.
void check_present(const std::string& device_node) {
    if (!device_node.empty() && ::access(device_node.c_str(), F_OK) != 0)
        throw Error(ErrorKind::connection, port_error_text(PortCause::gone));
}

}  // namespace

SerialTransport::SerialTransport() = default;

SerialTransport::~SerialTransport() { close(); }

SerialTransport::Port& SerialTransport::port() {
    if (!port_ || !port_->serial.isOpen())
        throw Error(ErrorKind::connection, "the port is not open");
    return *port_;
}

void SerialTransport::open(const std::string& port_name, int baud) {
    close();
    port_ = std::make_unique<Port>();
    QSerialPort& serial = port_->serial;
    serial.setPortName(QString::fromUtf8(port_name));
    if (!serial.open(QIODevice::ReadWrite)) {
        const std::string reason = open_failure(serial);
        port_.reset();
        throw Error(ErrorKind::connection, reason);
    }
    port_->device_node = QSerialPortInfo(serial).systemLocation().toStdString();
    const bool configured = serial.setBaudRate(baud) && serial.setDataBits(QSerialPort::Data8) &&
                            serial.setParity(QSerialPort::NoParity) && serial.setStopBits(QSerialPort::OneStop) &&
                            serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured)
        fail(serial, std::string(DRIVER_REFUSED_PHRASE) + " (8N1 at " + std::to_string(baud) + " baud)");
    // Opening raises both lines on some systems; let go of them so the chip is not held in reset.
    set_dtr_rts(false, false);
    serial.clearError();
}

void SerialTransport::close() {
    if (port_ && port_->serial.isOpen())
        port_->serial.close();
    port_.reset();
}

void SerialTransport::set_baud(int baud) {
    QSerialPort& serial = port().serial;
    if (!serial.setBaudRate(baud))
        fail(serial, std::string(DRIVER_REFUSED_PHRASE) + " (" + std::to_string(baud) + " baud)");
}

bool SerialTransport::set_dtr(bool asserted) {
    QSerialPort& serial = port().serial;
    const bool done = serial.setDataTerminalReady(asserted);
    serial.clearError();
    return done;
}

bool SerialTransport::set_rts(bool asserted) {
    QSerialPort& serial = port().serial;
    const bool done = serial.setRequestToSend(asserted);
    serial.clearError();
    return done;
}

// One TIOCMSET changes both lines at once, so the chip never sees the state in between.
bool SerialTransport::set_dtr_rts(bool dtr, bool rts) {
    const int fd = static_cast<int>(port().serial.handle());
    int lines = 0;
    if (fd < 0 || ::ioctl(fd, TIOCMGET, &lines) != 0)
        return false;
    lines = dtr ? (lines | TIOCM_DTR) : (lines & ~TIOCM_DTR);
    lines = rts ? (lines | TIOCM_RTS) : (lines & ~TIOCM_RTS);
    return ::ioctl(fd, TIOCMSET, &lines) == 0;
}

void SerialTransport::write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    Port& opened = port();
    QSerialPort& serial = opened.serial;
    const auto size = static_cast<qint64>(bytes.size());
    if (serial.write(reinterpret_cast<const char*>(bytes.data()), size) != size)
        fail(serial, "writing to the port failed");
    for (bool first = true; serial.bytesToWrite() > 0; first = false) {
        if (time_left(deadline).count() == 0)
            throw Error(ErrorKind::connection, "writing to the port timed out");
        if (!first)
            check_present(opened.device_node);
        if (!serial.waitForBytesWritten(slice_ms(deadline)) && serial.error() != QSerialPort::TimeoutError &&
            serial.error() != QSerialPort::NoError)
            fail(serial, "writing to the port failed");
        serial.clearError();
    }
}

std::size_t SerialTransport::read(std::span<std::uint8_t> buffer, Deadline deadline) {
    Port& opened = port();
    QSerialPort& serial = opened.serial;
    for (bool first = true;; first = false) {
        if (serial.bytesAvailable() > 0) {
            const qint64 got = serial.read(reinterpret_cast<char*>(buffer.data()), static_cast<qint64>(buffer.size()));
            if (got < 0)
                fail(serial, "reading from the port failed");
            return static_cast<std::size_t>(got);
        }
        if (time_left(deadline).count() == 0)
            return 0;
        if (!first)
            check_present(opened.device_node);
        if (!serial.waitForReadyRead(slice_ms(deadline)) && serial.error() != QSerialPort::TimeoutError &&
            serial.error() != QSerialPort::NoError)
            fail(serial, "reading from the port failed");
        serial.clearError();
    }
}

void SerialTransport::discard_input() {
    QSerialPort& serial = port().serial;
    serial.clear(QSerialPort::Input);
    serial.clearError();
}

}  // namespace flasher
