#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <filesystem>
#include <memory>

#include "flasher/include/serial_flasher.h"
#include "updater/stream_guard.h"
#include "window/app.h"
#include "window/qt_korean.h"

int main(int argc, char** argv) {
    guard_standard_streams();
    QApplication application(argc, argv);
    install_qt_korean(application);
    AppServices services = standard_services({});
    // A write that loses its port carries on where the device comes back, under its name or, as a
    // CH340 plugged into another socket does, under the one adapter port that appears. The ports
    // are taken stock of as each update starts, so another device on the bench is never taken.
    // What a failed write could not read back is checked by the next update of that device on
    // this PC: the record stays in the user's own application data, across restarts of the PC.
    const QString app_data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const std::filesystem::path check_records =
        app_data.isEmpty() ? std::filesystem::path() : std::filesystem::path(QDir(app_data).filePath("flash-checks").toStdU16String());
    services.make_flasher = [ports = services.ports, check_records] {
        auto carry_on = std::make_shared<CarryOnPorts>(ports);
        return flasher::make_serial_flasher(
            [carry_on](const std::string& lost) -> std::optional<std::string> {
                const std::optional<QString> port = carry_on->find(QString::fromStdString(lost));
                return port ? std::optional<std::string>(port->toStdString()) : std::nullopt;
            },
            check_records);
    };
    App app(std::move(services));
    app.show();
    return application.exec();
}
