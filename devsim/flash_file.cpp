/*
 * Loads a whole flash image into memory and stores one back through Qt's file classes, turning a
 * failed step into a std::runtime_error that names the path and Qt's reason.
 */
#include "devsim/flash_file.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace devsim {

std::vector<std::uint8_t> read_flash_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path + ": " + file.errorString().toStdString());
    QByteArray data = file.readAll();
    // readAll() gives back whatever it got before a failure, so only error() tells a cut-off image
    // from a whole one.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read " + path + ": " + file.errorString().toStdString());
    return {data.begin(), data.end()};
}

void write_flash_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
        !file.commit())
        throw std::runtime_error("cannot write " + path + ": " + file.errorString().toStdString());
}

}  // namespace devsim
