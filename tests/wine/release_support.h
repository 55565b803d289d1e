#pragma once

#include <QDirIterator>

#include "tests/wine/wine_support.h"

// What the tests of the Windows release packages share: the names a user sees, starting a released
// program as a user does, and listing what a folder holds.

inline const QString kTitle = QString::fromUtf8("TORVANEX-410 펌웨어 업데이터");
inline const QString kUninstallKey =
    QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TORVANEX-410 Updater");

inline WineEnvironment as_on_a_users_pc() { return {{}, {"WINEPATH", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH"}}; }

// Every file and folder under `folder`, by its path relative to it.
inline QStringList tree(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

// Starts the program (or the program a shortcut names) through the release probe, which checks
// its window and where its DLLs came from, and given a port updates the device through the window.
inline WineRun probe(const QString& windows_path, const QString& port = {}) {
    QStringList words{windows_path, kTitle};
    if (!port.isEmpty())
        words << port;
    return run_under_wine(QDir(windows_build()).filePath("tests/wine/release_probe.exe"), words, as_on_a_users_pc());
}
