#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// WCH, the maker of the CH340 that sits between the PC and the device. The vendor id alone marks
// the device's port: product ids and descriptions vary with the driver and are not trusted.
inline constexpr std::uint16_t ADAPTER_VENDOR_ID = 0x1A86;

// One serial port as the system lists it.
struct PortInfo {
    QString device;                        // a name the flasher can open as it stands
    std::optional<QString> description;
    std::optional<std::uint16_t> vendor_id;  // only for ports on USB
};

// One entry of the port chooser: what an update is handed, and what the user sees.
struct PortEntry {
    QString device;
    QString label;

    bool operator==(const PortEntry&) const = default;
};

class PortEnumerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lists the serial ports in the platform's order. May throw PortEnumerationError.
class PortEnumerator {
public:
    virtual ~PortEnumerator() = default;
    virtual std::vector<PortInfo> enumerate() const = 0;
};

bool is_adapter_port(const PortInfo& port);
QString port_label(const PortInfo& port);

// Adapter ports first, then every other port, each group in the enumeration's order. An
// enumeration failure is passed on to the caller.
std::vector<PortEntry> find_ports(const PortEnumerator& ports);

// Enumerates afresh; any failure counts as no adapter.
bool has_ch340(const PortEnumerator& ports) noexcept;
