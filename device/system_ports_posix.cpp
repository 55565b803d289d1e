/*
 * Lists the serial ports through QSerialPortInfo and derives the change stamp from the
 * modification time of /dev. The two are independent: reading the stamp lists no ports.
 */
#include "device/system_ports.h"

#include <QSerialPortInfo>

#include <exception>

#include <sys/stat.h>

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

std::optional<std::uint64_t> SystemPortEnumerator::change_stamp() const {
    struct stat dev {};
    if (::stat("/dev", &dev) != 0)
        return std::nullopt;
    // Seconds are widened to 64 bits before scaling to nanoseconds, so 2 s and 5 ns give
    // 2000000005 and changes within one second can still differ.
    return std::uint64_t(dev.st_mtim.tv_sec) * 1'000'000'000u + std::uint64_t(dev.st_mtim.tv_nsec);
}
