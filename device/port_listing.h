#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

#include "device/ports.h"

// The parts of the Windows port listing that need no Windows, so they are tested everywhere.

// The USB vendor id in a device's hardware id: "USB\VID_1A86&PID_7523&REV_0264", or the FTDI
// driver's "FTDIBUS\VID_0403+PID_6001+A1B2C3\0000". None for ports that are not on USB.
std::optional<std::uint16_t> usb_vendor_id(QStringView hardware_id);

// A device's friendly name without the "(COM5)" that Windows appends to it: the chooser shows the
// port name beside the description already.
QString description_without_port(const QString& description, const QString& port_name);

// What the log says about a port's driver: "wch.cn 3.8.2023.2". None when the device node
// names neither.
std::optional<QString> driver_text(const QString& provider, const QString& version);

// The ports SetupAPI found, then the names that only the registry's serial map knows (ports whose
// driver made no device node), each name once whatever its case. Parallel ports share the device
// class with serial ports and are left out, as are nodes without a port name.
std::vector<PortInfo> merge_port_lists(std::vector<PortInfo> device_nodes, const std::vector<QString>& registry_names);
