#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTemporaryDir;

// Where the packaged installer sits inside the executable when the build was given one.
inline constexpr char16_t PACKAGED_DRIVER[] = u":/driver/CH341SER.EXE";

// How [CH340 드라이버 설치] ended.
struct InstallerLaunch {
    enum class Outcome {
        started,  // the rights prompt is up, or the installer runs
        missing,  // this build carries no installer it may start
        refused,  // the file was not what we shipped; nothing was started
        failed,   // it could not be prepared or started
    };
    Outcome outcome;
    QString detail;  // for refused and failed: why, for the log
};

// Starts WCH's driver installer with administrator rights. The technician's "예" on the rights
// prompt lets it do anything, so it must run only the bytes we shipped.
class DriverInstaller {
public:
    using Say = std::function<void(const QString& line)>;

    virtual ~DriverInstaller() = default;
    virtual bool available() const = 0;
    // Lines worth logging on the way (who signed it) go to `say`.
    virtual InstallerLaunch launch(const Say& say) = 0;
};

// The steps of a launch that touch the system, replaceable for tests.
struct InstallerSteps {
    // No result when it started, else the system's words (a refused rights prompt included).
    std::function<std::optional<QString>(const QString& path)> start;
    std::function<bool(const QString& path)> only_administrators_can_change;
    // The fresh copy's folder, closed to every change: no result when done, else the system's words.
    std::function<std::optional<QString>(const QString& folder)> lock_folder;
    // Called with the fresh copy once it is written and before its folder is locked, and with the
    // held file just before its bytes are checked: the moments another program could step in.
    std::function<void(const QString& path)> after_copy;
    std::function<void(const QString& path)> while_held;
};

InstallerSteps system_installer_steps();

// The installer packaged in the executable (`packaged`, a resource path) and its copy that the
// release lays out beside the program as "driver/CH341SER.EXE".
//
// The copy beside the program is started where only administrators can change it (an installation
// under Program Files) and, when the executable carries one, only if it has the same bytes. Anywhere
// else (an unzipped release in Downloads or on a USB stick) another program running as the user
// could swap it, so each press writes the packaged bytes into a new private folder instead, and
// locks that folder against every change before it looks inside. Either way the file is held open,
// shared for reading only, from before its SHA-256 is compared with the packaged bytes until the
// start has returned, and the name that is started is the held file's own, with every link
// resolved. A mismatch, or anything else in the fresh copy's folder (a DLL planted beside it), is
// refused.
class PackagedDriverInstaller : public DriverInstaller {
public:
    PackagedDriverInstaller(QString app_directory, InstallerSteps steps = system_installer_steps(),
                            QString packaged = QString::fromUtf16(PACKAGED_DRIVER));
    ~PackagedDriverInstaller() override;

    bool available() const override;
    InstallerLaunch launch(const Say& say) override;

private:
    std::optional<QByteArray> packaged_bytes() const;
    std::optional<QString> protected_copy(const std::optional<QByteArray>& packaged) const;
    InstallerLaunch start_held(const QString& path, const QByteArray* expected, bool alone_in_folder, const Say& say);

    QString app_directory_;
    InstallerSteps steps_;
    QString packaged_;
    // A started installer cannot be deleted while it runs: its folders go when the program ends.
    std::vector<std::unique_ptr<QTemporaryDir>> copies_;
};
