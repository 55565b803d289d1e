#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <windows.h>

#include <cstdio>

#include "driver_installer.h"
#include "installer_file.h"
#include "shell_launch.h"

// The driver installer started for real through the shell's elevated launch, with a stand-in that
// leaves a file named "launched" beside itself. Under Wine "runas" raises no prompt and starts the
// program as the same user; on Windows these need someone to answer the prompt, or an account with
// the prompt switched off. Wine enforces the sharing of open files as Windows does, but not the
// security of folders (a Wine prefix belongs to its user), so nothing counts as protected here; the
// check's positive answer (an installation under Program Files) is for a real Windows PC.
namespace {

using Outcome = InstallerLaunch::Outcome;

bool appears_within(const QString& path, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!QFileInfo::exists(path) && !deadline.hasExpired())
        QThread::msleep(50);
    return QFileInfo::exists(path);
}

QString marker_beside(const QString& program) { return QFileInfo(program).dir().filePath("launched"); }

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class StandInInstaller : public testing::Test {
protected:
    PackagedDriverInstaller make() {
        InstallerSteps steps = system_installer_steps();
        steps.start = [this](const QString& path) {
            started_ = path;
            return launch_elevated(path);
        };
        steps.after_copy = [this](const QString& path) {
            if (after_copy_)
                after_copy_(path);
        };
        steps.while_held = [this](const QString& path) {
            if (while_held_)
                while_held_(path);
        };
        return PackagedDriverInstaller(app_dir_.path(), steps, QStringLiteral(STAND_IN_INSTALLER));
    }

    InstallerLaunch launch(PackagedDriverInstaller& installer) {
        return installer.launch([this](const QString& line) { said_ << line; });
    }

    QTemporaryDir app_dir_{QDir::temp().filePath(QString::fromUtf8("토르바넥스 업데이터 XXXXXX"))};
    QString started_;
    QStringList said_;
    std::function<void(const QString&)> after_copy_;
    std::function<void(const QString&)> while_held_;
};

TEST_F(StandInInstaller, StartsAsShippedAndItsSignatureIsLogged) {
    PackagedDriverInstaller installer = make();
    const InstallerLaunch launched = launch(installer);
    ASSERT_EQ(launched.outcome, Outcome::started) << launched.detail.toStdString();
    EXPECT_TRUE(appears_within(marker_beside(started_), 30'000)) << "did not run: " << started_.toStdString();
    // The stand-in is not signed; WCH's installer is, and names its signer on a Windows PC.
    ASSERT_EQ(said_.size(), 1);
    std::printf("logged: %s\n", said_[0].toUtf8().constData());
    EXPECT_TRUE(said_[0].startsWith("설치 프로그램의 서명을 확인하지 못했습니다: ")) << said_[0].toStdString();
}

TEST_F(StandInInstaller, SwappedAfterTheCopyIsRefusedAndNeverStarts) {
    QString copy;
    after_copy_ = [&](const QString& path) {
        copy = path;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append)) << "the copy is not held yet, so it can be changed";
        file.write("appended by someone else");
    };
    PackagedDriverInstaller installer = make();
    EXPECT_EQ(launch(installer).outcome, Outcome::refused);
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_FALSE(appears_within(marker_beside(copy), 3'000));
}

TEST_F(StandInInstaller, TheHeldCopyCannotBeReplacedWhileTheLaunchRuns) {
    QTemporaryDir elsewhere;
    const QString replacement = elsewhere.filePath("CH341SER.EXE");
    QFile other(replacement);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("MZ not what we shipped");
    other.close();
    std::vector<std::string> changed;
    while_held_ = [&](const QString& path) {
        QFile writer(path);
        if (writer.open(QIODevice::WriteOnly | QIODevice::Append))
            changed.push_back("opened for writing");
        if (QFile::rename(path, path + ".old"))
            changed.push_back("renamed");
        if (QFile::remove(path))
            changed.push_back("deleted");
        // Windows refuses to move a folder while a file in it is open; Wine moves it all the same.
        if (!under_wine() &&
            QDir().rename(QFileInfo(path).absolutePath(), QFileInfo(path).absolutePath() + "-moved"))
            changed.push_back("its folder moved");
        if (MoveFileExW(QDir::toNativeSeparators(replacement).toStdWString().c_str(),
                        QDir::toNativeSeparators(path).toStdWString().c_str(), MOVEFILE_REPLACE_EXISTING))
            changed.push_back("replaced");
    };
    PackagedDriverInstaller installer = make();
    const InstallerLaunch launched = launch(installer);
    EXPECT_TRUE(changed.empty()) << changed.front();
    ASSERT_EQ(launched.outcome, Outcome::started) << launched.detail.toStdString();
    EXPECT_TRUE(appears_within(marker_beside(started_), 30'000));
}

TEST(ProtectedFolder, AFolderTheUserCanWriteIsNotProtected) {
    QTemporaryDir dir;
    QFile file(dir.filePath("CH341SER.EXE"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(only_administrators_can_change(file.fileName()));
    EXPECT_FALSE(only_administrators_can_change(dir.filePath("absent.exe")));
}

TEST(ElevatedLaunchFailure, AnInstallerThatIsNotThereComesBackAsTheSystemsReason) {
    QTemporaryDir dir;
    const std::optional<QString> failure = launch_elevated(dir.filePath("driver/CH341SER.EXE"));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->trimmed().isEmpty());
}

}  // namespace
