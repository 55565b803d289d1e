/*
 * Lists the serial ports through QSerialPortInfo and copies each into a PortInfo, in the order Qt
 * gives them. Standard exceptions leave as PortEnumerationError, so callers have one type to
 * handle.
 */
#include "system_ports.h"

#include <QSerialPortInfo>

#include <exception>

namespace {

QString device_name(const QSerialPortInfo& info) {
#ifdef Q_OS_WIN
    // systemLocation() is "\\.\COM3" there; users and the flasher both know the port as "COM3".
    return info.portName();
#else
    return info.systemLocation();
#endif
}

}  // namespace

std::vector<PortInfo> SystemPortEnumerator::enumerate() const {
    try {
        std::vector<PortInfo> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            PortInfo port{device_name(info), std::nullopt, std::nullopt};
            if (!info.description().isEmpty())
                port.description = info.description();
            // Without an identifier Qt returns 0, which would otherwise pass for a real vendor id.
            if (info.hasVendorIdentifier())
                port.vendor_id = info.vendorIdentifier();
            ports.push_back(std::move(port));
        }
        return ports;
    } catch (const std::exception& error) {
        throw PortEnumerationError(error.what());
    }
}
