#pragma once

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/ports.h"
#include "engine/progress.h"
#include "window/app_services.h"

class LogView;
class QComboBox;
class QProgressBar;
class QPushButton;
class QTimer;

// The program's one window: port row, update button, progress bar and the log. Everything here
// runs on the GUI thread; the update itself runs on a worker thread of its own that reaches the
// window only through `q`.
class App : public QMainWindow {
    Q_OBJECT

public:
    explicit App(AppServices services);

    // Shared with each update's worker, so a job still running when the window goes cannot post
    // into a queue that no longer exists.
    const std::shared_ptr<ProgressQueue> q;

    // How often the port list is compared with the system's while the window is idle.
    static constexpr int PORT_WATCH_INTERVAL_MS = 1000;

    void say(const QString& text);
    void refresh();
    void driver();
    std::optional<QString> _port() const;
    void start();

    // One look at the system's ports, as the watch timer takes it: the chooser follows ports that
    // came and went since the last look, with a log line for each. Does nothing during an update.
    void watch_ports();
    // The PC is about to suspend: an update that fails now failed because of it.
    void pc_suspending();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, qintptr* result) override;

private:
    void _build();
    void _enable(bool on);
    static void _work(std::shared_ptr<ProgressQueue> q, FlasherFactory make_flasher, std::string port,
                      std::vector<std::string> need, QString app_directory, std::string driver, QString trace_folder);
    void _pump();
    void _handle(const ProgressMessage& message);
    QString port_var() const;
    void show_ports(const std::vector<PortInfo>& listed, const std::optional<QString>& choice);
    void say_new_drivers(const std::vector<PortInfo>& listed);
    bool say_driver(const PortInfo& port);  // the line naming an adapter port's driver, where known
    PortInfo port_at_press(const QString& chosen);

    AppServices services;
    bool busy = false;
    QComboBox* port_cb = nullptr;
    QPushButton* b1 = nullptr;
    // Disabled with b1: the installer restarts the driver, which drops the port under a running
    // write.
    QPushButton* driver_button = nullptr;
    QProgressBar* bar = nullptr;
    LogView* log = nullptr;
    QTimer* port_watch = nullptr;
    std::vector<PortEntry> _ports;
    std::vector<PortInfo> _listed;        // the listing the chooser shows
    std::optional<std::uint64_t> _listed_stamp;  // the enumerator's change stamp when it was taken
    std::set<QString> _drivers_said;      // adapter ports whose driver line the log has
    bool slept = false;                   // the PC suspended during this update
};
