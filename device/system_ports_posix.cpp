#include "system_ports.h"

#include <QSerialPortInfo>

#include <exception>

std::vector<PortInfo> SystemPortEnumerator::enumerate() const {
    try {
        std::vector<PortInfo> ports;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            PortInfo port{info.systemLocation(), std::nullopt, std::nullopt};
            if (!info.description().isEmpty())
                port.description = info.description();
            if (info.hasVendorIdentifier())
                port.vendor_id = info.vendorIdentifier();
            ports.push_back(std::move(port));
        }
        return ports;
    } catch (const std::exception& error) {
        throw PortEnumerationError(error.what());
    }
}
