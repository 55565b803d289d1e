/*
 * Opens the CH340 driver installer, unless an update is running, and tells the user through the
 * log or an error box how the launch went.
 */
#include "window/app.h"

#include "device/driver_installer.h"

void App::driver() {
    if (busy)
        return;
    DriverInstaller& installer = *services.driver_installer;
    const QString title = QStringLiteral("드라이버");
    const QString missing = QStringLiteral("드라이버 파일이 프로그램 안에 없습니다. 업데이터를 다시 받아 주세요.");
    if (!installer.available()) {
        services.boxes->error(this, title, missing);
        return;
    }
    say(QStringLiteral("CH340 드라이버 설치 창을 엽니다. 「예」(관리자 허용) → [INSTALL] 을 누르고, 끝나면 창을 닫으세요."));
    // The installer can still turn out to be missing here, after available() said yes, so that
    // outcome shows the same message.
    const InstallerLaunch launch = installer.launch([this](const QString& line) { say(line); });
    switch (launch.outcome) {
    case InstallerLaunch::Outcome::started:
        say(QStringLiteral("설치가 끝나면 USB 를 뺐다 다시 꽂고 [새로고침] 을 누르세요."));
        break;
    case InstallerLaunch::Outcome::missing:
        services.boxes->error(this, title, missing);
        break;
    // A refusal goes to both log and box; a failed launch is only logged.
    case InstallerLaunch::Outcome::refused:
        say(launch.detail);
        services.boxes->error(this, title, launch.detail);
        break;
    case InstallerLaunch::Outcome::failed:
        say(QStringLiteral("드라이버 설치를 열지 못했습니다: ") + launch.detail);
        break;
    }
}
