/*
 * Finds a driver installer that can be started, either the copy beside the program or a fresh one
 * written from the packaged bytes, and starts it with its file held open. launch() tries the copy
 * beside first and falls back to a locked temporary folder; both routes end in start_held(), which
 * makes the last checks. The system-dependent steps come in through InstallerSteps.
 */
#include "device/driver_installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "device/installer_file.h"
#include "device/installer_folder.h"
#include "device/shell_launch.h"

namespace {

const QString kInstallerLocation = QStringLiteral("driver/CH341SER.EXE");
const QString kInstallerName = QStringLiteral("CH341SER.EXE");
const QString kChanged = QStringLiteral(
    "설치 프로그램 파일이나 그 폴더가 바뀌어 있어 실행하지 않았습니다. 다른 프로그램이 바꿨을 수 있으니, "
    "바이러스 검사를 한 뒤 다시 해 보세요.");

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// No result when the file cannot be opened or read. An empty optional never equals a digest, so
// protected_copy() treats an unreadable file as a mismatch.
std::optional<QByteArray> file_sha256(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return std::nullopt;
    return hash.result();
}

// A DLL beside an installer that runs as administrator would be loaded into it.
bool alone_in_its_folder(const QString& path) {
    const QFileInfo file(path);
    const QStringList entries =
        file.absoluteDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The list must be exactly this one name. With a hidden version.dll beside CH341SER.EXE it has
    // two entries, and the answer is false.
    return entries == QStringList{file.fileName()};
}

}  // namespace

InstallerSteps system_installer_steps() {
    // The two empty entries are the after_copy and while_held hooks, which are tested before each
    // call.
    return {launch_elevated, only_administrators_can_change, lock_installer_folder, {}, {}};
}

PackagedDriverInstaller::PackagedDriverInstaller(QString app_directory, InstallerSteps steps, QString packaged)
    : app_directory_(std::move(app_directory)), steps_(std::move(steps)), packaged_(std::move(packaged)) {}

// Defined here, where QTemporaryDir is a complete type; the header only declares it, and
// destroying copies_ needs its definition.
PackagedDriverInstaller::~PackagedDriverInstaller() = default;

std::optional<QByteArray> PackagedDriverInstaller::packaged_bytes() const {
    QFile file(packaged_);
    if (!QFileInfo(packaged_).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Looked for only beside the executable, never in PATH or the working directory: a stray program
// of that name there must not be run with administrator rights.
std::optional<QString> PackagedDriverInstaller::protected_copy(const std::optional<QByteArray>& packaged) const {
    if (app_directory_.isEmpty())
        return std::nullopt;
    const QString beside = QDir(app_directory_).filePath(kInstallerLocation);
    if (!QFileInfo(beside).isFile() || !steps_.only_administrators_can_change(beside))
        return std::nullopt;
    if (packaged && file_sha256(beside) != sha256(*packaged))
        return std::nullopt;
    return beside;
}

bool PackagedDriverInstaller::available() const {
    // No packaged bytes are passed, so nothing is hashed here and launch() can still refuse or
    // fail afterwards.
    return QFileInfo(packaged_).isFile() || protected_copy(std::nullopt).has_value();
}

InstallerLaunch PackagedDriverInstaller::launch(const Say& say) {
    const std::optional<QByteArray> packaged = packaged_bytes();
    // A copy beside the program that differs from the packaged bytes is passed over, not refused:
    // launch() goes on to the fresh copy. With nothing packaged there is no expected hash, and the
    // folder's protection alone decides.
    if (const std::optional<QString> beside = protected_copy(packaged))
        return start_held(*beside, packaged ? &*packaged : nullptr, false, say);
    if (!packaged)
        return {InstallerLaunch::Outcome::missing, {}};

    // A new folder for every press: nothing another program prepared can be waiting in it.
    auto folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("torvanex-driver-XXXXXX")));
    if (!folder->isValid())
        return {InstallerLaunch::Outcome::failed,
                QStringLiteral("설치 프로그램을 둘 임시 폴더를 만들지 못했습니다: ") + folder->errorString()};
    const QString path = folder->filePath(kInstallerName);
    QFile copy(path);
    // NewOnly fails if the name already exists. The flush brings out write errors that buffering
    // would otherwise hide until close().
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) || copy.write(*packaged) != packaged->size() ||
        !copy.flush())
        return {InstallerLaunch::Outcome::failed,
                QStringLiteral("설치 프로그램을 임시 폴더에 풀지 못했습니다: ") + copy.errorString()};
    // Closed before start_held() opens it again: on Windows that open shares for reading only and
    // would fail while this write handle exists.
    copy.close();
    if (steps_.after_copy)
        steps_.after_copy(path);
    // Locked first: the folder holds only the installer, and the installer is what we shipped, only
    // as long as nothing can be added or changed after those checks.
    if (const std::optional<QString> failure = steps_.lock_folder(folder->path()))
        return {InstallerLaunch::Outcome::failed, QStringLiteral("설치 프로그램 폴더를 잠그지 못했습니다: ") + *failure};
    InstallerLaunch launched = start_held(path, &*packaged, true, say);
    // Kept whatever the outcome of start_held(). The earlier returns drop the folder instead,
    // which removes it at once.
    copies_.push_back(std::move(folder));
    return launched;
}

InstallerLaunch PackagedDriverInstaller::start_held(const QString& path, const QByteArray* expected,
                                                    bool alone_in_folder, const Say& say) {
    // Declared first, so the file is released only on return, after the start step has finished.
    const HeldFile held(path);
    if (!held.is_held())
        return {InstallerLaunch::Outcome::failed, QStringLiteral("설치 프로그램 파일을 열지 못했습니다: ") + held.failure()};
    if (steps_.while_held)
        steps_.while_held(held.resolved_path());
    // A failed read gives an empty hash, which cannot match a digest, so it ends as refused too.
    if (expected && held.sha256() != sha256(*expected))
        return {InstallerLaunch::Outcome::refused, kChanged};
    if (alone_in_folder && !alone_in_its_folder(held.resolved_path()))
        return {InstallerLaunch::Outcome::refused, kChanged};
    // Only logged: the signature line does not affect whether the installer starts.
    if (const QString signature = held.signature_line(); !signature.isEmpty())
        say(signature);
    if (std::optional<QString> failure = steps_.start(held.resolved_path()))
        return {InstallerLaunch::Outcome::failed, *failure};
    return {InstallerLaunch::Outcome::started, {}};
}
