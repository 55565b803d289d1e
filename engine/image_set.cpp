/*
 * Turns the keys of PARTS into image paths below the executable's folder and reports which of
 * those images are absent. The absence check builds its paths with fw(), so it looks exactly where
 * a caller of fw() will. The overloads without a folder argument use app_dir().
 */
#include "engine/image_set.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

QString from_view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool is_regular_file(const QString& path) {
    // QFileInfo follows links; a folder, a missing name or an unreadable status all fail.
    return QFileInfo(path).isFile();
}

}  // namespace

QString app_dir() { return QCoreApplication::applicationDirPath(); }

// The reference points into the constant table, so it stays valid while the program runs. A key
// outside the table throws, and fw() lets that exception through.
const ImageEntry& part_for_key(std::string_view key) {
    for (const ImageEntry& entry : PARTS)
        if (entry.key == key)
            return entry;
    throw std::invalid_argument("unknown image key");
}

QString fw(std::string_view key) { return fw(key, app_dir()); }

QString fw(std::string_view key, const QString& app_directory) {
    const ImageEntry& entry = part_for_key(key);
    const QString joined = QDir(app_directory).filePath(QString::fromUtf16(FIRMWARE_FOLDER) + u'/' +
                                                       from_view(entry.file_name));
    return QDir::toNativeSeparators(joined);
}

QStringList missing_files() { return missing_files(app_dir()); }

QStringList missing_files(const QString& app_directory) {
    QStringList absent;
    for (const ImageEntry& entry : PARTS)
        if (!is_regular_file(fw(entry.key, app_directory)))
            absent.append(from_view(entry.file_name));
    return absent;
}

std::vector<std::string> every_image_key() {
    std::vector<std::string> keys;
    for (const ImageEntry& entry : PARTS)
        keys.emplace_back(entry.key);
    return keys;
}
