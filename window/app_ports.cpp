#include "app.h"

#include <QComboBox>

#include "driver_installer.h"

QString App::port_var() const { return port_cb->currentText(); }

void App::refresh() {
    std::vector<PortEntry> found;
    try {
        found = find_ports(*services.ports);
    } catch (const std::exception& failure) {
        // Shown like an empty list, so the user is sent to the cable and the refresh button.
        say(QStringLiteral("포트 목록을 읽지 못했습니다: ") + QString::fromUtf8(failure.what()));
    }

    port_cb->clear();
    for (const PortEntry& entry : found)
        port_cb->addItem(entry.label);
    _ports = std::move(found);

    if (!_ports.empty()) {
        port_cb->setCurrentIndex(0);
    } else {
        port_cb->setCurrentIndex(-1);
        say(QStringLiteral("연결된 포트가 없습니다. 케이블을 확인하고 [새로고침] 을 누르세요."));
    }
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

void App::driver() {
    const std::optional<QString> installer = driver_path(services.resource_directory(), services.app_directory());
    if (!installer) {
        services.boxes->error(this, QStringLiteral("드라이버"),
                              QStringLiteral("드라이버 파일이 프로그램 안에 없습니다. 업데이터를 다시 받아 주세요."));
        return;
    }
    say(QStringLiteral("CH340 드라이버 설치 창을 엽니다. 「예」(관리자 허용) → [INSTALL] 을 누르고, 끝나면 창을 닫으세요."));
    if (const std::optional<QString> failure = services.launch_installer(*installer)) {
        say(QStringLiteral("드라이버 설치를 열지 못했습니다: ") + *failure);
        return;
    }
    say(QStringLiteral("설치가 끝나면 USB 를 뺐다 다시 꽂고 [새로고침] 을 누르세요."));
}
