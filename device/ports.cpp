/*
 * Recognises adapter ports by vendor id, and builds on that test both the chooser's order and
 * labels and the search for a port to resume on. That search compares each fresh listing with a
 * remembered set of adapter names, which grows when the object is made and once more at the first
 * successful listing without the lost port. Only names outside the set are candidates afterwards.
 */
#include "device/ports.h"

#include <algorithm>

bool is_adapter_port(const PortInfo& port) { return port.vendor_id == ADAPTER_VENDOR_ID; }

QString port_label(const PortInfo& port) {
    QString label = port.device + QStringLiteral("  (") + port.description.value_or(QString()).trimmed() + u')';
    if (is_adapter_port(port))
        label += QStringLiteral("  ← 기기로 추정");
    return label;
}

std::vector<PortEntry> port_entries(const std::vector<PortInfo>& ports) {
    std::vector<PortEntry> adapters;
    std::vector<PortEntry> others;
    for (const PortInfo& port : ports)
        (is_adapter_port(port) ? adapters : others).push_back({port.device, port_label(port)});
    adapters.insert(adapters.end(), others.begin(), others.end());
    return adapters;
}

std::vector<PortEntry> find_ports(const PortEnumerator& ports) { return port_entries(ports.enumerate()); }

std::optional<QString> sole_adapter_port(const std::vector<PortInfo>& ports) {
    std::optional<QString> found;
    for (const PortInfo& port : ports) {
        if (!is_adapter_port(port))
            continue;
        // A second adapter makes the choice ambiguous, so no name is given rather than the first
        // one found.
        if (found)
            return std::nullopt;
        found = port.device;
    }
    return found;
}

CarryOnPorts::CarryOnPorts(std::shared_ptr<const PortEnumerator> ports) : ports_(std::move(ports)) {
    try {
        remember_adapters(ports_->enumerate());
    } catch (const std::exception&) {
        // The first look after the loss remembers what is there then.
    }
}

void CarryOnPorts::remember_adapters(const std::vector<PortInfo>& listed) {
    for (const PortInfo& port : listed)
        if (is_adapter_port(port) && std::find(there_before_.begin(), there_before_.end(), port.device) == there_before_.end())
            there_before_.push_back(port.device);
}

std::optional<QString> CarryOnPorts::find(const QString& lost) {
    std::vector<PortInfo> listed;
    try {
        listed = ports_->enumerate();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Comes before the bookkeeping below, so a lost port that is listed again is returned even on
    // the first call.
    for (const PortInfo& port : listed)
        if (port.device == lost)
            return lost;
    // The device's own port is gone by now; whatever adapter is still there is someone else's.
    if (!looked_since_loss_) {
        // Set only once a listing has succeeded, so a failed enumeration does not use up this
        // step. If COM3 is lost and COM7 is listed now, COM7 is remembered; should COM9 join it
        // later, only COM9 is offered.
        looked_since_loss_ = true;
        remember_adapters(listed);
        return std::nullopt;
    }
    std::vector<PortInfo> appeared;
    for (const PortInfo& port : listed)
        if (std::find(there_before_.begin(), there_before_.end(), port.device) == there_before_.end())
            appeared.push_back(port);
    // New ports that are not adapters may be in this list too; they are skipped there and do not
    // make the answer ambiguous.
    return sole_adapter_port(appeared);
}

bool has_ch340(const PortEnumerator& ports) noexcept {
    // Everything is caught because an exception leaving a noexcept function would end the program.
    try {
        for (const PortInfo& port : ports.enumerate())
            if (is_adapter_port(port))
                return true;
    } catch (...) {
    }
    return false;
}
