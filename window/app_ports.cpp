#include "window/app.h"

#include <QComboBox>

#include <algorithm>

namespace {

const PortInfo* find_port(const std::vector<PortInfo>& ports, const QString& device) {
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const PortInfo& port) { return port.device == device; });
    return found == ports.end() ? nullptr : &*found;
}

QString shown(const PortInfo& port) {
    const QString description = port.description.value_or(QString()).trimmed();
    return description.isEmpty() ? port.device : port.device + QStringLiteral(" (") + description + u')';
}

}  // namespace

QString App::port_var() const { return port_cb->currentText(); }

void App::refresh() {
    std::optional<std::uint64_t> stamp = services.ports->change_stamp();
    std::vector<PortInfo> listed;
    try {
        listed = services.ports->enumerate();
    } catch (const std::exception& failure) {
        // Shown like an empty list, so the user is sent to the cable and the refresh button.
        say(QStringLiteral("포트 목록을 읽지 못했습니다: ") + QString::fromUtf8(failure.what()));
        stamp.reset();
    }
    show_ports(listed, std::nullopt);
    _listed_stamp = stamp;
    say_new_drivers(listed);

    if (_ports.empty())
        say(QStringLiteral("연결된 포트가 없습니다. 케이블을 확인하고 [새로고침] 을 누르세요."));
    if (!has_ch340(*services.ports))
        say(QStringLiteral("기기(CH340)가 안 보입니다. 처음 쓰는 PC 라면 [CH340 드라이버 설치] 를 누른 뒤, "
                           "설치가 끝나면 USB 를 다시 꽂고 [새로고침] 을 누르세요."));
}

std::optional<QString> App::_port() const {
    const QString chosen = port_var();
    for (const PortEntry& entry : _ports)
        if (entry.label == chosen)
            return entry.device;
    return std::nullopt;
}

// Adapter ports first; `choice` stays chosen if it is listed, else the first port is.
void App::show_ports(const std::vector<PortInfo>& listed, const std::optional<QString>& choice) {
    std::vector<PortEntry> entries = port_entries(listed);
    port_cb->clear();
    int chosen = entries.empty() ? -1 : 0;
    for (int i = 0; i < int(entries.size()); ++i) {
        port_cb->addItem(entries[i].label);
        if (choice && entries[i].device == *choice)
            chosen = i;
    }
    port_cb->setCurrentIndex(chosen);
    _ports = std::move(entries);
    _listed = listed;
}

// Once for each adapter port while it stays plugged in: a support call starts from the driver's
// version.
void App::say_new_drivers(const std::vector<PortInfo>& listed) {
    std::erase_if(_drivers_said, [&](const QString& device) { return !find_port(listed, device); });
    for (const PortInfo& port : listed)
        if (!_drivers_said.contains(port.device) && say_driver(port))
            _drivers_said.insert(port.device);
}

bool App::say_driver(const PortInfo& port) {
    if (!is_adapter_port(port) || !port.driver)
        return false;
    say(QStringLiteral("%1 드라이버: %2").arg(port.device, *port.driver));
    return true;
}

void App::watch_ports() {
    if (busy)
        return;
    // The stamp read before the list, so a change in between shows at the next look.
    const std::optional<std::uint64_t> stamp = services.ports->change_stamp();
    if (stamp && stamp == _listed_stamp)
        return;
    std::vector<PortInfo> listed;
    try {
        listed = services.ports->enumerate();
    } catch (const std::exception&) {
        return;  // not worth a line every second; [새로고침] says what failed
    }
    _listed_stamp = stamp;
    if (listed == _listed)
        return;

    std::optional<QString> choice = _port();
    if (choice && !find_port(listed, *choice))
        choice.reset();
    for (const PortInfo& port : _listed)
        if (!find_port(listed, port.device))
            say(QStringLiteral("포트가 분리되었습니다: ") + shown(port));
    for (const PortInfo& port : listed) {
        if (find_port(_listed, port.device))
            continue;
        say(QStringLiteral("포트가 연결되었습니다: ") + shown(port));
        // The device plugged in is what the user came for, unless an adapter port is chosen already.
        if (is_adapter_port(port) && !(choice && is_adapter_port(*find_port(listed, *choice))))
            choice = port.device;
    }
    show_ports(listed, choice);
    say_new_drivers(listed);
}

// A CH340 plugged back into another USB socket comes back under a new name; with exactly one
// adapter port present, that is the device the user chose.
PortInfo App::port_at_press(const QString& chosen) {
    std::vector<PortInfo> listed;
    try {
        listed = services.ports->enumerate();
    } catch (const std::exception&) {
        return {chosen, std::nullopt, std::nullopt};
    }
    if (const PortInfo* port = find_port(listed, chosen))
        return *port;
    const std::optional<QString> sole = sole_adapter_port(listed);
    if (!sole)
        return {chosen, std::nullopt, std::nullopt};
    say(QStringLiteral("고른 포트(%1)가 없어서, 기기가 연결된 %2 로 업데이트합니다.").arg(chosen, *sole));
    show_ports(listed, sole);
    _listed_stamp.reset();  // the look after the update says what else came and went
    return *find_port(listed, *sole);
}
