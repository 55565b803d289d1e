/*
 * Turns the raw text of device nodes and registry values into the fields of a port record, then
 * joins both sources into one list. The text helpers keep no state, and those that return an
 * optional give none when the input holds nothing usable. The merge expects records whose port
 * names are already filled in, since it filters and compares by name alone.
 */
#include "device/port_listing.h"

namespace {

bool is_boundary(QChar c) { return c == u'\\' || c == u'&' || c == u'+'; }

std::optional<std::uint16_t> hex4(QStringView digits) {
    constexpr QStringView hex = u"0123456789abcdef";
    std::uint16_t value = 0;
    for (QChar c : digits) {
        const qsizetype digit = hex.indexOf(c, 0, Qt::CaseInsensitive);
        if (digit < 0)
            return std::nullopt;
        // "1A86" builds up as 1, 26, 424, 6790. The caller passes exactly four digits, so the
        // value cannot outgrow 16 bits.
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

bool is_parallel_port(const QString& name) {
    return name.startsWith(u"LPT", Qt::CaseInsensitive);
}

}  // namespace

std::optional<std::uint16_t> usb_vendor_id(QStringView hardware_id) {
    constexpr QStringView marker = u"VID_";
    for (qsizetype at = hardware_id.indexOf(marker, 0, Qt::CaseInsensitive); at >= 0;
         at = hardware_id.indexOf(marker, at + 1, Qt::CaseInsensitive)) {
        // The marker counts only at the start of the id or after a separator, so "XVID_1A86" is
        // passed over and the search resumes one character later.
        if (at > 0 && !is_boundary(hardware_id[at - 1]))
            continue;
        const qsizetype digits = at + marker.size();
        // Any later marker would have even fewer characters after it, so the search can end here.
        if (hardware_id.size() < digits + 4)
            return std::nullopt;
        // A longer run of hex digits is no 16-bit vendor id.
        if (hardware_id.size() > digits + 4 && !is_boundary(hardware_id[digits + 4]))
            continue;
        if (const auto vendor = hex4(hardware_id.sliced(digits, 4)))
            return vendor;
    }
    return std::nullopt;
}

QString description_without_port(const QString& description, const QString& port_name) {
    const QString suffix = QStringLiteral("(") + port_name + u')';
    QStringView kept(description);
    // An empty port name would make the suffix "()", which could cut away a genuine part of the
    // description.
    if (!port_name.isEmpty() && kept.trimmed().endsWith(suffix, Qt::CaseInsensitive))
        kept = kept.trimmed().chopped(suffix.size());
    return kept.trimmed().toString();
}

std::optional<QString> driver_text(const QString& provider, const QString& version) {
    // The outer trim removes the joining space when either part is empty.
    const QString text = (provider.trimmed() + u' ' + version.trimmed()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::vector<PortInfo> merge_port_lists(std::vector<PortInfo> device_nodes, const std::vector<QString>& registry_names) {
    std::vector<PortInfo> merged;
    // Searches the result as it grows, so a name repeated within one source is caught as well as
    // one found in both.
    auto listed = [&merged](const QString& name) {
        for (const PortInfo& port : merged)
            if (port.device.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    auto wanted = [&listed](const QString& name) { return !name.isEmpty() && !is_parallel_port(name) && !listed(name); };
    // Device nodes go first because the first record under a name wins, and a registry name brings
    // no description, vendor id or driver.
    for (PortInfo& port : device_nodes)
        if (wanted(port.device))
            merged.push_back(std::move(port));
    for (const QString& name : registry_names)
        if (wanted(name))
            merged.push_back({name, std::nullopt, std::nullopt});
    return merged;
}
