#pragma once

#include <QString>

#include <cstdint>
#include <memory>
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
    // The provider and version of the port's driver, "wch.cn 3.8.2023.2": on Windows, for ports
    // with a device node of their own.
    std::optional<QString> driver = std::nullopt;

    bool operator==(const PortInfo&) const = default;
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

    // A number that changes whenever the list may have, far cheaper to read than the list; none
    // where there is no such number, and the list itself must be compared.
    virtual std::optional<std::uint64_t> change_stamp() const { return std::nullopt; }
};

bool is_adapter_port(const PortInfo& port);
QString port_label(const PortInfo& port);

// Adapter ports first, then every other port, each group in the listing's order.
std::vector<PortEntry> port_entries(const std::vector<PortInfo>& ports);

// port_entries of a fresh enumeration; an enumeration failure is passed on to the caller.
std::vector<PortEntry> find_ports(const PortEnumerator& ports);

// The name of the one adapter port in the listing, if there is exactly one: a CH340 carries no
// serial number, so Windows names its port after the USB socket, and a device plugged back into
// another socket comes back under a new name. With one adapter present that is the device.
std::optional<QString> sole_adapter_port(const std::vector<PortInfo>& ports);

// Where one update whose port vanished should carry on: the lost name as soon as it is listed
// again, otherwise the one adapter port that has appeared since, if exactly one has; nothing while
// neither is there (or the listing fails). An adapter port listed when the update started, or at the
// first look after the loss, belongs to another device on the bench and is never named: opening it
// would reset that device into its loader. The flasher still checks that the same chip answers.
// Made when the update starts, and used on its thread.
class CarryOnPorts {
public:
    explicit CarryOnPorts(std::shared_ptr<const PortEnumerator> ports);

    std::optional<QString> find(const QString& lost);

private:
    void remember_adapters(const std::vector<PortInfo>& listed);

    std::shared_ptr<const PortEnumerator> ports_;
    std::vector<QString> there_before_;
    bool looked_since_loss_ = false;
};

// Enumerates afresh; any failure counts as no adapter.
bool has_ch340(const PortEnumerator& ports) noexcept;
