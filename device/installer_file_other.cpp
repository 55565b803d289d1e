/*
 * Implements the held file with a plain read-only QFile for systems other than Windows. The fixed
 * false below makes protected_copy() reject the copy beside the program, leaving only the packaged
 * bytes.
 */
#include "device/installer_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

// Nothing is started here (the elevated launch is Windows' own), so holding only reads.
struct HeldFile::Handle {
    QFile file;
};

HeldFile::HeldFile(const QString& path) : handle_(std::make_unique<Handle>()) {
    handle_->file.setFileName(path);
    // A failed open is not reported here; is_held() and failure() read it back from the QFile.
    handle_->file.open(QIODevice::ReadOnly);
}

HeldFile::~HeldFile() = default;

bool HeldFile::is_held() const { return handle_->file.isOpen(); }

QString HeldFile::failure() const { return handle_->file.errorString(); }

QString HeldFile::resolved_path() const { return QFileInfo(handle_->file.fileName()).canonicalFilePath(); }

QByteArray HeldFile::sha256() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Rewinds first, so a repeated call hashes the whole file again.
    if (!handle_->file.seek(0) || !hash.addData(&handle_->file))
        return {};
    return hash.result();
}

QString HeldFile::signature_line() const { return {}; }

bool only_administrators_can_change(const QString&) { return false; }
