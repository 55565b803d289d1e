#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The driver installer's file, held open from the check of its bytes until after the elevated
// start: on Windows it is shared for reading only, so no other program can write, replace, rename
// or delete it, nor move a folder above it, while it is held. Elsewhere nothing is started, and the
// file is only read.
class HeldFile {
public:
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool is_held() const;
    QString failure() const;  // why it could not be held, in the system's words

    // The file's own path with every link and junction on the way resolved: what is started, so that
    // the name cannot lead anywhere else once it has been checked.
    QString resolved_path() const;

    // Read through the held handle. Empty when the file could not be read.
    QByteArray sha256() const;

    // A log line naming who signed the file, as Windows' signature check (WinVerifyTrust) sees it,
    // or saying that it could not be checked. Empty where no such check exists.
    QString signature_line() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// Whether only administrators can change what starts from `path`: the file, the files beside it
// and the folders above it. Decided by asking the system for each right that would allow a change,
// under the user's own (unelevated) token; see the Windows file for which rights. Elsewhere false.
bool only_administrators_can_change(const QString& path);
