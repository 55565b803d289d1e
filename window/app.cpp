#include "window/app.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/image_set.h"
#include "window/keep_awake.h"
#include "window/log_view.h"

namespace {

const QString kGreeting = QStringLiteral("버튼을 눌러 펌웨어를 업데이트합니다.");

QLayout* with_margins(QWidget* widget, const QMargins& margins) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(margins);
    layout->addWidget(widget);
    return layout;
}

}  // namespace

App::App(AppServices services_)
    : q(std::make_shared<ProgressQueue>()), services(std::move(services_)) {
    setWindowTitle(QStringLiteral("TORVANEX-410 펌웨어 업데이터"));
    resize(720, 520);
    setMinimumSize(640, 460);
    busy = false;
    _build();
    refresh();
    QTimer::singleShot(80, this, &App::_pump);
    // A poll rather than the system's device notices: Wine sends none for its COM ports. Each look
    // first reads the enumerator's change stamp, and lists the ports only when it moved
    // (bench-port-watch measures both).
    port_watch = new QTimer(this);
    port_watch->setInterval(PORT_WATCH_INTERVAL_MS);
    connect(port_watch, &QTimer::timeout, this, &App::watch_ports);
    port_watch->start();
}

void App::_build() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    auto* top = new QWidget(central);
    auto* row = new QGridLayout(top);
    row->setContentsMargins(10, 10, 10, 10);
    // Every gap in the row is 6: both sides of the chooser, and left of the driver button.
    row->setHorizontalSpacing(6);
    row->addWidget(new QLabel(QStringLiteral("연결 포트"), top), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    port_cb = new QComboBox(top);
    port_cb->setObjectName(QStringLiteral("port_cb"));
    port_cb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    port_cb->setMinimumContentsLength(42);
    // 42 characters is the natural width; the row must still fit a window at its minimum width.
    port_cb->setMinimumWidth(port_cb->minimumSizeHint().width() / 2);
    row->addWidget(port_cb, 0, 1, Qt::AlignVCenter);
    auto* refresh_button = new QPushButton(QStringLiteral("새로고침"), top);
    refresh_button->setObjectName(QStringLiteral("refresh_button"));
    connect(refresh_button, &QPushButton::clicked, this, &App::refresh);
    row->addWidget(refresh_button, 0, 2, Qt::AlignVCenter);
    driver_button = new QPushButton(QStringLiteral("CH340 드라이버 설치"), top);
    driver_button->setObjectName(QStringLiteral("driver_button"));
    connect(driver_button, &QPushButton::clicked, this, &App::driver);
    row->addWidget(driver_button, 0, 3, Qt::AlignVCenter);
    row->setColumnStretch(1, 1);
    column->addWidget(top);

    auto* box = new QWidget(central);
    auto* stack = new QVBoxLayout(box);
    // The frame draws nothing, so its outer margins and its inner padding simply add up.
    stack->setContentsMargins(10 + 10, 4 + 4, 10 + 10, 6 + 4);
    stack->setSpacing(0);
    b1 = new QPushButton(QStringLiteral("펌웨어 업데이트"), box);
    b1->setObjectName(QStringLiteral("b1"));
    b1->setFixedHeight(b1->sizeHint().height() + 2 * 10);
    connect(b1, &QPushButton::clicked, this, &App::start);
    stack->addSpacing(2);
    stack->addWidget(b1);
    stack->addSpacing(2 + 4);
    auto* hint = new QLabel(kGreeting, box);
    hint->setObjectName(QStringLiteral("hint"));
    QPalette grey = hint->palette();
    grey.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
    hint->setPalette(grey);
    stack->addWidget(hint, 0, Qt::AlignLeft);
    column->addWidget(box);

    bar = new QProgressBar(central);
    bar->setObjectName(QStringLiteral("bar"));
    bar->setTextVisible(false);
    bar->setRange(0, 1);
    column->addLayout(with_margins(bar, QMargins(10, 0, 10, 0)));

    log = new LogView(central);
    log->setObjectName(QStringLiteral("log"));
    column->addLayout(with_margins(log, QMargins(10, 8, 10, 8)), 1);

    say(kGreeting);
    const QStringList absent = missing_files(services.app_directory());
    if (!absent.isEmpty())
        say(QStringLiteral("[경고] '펌웨어' 폴더에 다음 파일이 없습니다: ") + absent.join(QStringLiteral(", ")));
}

void App::say(const QString& text) { log->add_line(text); }

bool App::nativeEvent(const QByteArray& event_type, void* message, qintptr* result) {
    if (is_suspend_notice(event_type, message))
        pc_suspending();
    return QMainWindow::nativeEvent(event_type, message, result);
}
