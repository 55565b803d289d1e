#include <QApplication>

#include "demo/demo_device.h"
#include "updater/stream_guard.h"
#include "window/app.h"
#include "window/qt_korean.h"

int main(int argc, char** argv) {
    guard_standard_streams();
    QApplication application(argc, argv);
    install_qt_korean(application);
    // One device for the whole run: a second update finds the first one's flash, as on the bench.
    App app(demo::demo_services(demo::make_device()));
    app.show();
    return application.exec();
}
