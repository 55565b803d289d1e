#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A 2 MiB image that compresses poorly, so that its one stream makes the chip erase 32 blocks of
// 64 KiB up front: long enough, at a chip slowed to 1 s a block, to pull a cable in the middle of it.
inline bool write_long_erase_image(const QString& path) {
    QByteArray bytes(2 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    QFile image(path);
    return image.open(QIODevice::WriteOnly) && image.write(bytes) == bytes.size();
}
