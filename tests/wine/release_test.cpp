#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include "tests/wine/release_support.h"

// The Windows release tried as a technician would try it, under Wine: the ZIP unpacked and
// started, the installer run, the update run from the installed programs, the uninstaller run.
// Every program from the release starts without the build's folders on its DLL path, so a DLL or
// plugin the release lacks cannot be found elsewhere.
namespace {

const QString kFirmware = QString::fromUtf8("펌웨어");

// The one package whose name matches, or nothing.
QString package(const QString& pattern) {
    const QStringList found = QDir(QDir(windows_build()).filePath("packages")).entryList({pattern}, QDir::Files);
    return found.size() == 1 ? QDir(windows_build()).filePath("packages/" + found.front()) : QString();
}

struct ZipEntry {
    QByteArray name;
    bool utf8_name;
};

// The names in a ZIP's central directory and whether each is flagged as UTF-8. Without the flag,
// Windows' own unzipping reads a name in the PC's code page, and "펌웨어" comes out garbled.
std::vector<ZipEntry> zip_entries(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray zip = file.readAll();
    auto u16 = [&](qsizetype at) { return quint16(quint8(zip[at]) | quint8(zip[at + 1]) << 8); };
    auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return {};
    std::vector<ZipEntry> entries;
    qsizetype at = u32(end + 16);
    for (int i = 0; i < u16(end + 10) && at + 46 <= zip.size() && u32(at) == 0x02014b50; ++i) {
        const qsizetype name_length = u16(at + 28);
        entries.push_back({zip.mid(at + 46, name_length), (u16(at + 8) & 0x0800) != 0});
        at += 46 + name_length + u16(at + 30) + u16(at + 32);
    }
    return entries;
}

bool is_ascii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; });
}

class WindowsRelease : public UnderWine {};

TEST_F(WindowsRelease, TheZipUnpackedIntoAFolderWithSpacesAndHangulStartsTheUpdater) {
    const QString zip = package("*.zip");
    ASSERT_FALSE(zip.isEmpty()) << "no single ZIP in the Windows build's packages folder";
    const std::vector<ZipEntry> entries = zip_entries(zip);
    ASSERT_FALSE(entries.empty()) << "cannot read the ZIP's central directory";
    bool has_firmware_folder = false;
    for (const ZipEntry& entry : entries) {
        EXPECT_TRUE(is_ascii(entry.name) || entry.utf8_name) << "not flagged as UTF-8: " << entry.name.toStdString();
        has_firmware_folder |= QString::fromUtf8(entry.name).endsWith("/" + kFirmware + "/");
    }
    EXPECT_TRUE(has_firmware_folder) << "the ZIP holds no \"펌웨어\" folder";

    const QString downloads = dir_.filePath(QString::fromUtf8("내 다운로드/받은 파일"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    QProcess unzip;
    unzip.setWorkingDirectory(downloads);
    unzip.start(QStringLiteral("cmake"), {"-E", "tar", "xf", zip});
    ASSERT_TRUE(unzip.waitForFinished(120'000) && unzip.exitCode() == 0) << unzip.readAllStandardError().toStdString();

    const QString folder = QDir(downloads).filePath(QFileInfo(zip).completeBaseName());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(kFirmware)).isDir());
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("torvanex-flash.exe")));
    const WineRun run = probe(as_windows_path(QDir(folder).filePath("torvanex-updater.exe")));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("probe: passed"), std::string::npos) << run.out;
}

class InstalledRelease : public UnderWine {
protected:
    void SetUp() override {
        UnderWine::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        installer_ = package("*.exe");
        ASSERT_FALSE(installer_.isEmpty()) << "no single installer in the Windows build's packages folder";
        remove_installation();
    }
    void TearDown() override {
        if (!wine_prefix().isEmpty())
            remove_installation();
    }

    // What a failed run may have left, so that the next starts from a PC without the updater.
    void remove_installation() {
        QDir(unix_install_dir()).removeRecursively();
        QFile::remove(start_menu_shortcut());
        QFile::remove(desktop_shortcut());
        run_under_wine(QStringLiteral("reg"), {"delete", kUninstallKey, "/f"});
    }

    // The installer reads "/D=" from its raw command line, unquoted even with spaces in it, as a
    // technician types it; a launcher quoting each argument would hide it. cmd passes it as typed.
    WineRun install() const {
        return run_under_wine(QStringLiteral("cmd"), {"/c", as_windows_path(installer_) + " /S /D=" + install_dir_},
                              as_on_a_users_pc());
    }

    QString unix_install_dir() const {
        return QDir(wine_prefix()).filePath("drive_c/Program Files/" + install_dir_.section('\\', 2));
    }
    static QString all_users(const QString& path) { return QDir(wine_prefix()).filePath("drive_c/" + path); }
    QString start_menu_shortcut() const {
        return all_users("ProgramData/Microsoft/Windows/Start Menu/Programs/" + kTitle + ".lnk");
    }
    QString desktop_shortcut() const { return all_users("users/Public/Desktop/" + kTitle + ".lnk"); }

