#pragma once

#include "device/ports.h"

// The PC's serial ports: SetupAPI and the registry's serial map on Windows ("COM3"),
// QSerialPortInfo elsewhere (the full path, such as "/dev/ttyUSB0"). Device names are what the
// flasher's serial transport opens as they stand.
class SystemPortEnumerator : public PortEnumerator {
public:
    std::vector<PortInfo> enumerate() const override;
    // When the serial map's registry key was last written on Windows (its parent's, while there is
    // no map yet), when /dev last changed elsewhere: a port's arrival or departure changes both.
    std::optional<std::uint64_t> change_stamp() const override;
};
