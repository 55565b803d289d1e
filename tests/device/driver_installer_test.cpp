/*
 * Runs PackagedDriverInstaller with steps that note each call in the fixture's vectors and return
 * the failure a test has set. A launch from the packaged bytes writes a copy, locks its folder,
 * holds the file and then starts it; hooks after the copy and at the lock let a test change files
 * in between. The packaged file and the program's folder are separate temporary directories. Tests
 * set the fixture's fields, call make and launch, then compare the outcome with the notes. The
 * steps point back into the fixture, so an installer must not outlive it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "device/driver_installer.h"
#include "device/shell_launch.h"

// The choice of which installer file is started and the checks before the start, with the start
// itself and the folder's protection replaced. The real start and the held file's protection are
// tried under Wine (shell_launch_windows_test.cpp).
namespace {

using Outcome = InstallerLaunch::Outcome;

// A file that cannot be opened reads as empty bytes, which then fail the comparison with the
// expected ones.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating matters when a shorter file replaces a longer one: no tail of the old bytes stays.
// Comparing the count turns a short write into a failure.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// googletest builds a new fixture for each test, so the notes start empty and the folders are
// fresh.
class Installer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_file(packaged_.filePath("CH341SER.EXE"), kShipped));
    }

    // The release's copy beside the program.
    void put_beside(const QByteArray& bytes) {
        ASSERT_TRUE(QDir(app_.path()).mkpath("driver"));
        ASSERT_TRUE(write_file(app_.filePath("driver/CH341SER.EXE"), bytes));
    }

    // With packaged false the path names a file that is never written, which leaves the installer
    // nothing of its own to copy or compare with.
    PackagedDriverInstaller make(bool packaged = true) {
        InstallerSteps steps;
        // The bytes are read at the moment of the start, because the fresh copy is deleted
        // together with the installer object. No value returned means the start succeeded; a text
        // is the reason it failed.
        steps.start = [this](const QString& path) {
            started_.push_back(path);
            started_bytes_.push_back(read_all(path));
            return start_failure_;
        };
        // Gives the same answer for any path and reads protected_ when called, so a test may set
        // it before or after make.
        steps.only_administrators_can_change = [this](const QString&) { return protected_; };
        // The folder is noted before the hook runs, and the hook runs before the step returns. A
        // change made by the hook therefore lands while the installer does not yet count the
        // folder as locked.
        steps.lock_folder = [this](const QString& folder) {
            locked_.push_back(QFileInfo(folder).canonicalFilePath());
            if (at_lock_)
                at_lock_(QDir(folder).filePath("CH341SER.EXE"));
            return lock_failure_;
        };
        steps.after_copy = [this](const QString& path) {
            if (after_copy_)
                after_copy_(path);
        };
        // Notes how many locks there were so far, which records the order of the two steps: 1
        // means the lock came first, 0 would mean the file was held in an open folder.
        steps.while_held = [this](const QString&) { held_after_locks_.push_back(int(locked_.size())); };
        return PackagedDriverInstaller(app_.path(), steps,
                                       packaged ? packaged_.filePath("CH341SER.EXE") : packaged_.filePath("none.exe"));
    }

    InstallerLaunch launch(PackagedDriverInstaller& installer) {
        return installer.launch([this](const QString& line) { said_.push_back(line); });
    }

    // The canonical path is empty when the file does not exist, so this is of use only after
    // put_beside.
    QString beside() const { return QFileInfo(app_.filePath("driver/CH341SER.EXE")).canonicalFilePath(); }

    // 5028 bytes ending in 'x', so that change_one_byte, which writes 'y' over the last one, makes
    // a real change without altering the length.
    const QByteArray kShipped = QByteArray("MZ the installer as shipped ") + QByteArray(5000, 'x');
    QTemporaryDir packaged_, app_;
    bool protected_ = false;
    std::optional<QString> start_failure_;
    std::optional<QString> lock_failure_;
    std::function<void(const QString&)> after_copy_;
    std::function<void(const QString&)> at_lock_;  // just before the lock takes hold
    std::vector<QString> locked_;                  // each folder locked, in order
    std::vector<int> held_after_locks_;            // how many locks had been made when the file was held
    std::vector<QString> started_;
    std::vector<QByteArray> started_bytes_;
    QStringList said_;
};

// One situation and the file that must be started in it. The name becomes part of the test's name,
// so it may hold only letters and digits.
struct SourceCase {
    const char* name;
    bool packaged;
    std::optional<QByteArray> beside;  // the copy beside the program, if any; empty for the shipped bytes
    bool beside_protected;
    enum { fresh_copy, the_copy_beside, nothing } starts;
};

class InstallerSource : public Installer, public testing::WithParamInterface<SourceCase> {};

TEST_P(InstallerSource, IsTheProtectedCopyBesideOnlyWhenItIsWhatWeShipped) {
    const SourceCase& c = GetParam();
    // kShipped belongs to the fixture and cannot be named in the table of cases, so an empty array
    // there means the shipped bytes. No value at all means no copy is put beside the program.
    if (c.beside)
        put_beside(c.beside->isEmpty() ? kShipped : *c.beside);
    protected_ = c.beside_protected;
    PackagedDriverInstaller installer = make(c.packaged);

    // available() has to agree with what launch then does, or a caller would offer an installer
    // that cannot be started.
    EXPECT_EQ(installer.available(), c.starts != SourceCase::nothing);
    const InstallerLaunch launched = launch(installer);
    if (c.starts == SourceCase::nothing) {
        EXPECT_EQ(launched.outcome, Outcome::missing);
        EXPECT_TRUE(started_.empty());
        return;
    }
    EXPECT_EQ(launched.outcome, Outcome::started) << launched.detail.toStdString();
    ASSERT_EQ(started_.size(), 1u);
    // The path may come with the system's own separators, while the paths it is compared with use
    // forward slashes.
    const QString started = QDir::fromNativeSeparators(started_[0]);
    if (c.starts == SourceCase::the_copy_beside) {
        EXPECT_EQ(started.toStdString(), beside().toStdString());
        EXPECT_TRUE(locked_.empty()) << "only the fresh copy's own folder is locked";
    } else {
        // The fresh copy has to lie outside the program's folder, whose protection did not qualify
        // or whose copy was absent or different.
        EXPECT_FALSE(started.startsWith(QFileInfo(app_.path()).canonicalFilePath())) << started.toStdString();
        EXPECT_EQ(started_bytes_[0], kShipped);
        EXPECT_EQ(locked_, std::vector<QString>{QFileInfo(started).absolutePath()});
        EXPECT_EQ(held_after_locks_, std::vector<int>{1}) << "held and checked only once its folder was locked";
    }
}

// Begins with the same two letters as the shipped bytes, so the start of the file does not tell
// them apart.
const QByteArray kOther = "MZ another build of the installer";

// The copy beside the program needs the protection in every row where it is started. If there are
// packaged bytes, it must also equal them: ProtectedButDifferent falls back to a fresh copy.
// Without packaged bytes there is nothing to compare with, so in NotPackagedProtected the same
// differing file is started on its protection alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerSource,
    testing::Values(SourceCase{"NothingBeside", true, std::nullopt, false, SourceCase::fresh_copy},
                    SourceCase{"ProtectedAndTheSame", true, QByteArray(), true, SourceCase::the_copy_beside},
                    SourceCase{"ProtectedButDifferent", true, kOther, true, SourceCase::fresh_copy},
                    SourceCase{"TheSameButChangeable", true, QByteArray(), false, SourceCase::fresh_copy},
                    SourceCase{"NotPackagedProtected", false, kOther, true, SourceCase::the_copy_beside},
                    SourceCase{"NotPackagedChangeable", false, kOther, false, SourceCase::nothing},
                    SourceCase{"NowhereToBeFound", false, std::nullopt, true, SourceCase::nothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Installer, EachPressStartsAFreshCopyInAFolderOfItsOwnKeptUntilTheEnd) {
    std::vector<QString> folders;
    {
        // The inner block ends this object's life, and its destruction is what removes the folders
        // checked below.
        PackagedDriverInstaller installer = make();
        ASSERT_EQ(launch(installer).outcome, Outcome::started);
        ASSERT_EQ(launch(installer).outcome, Outcome::started);
        ASSERT_EQ(started_.size(), 2u);
        for (const QString& path : started_)
            folders.push_back(QFileInfo(path).absolutePath());
        EXPECT_NE(folders[0], folders[1]);
        EXPECT_TRUE(QFileInfo::exists(started_[0])) << "a running installer's file stays while the updater runs";
    }
    for (const QString& folder : folders)
        EXPECT_FALSE(QDir(folder).exists()) << "left behind: " << folder.toStdString();
}

TEST_F(Installer, ThePackagedOneIsTheExecutablesOwnResource) {
    QFile resource(QString::fromUtf16(PACKAGED_DRIVER));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << "the test build packages a stand-in";
    // after_copy and while_held are left at their defaults here, so a launch must also work
    // without them being set.
    InstallerSteps steps;
    steps.start = [this](const QString& path) {
        started_bytes_.push_back(read_all(path));
        return std::nullopt;
    };
    steps.only_administrators_can_change = [](const QString&) { return false; };
    steps.lock_folder = [](const QString&) { return std::nullopt; };
    // Without a third argument the installer uses its default source; the last check shows that
    // this is the resource opened above.
    PackagedDriverInstaller installer(app_.path(), steps);
    EXPECT_TRUE(installer.available());
    EXPECT_EQ(launch(installer).outcome, Outcome::started);
    ASSERT_EQ(started_bytes_.size(), 1u);
    EXPECT_EQ(started_bytes_[0], resource.readAll());
}

// With nothing packaged and protection granted, the only thing left to turn this path down is that
// it is a directory and not a file.
TEST_F(Installer, AFolderNamedLikeTheInstallerIsNoInstaller) {
    ASSERT_TRUE(QDir(app_.path()).mkpath("driver/CH341SER.EXE"));
    protected_ = true;
    PackagedDriverInstaller installer = make(false);
    EXPECT_FALSE(installer.available());
    EXPECT_EQ(launch(installer).outcome, Outcome::missing);
}

// A change made to the fresh copy or its folder, and the moment it is made.
struct TamperCase {
    const char* name;
    std::function<void(const QString& copy)> tamper;
    bool at_the_lock;  // else right after the copy was written
};

class Tampered : public Installer, public testing::WithParamInterface<TamperCase> {};

// What slips in up to the moment the folder is locked is still caught: the checks come after it.
TEST_P(Tampered, AfterTheCopyIsRefusedAndNothingStarts) {
    (GetParam().at_the_lock ? at_lock_ : after_copy_) = GetParam().tamper;
    PackagedDriverInstaller installer = make();
    const InstallerLaunch launched = launch(installer);
    // refused is kept apart from failed: here the installer itself declined, while failed carries
    // a reason the system gave.
    EXPECT_EQ(launched.outcome, Outcome::refused);
    EXPECT_EQ(launched.detail,
              "설치 프로그램 파일이나 그 폴더가 바뀌어 있어 실행하지 않았습니다. 다른 프로그램이 바꿨을 수 있으니, "
              "바이러스 검사를 한 뒤 다시 해 보세요.");
    EXPECT_TRUE(started_.empty());
}

// These helpers return void because googletest's ASSERT macros need that. A failed ASSERT leaves
// only the helper, but still fails the test.
void swap(const QString& copy) { ASSERT_TRUE(write_file(copy, kOther)); }

// The length stays the same, so a comparison of sizes alone would let this through.
void change_one_byte(const QString& copy) {
    QByteArray bytes = read_all(copy);
    bytes[bytes.size() - 1] = 'y';
    ASSERT_TRUE(write_file(copy, bytes));
}

// The installer's own bytes stay untouched, so this is caught only by looking at what else is in
// the folder. Windows can load a DLL from the directory of the program being started.
void plant_dll(const QString& copy) { ASSERT_TRUE(write_file(QFileInfo(copy).dir().filePath("version.dll"), "MZ")); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Tampered,
    testing::Values(TamperCase{"Swapped", swap, false}, TamperCase{"OneByteChanged", change_one_byte, false},
                    TamperCase{"ADllPlantedBeside", plant_dll, false},
                    TamperCase{"SwappedAsTheLockCame", swap, true},
                    TamperCase{"ADllPlantedAsTheLockCame", plant_dll, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock's error text is put after a sentence of the updater's own, and the launch ends before
// the file is held.
TEST_F(Installer, AFolderThatCannotBeLockedStartsNothing) {
    lock_failure_ = QStringLiteral("액세스가 거부되었습니다.");
    PackagedDriverInstaller installer = make();
    const InstallerLaunch launched = launch(installer);
    EXPECT_EQ(launched.outcome, Outcome::failed);
    EXPECT_EQ(launched.detail, "설치 프로그램 폴더를 잠그지 못했습니다: 액세스가 거부되었습니다.");
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(held_after_locks_.empty()) << "not even looked at";
}

// Unlike a failed lock, a failed start passes the system's text on unchanged.
TEST_F(Installer, AStartThatFailsComesBackWithTheSystemsWords) {
    start_failure_ = QStringLiteral("작업이 사용자에 의해 취소되었습니다.");
    PackagedDriverInstaller installer = make();
    const InstallerLaunch launched = launch(installer);
    EXPECT_EQ(launched.outcome, Outcome::failed);
    EXPECT_EQ(launched.detail, *start_failure_);
}

#ifndef Q_OS_WIN
TEST(ShellLaunch, ElsewhereThanWindowsReportsAFailureText) {
    const auto failure = launch_elevated(FAKE_INSTALLER);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isEmpty());
}

// Asks the real steps and not the fixture's. By the table above, a copy beside the program that
// gets this answer is not started.
TEST(SystemInstaller, ElsewhereThanWindowsNothingIsProtected) {
    QTemporaryDir dir;
    ASSERT_TRUE(write_file(dir.filePath("CH341SER.EXE"), "MZ"));
    EXPECT_FALSE(system_installer_steps().only_administrators_can_change(dir.filePath("CH341SER.EXE")));
}
#endif

}  // namespace
