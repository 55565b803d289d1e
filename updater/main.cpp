#include <QApplication>

#include "app.h"
#include "native_flasher.h"
#include "stream_guard.h"

int main(int argc, char** argv) {
    guard_standard_streams();
    QApplication application(argc, argv);
    App app(standard_services([] { return flasher::make_serial_flasher(); }));
    app.show();
    return application.exec();
}
