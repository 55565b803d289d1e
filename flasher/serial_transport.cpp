/*
 * Carries bytes and modem-line changes between the caller and a QSerialPort, and turns Qt's error
 * state into connection errors. Once open() has made the port, the other operations reach it
 * through port(), which throws when nothing is open, and a failed transfer or baud change ends in
 * fail(). Qt holds its last error until it is cleared, so the methods clear it as they go; an old
 * error could otherwise explain a later failure.
 */
#include "serial_transport.h"

#include <QSerialPort>
#include <QString>

#include "flasher.h"

namespace flasher {
namespace {

// Capped so that the 64-bit count fits the int Qt takes. With 300,000 ms left, one wait lasts at
// most 60,000 ms and the loops in write() and read() go round again.
int wait_ms(Deadline deadline) { return static_cast<int>(std::min<std::int64_t>(time_left(deadline).count(), 60'000)); }

std::string open_failure(const QSerialPort& port) {
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError: return "the port does not exist";
    case QSerialPort::PermissionError: return "the port is in use by another program, or access to it was denied";
    case QSerialPort::OpenError: return "the port is already open";
    default: return "the port could not be opened (" + port.errorString().toStdString() + ")";
    }
}

}  // namespace

SerialTransport::SerialTransport() = default;

SerialTransport::~SerialTransport() { close(); }

QSerialPort& SerialTransport::port() {
    if (!port_ || !port_->isOpen())
        throw Error(ErrorKind::connection, "the port is not open");
    return *port_;
}

// A lost device replaces the caller's words, other errors add to them, and NoError leaves them as
// they are. The port itself is not closed here.
void SerialTransport::fail(const std::string& what) {
    std::string reason = what;
    if (port_) {
        switch (port_->error()) {
        case QSerialPort::ResourceError: reason = "the port went away (was the device unplugged?)"; break;
        // Qt words these from a stale errno; what they mean in practice is a link that ended.
        case QSerialPort::ReadError:
        case QSerialPort::WriteError: reason += " (was the device unplugged?)"; break;
        case QSerialPort::NoError: break;
        default: reason += " (" + port_->errorString().toStdString() + ")"; break;
        }
        port_->clearError();
    }
    throw Error(ErrorKind::connection, reason);
}

void SerialTransport::open(const std::string& port_name, int baud) {
    close();
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(QString::fromUtf8(port_name));
    if (!port_->open(QIODevice::ReadWrite)) {
        // Taken before the reset, which destroys the port that holds the error.
        const std::string reason = open_failure(*port_);
        port_.reset();
        throw Error(ErrorKind::connection, reason);
    }
    const bool configured = port_->setBaudRate(baud) && port_->setDataBits(QSerialPort::Data8) &&
                            port_->setParity(QSerialPort::NoParity) && port_->setStopBits(QSerialPort::OneStop) &&
                            port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured)
        fail("the port refused 8N1 at " + std::to_string(baud) + " baud");
    // Opening raises both lines on some systems; let go of them so the chip is not held in reset.
    set_dtr_rts(false, false);
    // A port that cannot set its modem lines still opens: the result above is dropped and the
    // error cleared.
    port_->clearError();
}

void SerialTransport::close() {
    if (port_ && port_->isOpen())
        port_->close();
    port_.reset();
}

void SerialTransport::set_baud(int baud) {
    if (!port().setBaudRate(baud))
        fail("the port refused " + std::to_string(baud) + " baud");
}

bool SerialTransport::set_dtr(bool asserted) {
    const bool done = port().setDataTerminalReady(asserted);
    port_->clearError();
    return done;
}

bool SerialTransport::set_rts(bool asserted) { return platform_set_rts(port(), asserted); }

bool SerialTransport::set_dtr_rts(bool dtr, bool rts) { return platform_set_lines(port(), dtr, rts); }

void SerialTransport::write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    QSerialPort& serial = port();
    const auto size = static_cast<qint64>(bytes.size());
    if (serial.write(reinterpret_cast<const char*>(bytes.data()), size) != size)
        fail("writing to the port failed");
    // The call above only fills Qt's buffer; these waits hand the bytes on to the driver.
    while (serial.bytesToWrite() > 0) {
        if (time_left(deadline).count() == 0)
            throw Error(ErrorKind::connection, "writing to the port timed out");
        // A wait that merely ran out also returns false, so TimeoutError goes round again and the
        // deadline check decides.
        if (!serial.waitForBytesWritten(wait_ms(deadline)) && serial.error() != QSerialPort::TimeoutError &&
            serial.error() != QSerialPort::NoError)
            fail("writing to the port failed");
        serial.clearError();
    }
}

std::size_t SerialTransport::read(std::span<std::uint8_t> buffer, Deadline deadline) {
    QSerialPort& serial = port();
    for (;;) {
        // Looked at before the deadline, so bytes Qt already holds are returned even when time is
        // up. With 10 held and room for 4, this call returns 4 and the other 6 stay for the next.
        if (serial.bytesAvailable() > 0) {
            const qint64 got = serial.read(reinterpret_cast<char*>(buffer.data()), static_cast<qint64>(buffer.size()));
            if (got < 0)
                fail("reading from the port failed");
            return static_cast<std::size_t>(got);
        }
        if (time_left(deadline).count() == 0)
            return 0;
        if (!serial.waitForReadyRead(wait_ms(deadline)) && serial.error() != QSerialPort::TimeoutError &&
            serial.error() != QSerialPort::NoError)
            fail("reading from the port failed");
        serial.clearError();
    }
}

// Drops received bytes from both Qt's buffer and the driver's; output still waiting is left alone.
void SerialTransport::discard_input() {
    QSerialPort& serial = port();
    serial.clear(QSerialPort::Input);
    serial.clearError();
}


}  // namespace flasher
