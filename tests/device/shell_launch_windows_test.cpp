#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <iterator>
#include <vector>

#include "device/driver_installer.h"
#include "device/installer_file.h"
#include "device/installer_folder_windows.h"
#include "device/shell_launch.h"

// The driver installer started for real through the shell's elevated launch, with a stand-in that
// leaves a file beside its folder. Under Wine "runas" raises no prompt and starts the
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

QString marker_beside(const QString& program) { return QFileInfo(program).absolutePath() + ".launched"; }

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

class StandInInstaller : public testing::Test {
protected:
    void TearDown() override {
        if (!started_.isEmpty())
            QFile::remove(marker_beside(started_));
    }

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

// The entries a locked folder must hold, in order: read and run for the user, the administrators
// and the owner as such, over the folder and all below it; and for the user, deleting the files
// inside. Each account is named here the way Windows names it, not the way the lock does.
void expect_locked_entries(const ACL* acl) {
    ASSERT_NE(acl, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> token_user(size);
    const bool read = GetTokenInformation(token, TokenUser, token_user.data(), size, &size);
    CloseHandle(token);
    ASSERT_TRUE(read);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD administrators_size = sizeof administrators;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administrators_size));
    PSID owner_rights = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-3-4", &owner_rights));
    const auto free_owner_rights = qScopeGuard([&] { LocalFree(owner_rights); });

    struct Expected {
        PSID sid;
        BYTE flags;
        DWORD rights;
        const char* who;
    };
    const PSID me = reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
    constexpr DWORD read_and_run = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    const Expected expected[] = {
        {me, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, read_and_run, "the user"},
        {administrators, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, read_and_run, "the administrators"},
        {owner_rights, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, read_and_run, "the owner, as owner"},
        {me, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, DELETE, "the user, deleting the files inside"},
    };
    ASSERT_EQ(acl->AceCount, std::size(expected));
    for (WORD index = 0; index < acl->AceCount; ++index) {
        SCOPED_TRACE(expected[index].who);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(const_cast<ACL*>(acl), index, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Header.AceFlags, expected[index].flags);
        EXPECT_EQ(allowed->Mask, expected[index].rights);
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), expected[index].sid));
    }
}

// The access list as the lock hands it to the system. Wine takes it without complaint but keeps
// none on a file or folder, so this is what a Wine run can see of it.
TEST(LockedFolder, TheLockGivesReadingAndRunningOnly) {
    const std::vector<BYTE> acl = installer_folder_acl();
    ASSERT_FALSE(acl.empty()) << GetLastError();
    expect_locked_entries(reinterpret_cast<const ACL*>(acl.data()));
}

// The fresh copy's folder as the lock left it, read back from the file system, and the installer
// started from it all the same. Under Wine only the start is seen: it answers with an access list
// made from the folder's Unix permissions (and enforces none), so what the lock keeps out on a real
// PC is on the README's list of checks by hand.
TEST_F(StandInInstaller, StartsFromTheLockedFolderWhoseEntriesReadBackAsSet) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ACL* dacl = nullptr;
    while_held_ = [&](const QString& path) {
        const std::wstring folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath()).toStdWString();
        ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, &descriptor),
                  DWORD(ERROR_SUCCESS));
    };
    PackagedDriverInstaller installer = make();
    const InstallerLaunch launched = launch(installer);
    const auto release = qScopeGuard([&] { LocalFree(descriptor); });
    ASSERT_EQ(launched.outcome, Outcome::started) << launched.detail.toStdString();
    EXPECT_TRUE(appears_within(marker_beside(started_), 30'000)) << "did not run: " << started_.toStdString();
    ASSERT_NE(descriptor, nullptr);
    if (under_wine())
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the temporary folder's entries still reach it";
    expect_locked_entries(dacl);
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
