#include "driver_installer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString kInstallerLocation = QStringLiteral("driver/CH341SER.EXE");

}  // namespace

std::optional<QString> driver_path(const std::optional<QString>& resource_dir, const QString& app_dir) {
    for (const std::optional<QString>& base : {resource_dir, std::optional<QString>(app_dir)}) {
        if (!base || base->isEmpty())
            continue;
        const QString candidate = QDir(*base).filePath(kInstallerLocation);
        if (QFileInfo(candidate).isFile())
            return QDir::toNativeSeparators(QFileInfo(candidate).absoluteFilePath());
    }
    return std::nullopt;
}

ResourceDirectory::ResourceDirectory(QString packaged_driver) : packaged_driver_(std::move(packaged_driver)) {}

ResourceDirectory::~ResourceDirectory() = default;

std::optional<QString> ResourceDirectory::path() {
    if (dir_)
        return dir_->path();
    if (!QFileInfo(packaged_driver_).isFile())
        return std::nullopt;

    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !QDir(dir->path()).mkpath(QStringLiteral("driver")))
        return std::nullopt;
    const QString target = dir->filePath(kInstallerLocation);
    if (!QFile::copy(packaged_driver_, target))
        return std::nullopt;
    // A copy out of the resources is read-only, which would keep the folder from being removed.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                      QFile::WriteUser | QFile::ExeUser);
    dir_ = std::move(dir);
    return dir_->path();
}
