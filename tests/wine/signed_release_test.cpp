#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include "tests/wine/release_support.h"

// The release as scripts/pack-windows.sh signs it, here with the throwaway certificate that
// scripts/test-windows.sh makes: TORVANEX_SIGNED_RELEASE names the folder with the signed ZIP,
// installer and SHA256SUMS, TORVANEX_SIGNING_CA the authority that issued the certificate. Every
// program and library a user gets, from the ZIP or from the installer, and the uninstaller the
// installer writes, must carry a signature that osslsigncode verifies against that authority; and
// the signed updater must still start and show its window.
namespace {

QString signed_release() { return qEnvironmentVariable("TORVANEX_SIGNED_RELEASE"); }

QString signed_package(const QString& pattern) {
    const QStringList found = QDir(signed_release()).entryList({pattern}, QDir::Files);
    return found.size() == 1 ? QDir(signed_release()).filePath(found.front()) : QString();
}

// Empty when the file's signature is intact and chains to the test's authority; osslsigncode's
// account of what is wrong otherwise.
std::string signature_problem(const QString& file) {
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(QStringLiteral("osslsigncode"),
                 {"verify", "-CAfile", qEnvironmentVariable("TORVANEX_SIGNING_CA"), "-in", file});
    if (!verify.waitForFinished(60'000))
        return "osslsigncode did not finish: " + verify.errorString().toStdString();
    if (verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0)
        return {};
    const QStringList lines = QString::fromUtf8(verify.readAll()).trimmed().split('\n');
    return lines.mid(std::max<qsizetype>(0, lines.size() - 8)).join('\n').toStdString();
}

// The programs and libraries in a release folder, by relative path: what must be signed. WCH's
// driver installer ships with WCH's signature and is not ours to sign.
QStringList programs_and_libraries(const QString& folder) {
    QStringList found;
    for (const QString& path : tree(folder)) {
        const QString lower = path.toLower();
        if ((lower.endsWith(".exe") || lower.endsWith(".dll")) && !lower.startsWith("driver/"))
            found << path;
    }
    return found;
}

void expect_signed(const QString& folder, const QStringList& files) {
    for (const QString& file : files)
        EXPECT_EQ(signature_problem(QDir(folder).filePath(file)), "") << file.toStdString() << " in " << folder.toStdString();
}

bool same_bytes(const QString& one, const QString& other) {
    QFile a(one);
    QFile b(other);
    return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
}

class SignedRelease : public UnderWine {
protected:
    void SetUp() override {
        UnderWine::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (signed_release().isEmpty())
            GTEST_SKIP() << "no signed release given (scripts/test-windows.sh makes one)";
        zip_ = signed_package("*.zip");
        installer_ = signed_package("*.exe");
        ASSERT_FALSE(zip_.isEmpty() || installer_.isEmpty()) << "no single ZIP and installer in " << signed_release().toStdString();
    }
    void TearDown() override {
        if (!install_dir_.isEmpty()) {
            QDir(unix_install_dir()).removeRecursively();
            run_under_wine(QStringLiteral("reg"), {"delete", kUninstallKey, "/f"});
        }
    }

    // The ZIP unpacked; its one folder.
    QString unpacked_zip() {
        const QString into = dir_.filePath("unpacked");
        QDir().mkpath(into);
        QProcess unzip;
        unzip.setWorkingDirectory(into);
        unzip.start(QStringLiteral("cmake"), {"-E", "tar", "xf", zip_});
        EXPECT_TRUE(unzip.waitForFinished(120'000) && unzip.exitCode() == 0) << unzip.readAllStandardError().toStdString();
        return QDir(into).filePath(QFileInfo(zip_).completeBaseName());
    }

    QString unix_install_dir() const {
        return QDir(wine_prefix()).filePath("drive_c/Program Files/" + install_dir_.section('\\', 2));
    }

    QString zip_;
    QString installer_;
    QString install_dir_;
};

TEST_F(SignedRelease, TheDownloadsMatchTheirChecksumsAndEveryProgramInTheZipIsSigned) {
    QProcess check;
    check.setWorkingDirectory(signed_release());
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("sha256sum"), {"--check", "--strict", "SHA256SUMS"});
    ASSERT_TRUE(check.waitForFinished(60'000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();

    EXPECT_EQ(signature_problem(installer_), "") << "the installer";

    // The ZIP holds the whole release folder, each program and library of it signed.
    const QString folder = unpacked_zip();
    const QString release = QDir(windows_build()).filePath("release");
    EXPECT_EQ(tree(folder), tree(release));
    const QStringList binaries = programs_and_libraries(folder);
    EXPECT_TRUE(binaries.contains("torvanex-updater.exe") && binaries.contains("torvanex-flash.exe")) << binaries.join(", ").toStdString();
    expect_signed(folder, binaries);

    // The same check turns down the unsigned build of the same program.
    EXPECT_NE(signature_problem(QDir(release).filePath("torvanex-updater.exe")), "");
}

TEST_F(SignedRelease, TheInstallerPutsDownTheSignedProgramsAndASignedUninstallerAndTheUpdaterStarts) {
    install_dir_ = QStringLiteral("C:\\Program Files\\TORVANEX signed release test");
    const WineRun installed =
        run_under_wine(QStringLiteral("cmd"), {"/c", as_windows_path(installer_) + " /S /D=" + install_dir_}, as_on_a_users_pc());
    ASSERT_EQ(installed.status, 0) << installed.out;

    // What the installer put down is what the ZIP holds, file for file and byte for byte (so the
    // signed files), and the uninstaller it wrote.
    const QString zip_folder = unpacked_zip();
    QStringList expected = tree(zip_folder);
    expected << "uninstall.exe";
    expected.sort();
    ASSERT_EQ(tree(unix_install_dir()), expected);
    for (const QString& file : tree(zip_folder)) {
        if (QFileInfo(QDir(zip_folder).filePath(file)).isFile()) {
            EXPECT_TRUE(same_bytes(QDir(zip_folder).filePath(file), QDir(unix_install_dir()).filePath(file))) << file.toStdString();
        }
    }
    expect_signed(unix_install_dir(), programs_and_libraries(unix_install_dir()));
    EXPECT_TRUE(programs_and_libraries(unix_install_dir()).contains("uninstall.exe"));

    const WineRun run = probe(as_windows_path(QDir(unix_install_dir()).filePath("torvanex-updater.exe")));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("probe: passed"), std::string::npos) << run.out;

    // The signed uninstaller still runs: it copies itself away and returns at once, and is done
    // when its registry entry is gone.
    const WineRun uninstall = run_under_wine(QDir(unix_install_dir()).filePath("uninstall.exe"), {"/S"}, as_on_a_users_pc());
    EXPECT_EQ(uninstall.status, 0) << uninstall.out;
    const QDeadlineTimer deadline(120'000);
    while (run_under_wine(QStringLiteral("reg"), {"query", kUninstallKey}).status == 0 && !deadline.hasExpired())
        QThread::msleep(500);
    EXPECT_FALSE(deadline.hasExpired()) << "the signed uninstaller did not finish";
}

}  // namespace
