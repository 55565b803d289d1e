#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_services.h"
#include "ports.h"
#include "progress.h"

class LogView;
class QComboBox;
class QProgressBar;
class QPushButton;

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

    void say(const QString& text);
    void refresh();
    void driver();
    std::optional<QString> _port() const;
    void start();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build();
    void _enable(bool on);
    static void _work(std::shared_ptr<ProgressQueue> q, FlasherFactory make_flasher, std::string port,
                      std::vector<std::string> need, QString app_directory);
    void _pump();
    void _handle(const ProgressMessage& message);
    QString port_var() const;

    AppServices services;
    bool busy = false;
    QComboBox* port_cb = nullptr;
    QPushButton* b1 = nullptr;
    QProgressBar* bar = nullptr;
    LogView* log = nullptr;
    std::vector<PortEntry> _ports;
};