    // The release folder as CPack packed it, plus the uninstaller the installer writes.
    static QStringList expected_installation() {
        QStringList files = tree(QDir(windows_build()).filePath("release"));
        files << "uninstall.exe";
        files.sort();
        return files;
    }

    QStringList the_users_images() const {
        QStringList images;
        for (const sample_firmware::Image& image : sample_firmware::make_set())
            images << kFirmware + "/" + QString::fromStdString(image.file_name);
        images << kFirmware;
        images.sort();
        return images;
    }

    // The installation's entry in the list of installed apps, as regedit exports it (in UTF-16,
    // which keeps the Hangul that reg.exe's console output turns into question marks).
    QString uninstall_entry() const {
        const QString exported = dir_.filePath("entry.reg");
        run_under_wine(QStringLiteral("regedit"),
                       {"/E", as_windows_path(exported), QString(kUninstallKey).replace("HKLM\\", "HKEY_LOCAL_MACHINE\\")});
        QFile file(exported);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }

    QString installer_;
    const QString install_dir_ = QString::fromUtf8("C:\\Program Files\\TORVANEX 펌웨어 업데이터 시험");
};

TEST_F(InstalledRelease, InstallsStartsUpdatesAndUninstallsLeavingTheUsersImages) {
    // Installed silently into a folder whose name has spaces and Hangul.
    const WineRun installed = install();
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_EQ(tree(unix_install_dir()), expected_installation());
    EXPECT_TRUE(QFileInfo::exists(desktop_shortcut()));
    const QString entry = uninstall_entry();
    const QString location = QString(install_dir_).replace("\\", "\\\\");
    for (const QString& expected :
         {"\"DisplayName\"=\"" + kTitle + "\"", QStringLiteral("\"DisplayVersion\"=\"" TORVANEX_VERSION "\""),
          QStringLiteral("\"Publisher\"=\"TORVANEX\""), "\"InstallLocation\"=\"" + location + "\"",
          "\"QuietUninstallString\"=\"\\\"" + location + "\\\\uninstall.exe\\\" /S\""})
        EXPECT_TRUE(entry.contains(expected)) << expected.toStdString() << " is not in\n" << entry.toStdString();

    // The user puts the five images into the installed "펌웨어" folder, starts the updater from the
    // Start menu, picks the port and updates the device through the window.
    put_sample_images(unix_install_dir());
    ASSERT_TRUE(QFileInfo::exists(start_menu_shortcut()));
    const WineRun updated = probe(as_windows_path(start_menu_shortcut()), QString::fromLatin1(kComPort));
    EXPECT_EQ(updated.status, 0) << updated.out;
    EXPECT_NE(updated.out.find(("-> " + install_dir_ + "\\torvanex-updater.exe").toStdString()), std::string::npos)
        << updated.out;
    EXPECT_NE(updated.out.find("outcome: \"완료\""), std::string::npos) << updated.out;
    expect_images_written_and_nothing_else();

    // The flasher for technicians starts from the installed folder too.
    const WineRun flasher = run_under_wine(QDir(unix_install_dir()).filePath("torvanex-flash.exe"), {"--version"},
                                           as_on_a_users_pc());
    EXPECT_EQ(flasher.status, 0) << flasher.out;

    // Installing again (as a newer version would) replaces the program and keeps the images.
    const QStringList with_images = tree(unix_install_dir());
    const WineRun reinstalled = install();
    EXPECT_EQ(reinstalled.status, 0) << reinstalled.out;
    EXPECT_EQ(tree(unix_install_dir()), with_images);

    // Uninstalled as Windows' "Apps" list does it. The uninstaller copies itself away and returns
    // at once; it is done when its registry entry is gone.
    const WineRun uninstall = run_under_wine(QDir(unix_install_dir()).filePath("uninstall.exe"), {"/S"}, as_on_a_users_pc());
    EXPECT_EQ(uninstall.status, 0) << uninstall.out;
    const QDeadlineTimer deadline(120'000);
    while (run_under_wine(QStringLiteral("reg"), {"query", kUninstallKey}).status == 0 && !deadline.hasExpired())
        QThread::msleep(500);
    EXPECT_FALSE(deadline.hasExpired()) << "the uninstaller did not finish";
    EXPECT_EQ(tree(unix_install_dir()), the_users_images()) << "only the user's images stay";
    for (const sample_firmware::Image& image : sample_firmware::make_set()) {
        QFile kept(QDir(unix_install_dir()).filePath(kFirmware + "/" + QString::fromStdString(image.file_name)));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray(reinterpret_cast<const char*>(image.bytes.data()), qsizetype(image.bytes.size())));
    }
    EXPECT_FALSE(QFileInfo::exists(start_menu_shortcut()));
    EXPECT_FALSE(QFileInfo::exists(desktop_shortcut()));
}

}  // namespace
