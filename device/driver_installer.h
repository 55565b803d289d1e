#pragma once

#include <QString>

#include <memory>
#include <optional>

class QTemporaryDir;

// Where the packaged installer sits inside the executable when the build was given one.
inline constexpr char16_t PACKAGED_DRIVER[] = u":/driver/CH341SER.EXE";

// Full path of "driver/CH341SER.EXE" under the resource directory, else under the application
// directory; the first base that holds it as a regular file wins. Never looks in PATH or the working
// directory: a stray program of that name there must not be run with administrator rights.
std::optional<QString> driver_path(const std::optional<QString>& resource_dir, const QString& app_dir);

// The shell cannot start a program that lives inside our executable, so the packaged installer is
// written into a private temporary folder the first time it is needed; that folder then serves as
// the resource directory until the program ends.
class ResourceDirectory {
public:
    explicit ResourceDirectory(QString packaged_driver = QString::fromUtf16(PACKAGED_DRIVER));
    ~ResourceDirectory();

    // No result when nothing was packaged, or when it could not be written out (tried again next time).
    std::optional<QString> path();

private:
    QString packaged_driver_;
    std::unique_ptr<QTemporaryDir> dir_;
};
