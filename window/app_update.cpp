#include "window/app.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <exception>

#include "engine/image_set.h"
#include "engine/port_cause.h"
#include "engine/update_job.h"
#include "window/log_view.h"

namespace {

constexpr int kPumpIntervalMs = 80;

const QString kSleptLine = QStringLiteral(
    "업데이트 중에 PC 가 절전 모드로 들어가 기기와의 연결이 끊겼습니다. 노트북 덮개를 닫지 말고 다시 해 주세요.");

QString from_utf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

void App::_enable(bool on) {
    busy = !on;
    b1->setEnabled(on);
    driver_button->setEnabled(on);
    if (on)
        bar->setRange(0, 1);
    else
        bar->setRange(0, 0);  // an empty range is Qt's indeterminate, animated bar
    if (services.keep_awake)
        services.keep_awake(!on);
}

void App::start() {
    if (busy)
        return;

    const std::optional<QString> port = _port();
    if (!port || port->isEmpty()) {
        services.boxes->warning(this, QStringLiteral("포트 없음"), QStringLiteral("기기가 연결된 포트를 고르세요."));
        return;
    }
    if (!services.boxes->question(this, QStringLiteral("펌웨어 업데이트"),
                                  QStringLiteral("펌웨어를 업데이트할까요?\n\n업데이트하는 동안 케이블을 빼지 마세요.")))
        return;

    std::vector<std::string> need = every_image_key();
    const QString app_directory = services.app_directory();
    const QStringList absent = missing_files(app_directory);
    if (!absent.isEmpty()) {
        services.boxes->error(this, QStringLiteral("파일 없음"),
                              QStringLiteral("'펌웨어' 폴더에 없습니다:\n") + absent.join(u'\n'));
        return;
    }

    _enable(false);
    log->clear();
    slept = false;
    const PortInfo target = port_at_press(*port);
    const std::string driver = say_driver(target) ? target.driver->toStdString() : std::string();

    // A QThread rather than a bare thread: the serial port behind the flasher needs one. Nothing
    // waits for it; it removes itself once the job has posted its last message and returned.
    const QString trace_folder = services.trace_folder ? services.trace_folder() : QString();
    QThread* worker = QThread::create(&App::_work, q, services.make_flasher, target.device.toStdString(),
                                      std::move(need), app_directory, driver, trace_folder);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void App::_work(std::shared_ptr<ProgressQueue> q, FlasherFactory make_flasher, std::string port,
                std::vector<std::string> need, QString app_directory, std::string driver, QString trace_folder) {
    // The window leaves its busy state only on a "fail" or "done", so even a flasher that cannot
    // be made must end the job with one.
    try {
        std::unique_ptr<flasher::Flasher> flasher = make_flasher();
        if (!flasher)
            throw std::runtime_error("no flasher");
        run_update_job(*flasher, port, need, *q, app_directory, driver, trace_folder);
    } catch (const std::exception& failure) {
        q->post({std::string(KIND_FAIL), "업데이트를 시작하지 못했습니다: " + std::string(failure.what())});
    }
}

void App::_pump() {
    std::optional<ProgressMessage> message = q->take();
    while (message) {
        {
            // A run of log lines is one edit of the log, scrolled to its end once: nothing paints
            // between them anyway, and a long drain holds the window up far less than line by line.
            LogView::Batch lines(*log);
            for (; message && message->kind == KIND_LOG; message = q->take())
                if (!(slept && is_port_cause_line(message->text)))
                    say(from_utf8(message->text));
        }
        // Anything else may open a box, which paints: by then the lines before it are in place.
        if (message) {
            _handle(*message);
            message = q->take();
        }
    }
    // Chained from the end of each drain: never two pending, never one drain inside another, and
    // the interval counts from after any box the drain held open.
    QTimer::singleShot(kPumpIntervalMs, this, &App::_pump);
}

void App::_handle(const ProgressMessage& message) {
    const QString text = from_utf8(message.text);
    if (message.kind == KIND_LOG) {
        if (!(slept && is_port_cause_line(message.text)))
            say(text);
    } else if (message.kind == KIND_FAIL) {
        // The job blames the port or the cable; a PC that went to sleep is the truer cause.
        if (slept)
            say(kSleptLine);
        say(QStringLiteral("[실패] ") + text);
        _enable(true);
        services.boxes->error(this, QStringLiteral("실패"), text);
    } else if (message.kind == KIND_DONE) {
        say(QString());
        say(QStringLiteral("=== %1 완료 (검증 통과) ===").arg(text));
        say(QStringLiteral("케이블을 빼고 전원을 켜보세요."));
        _enable(true);
        services.boxes->information(this, QStringLiteral("완료"), QStringLiteral("%1 가 끝났습니다.").arg(text));
    }
}

void App::pc_suspending() {
    if (busy)
        slept = true;
}

void App::closeEvent(QCloseEvent* event) {
    if (!busy) {
        event->accept();
        return;
    }
    event->ignore();
    services.boxes->warning(this, QStringLiteral("업데이트 중"),
                            QStringLiteral("펌웨어를 아직 쓰는 중입니다. 지금 닫으면 기기에 동작하는 펌웨어가 "
                                           "없는 채로 남을 수 있습니다.\n\n끝날 때까지 기다려 주세요."));
}
