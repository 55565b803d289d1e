// Prints the absent image files as the updater would see them, one per line.
#include <QCoreApplication>

#include <cstdio>

#include "engine/image_set.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const QString& name : missing_files())
        std::printf("%s\n", name.toUtf8().constData());
    return 0;
}
