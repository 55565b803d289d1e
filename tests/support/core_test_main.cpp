#include <QCoreApplication>
#include <gtest/gtest.h>

// QSerialPort, QFile and QProcess expect an application object on the main thread, as the tools provide.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
