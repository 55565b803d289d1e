#pragma once

#include "ports.h"

// The PC's serial ports through QSerialPortInfo. Device names are what QSerialPort opens as they
// stand: "COM3" on Windows, the full path such as "/dev/ttyUSB0" elsewhere.
class SystemPortEnumerator : public PortEnumerator {
public:
    std::vector<PortInfo> enumerate() const override;
};
