/*
 * Checks which image files are reported absent from the firmware folder beside the application,
 * and how the path of one image is built. The fixture builds a temporary application directory,
 * fills it from the PARTS table, and passes its path to missing_files(). The last test runs a
 * separate probe program instead, because the default directory depends on where the running
 * executable lies.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "engine/image_set.h"

namespace {

// A temporary application directory with a firmware folder holding the named files.
class AppDirFixture : public testing::Test {
protected:
    QString firmware() const { return dir_.filePath(QStringLiteral("펌웨어")); }
    void make_firmware_folder() { ASSERT_TRUE(QDir().mkpath(firmware())); }
    void add_file(const QString& name, const QByteArray& content = "x") {
        QFile file(firmware() + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Creates the folder as well, so a test calls this once before adding files by hand. Names
    // come from PARTS, so an image added to the table is created here too.
    void add_all_but(const QStringList& absent) {
        make_firmware_folder();
        for (const ImageEntry& entry : PARTS) {
            const QString name = QString::fromUtf8(entry.file_name.data(), qsizetype(entry.file_name.size()));
            if (!absent.contains(name))
                add_file(name);
        }
    }
    // googletest builds a new fixture for each test, so no test sees files left by another.
    QTemporaryDir dir_;
};

TEST_F(AppDirFixture, AllPresentGivesEmptyList) {
    add_all_but({});
    EXPECT_TRUE(missing_files(dir_.path()).isEmpty());
}

TEST_F(AppDirFixture, TwoAbsentInTableOrder) {
    // Named in the reverse of the table's order, so the expected list shows that the result
    // follows the table.
    add_all_but({"ble_gps_bridge.bin", "partition-table.bin"});
    EXPECT_EQ(missing_files(dir_.path()), (QStringList{"partition-table.bin", "ble_gps_bridge.bin"}));
}

TEST_F(AppDirFixture, FolderAbsentGivesAllFiveInTableOrder) {
    EXPECT_EQ(missing_files(dir_.path()), (QStringList{"bootloader.bin", "partition-table.bin", "ota_data_initial.bin",
                                                       "stock-ota0.app", "ble_gps_bridge.bin"}));
}

TEST_F(AppDirFixture, AFolderIsNotAFileAndAnEmptyFileIs) {
    // Both names are left out first: one comes back as a directory and still counts as missing,
    // the other as a zero-byte file and counts as present.
    add_all_but({"bootloader.bin", "stock-ota0.app"});
    ASSERT_TRUE(QDir(firmware()).mkdir("bootloader.bin"));
    add_file("stock-ota0.app", QByteArray());
    EXPECT_EQ(missing_files(dir_.path()), QStringList{"bootloader.bin"});
}

TEST_F(AppDirFixture, FilesAddedLaterAreSeenByTheNextCall) {
    EXPECT_EQ(missing_files(dir_.path()).size(), 5);
    add_all_but({});
    EXPECT_TRUE(missing_files(dir_.path()).isEmpty());
}

TEST(ImagePath, JoinsAppDirFirmwareFolderAndFileName) {
    const QString base = QStringLiteral("/srv/업데이터 폴더");
    // The expected path goes through toNativeSeparators because fw() returns the platform's own
    // separators.
    EXPECT_EQ(fw("stock", base), QDir::toNativeSeparators(base + QStringLiteral("/펌웨어/stock-ota0.app")));
}

// The probe program prints its own missing_files(); copied into a folder with Hangul and spaces in
// its name and started from elsewhere, it must still look beside itself.
TEST_F(AppDirFixture, FoundBesideTheExecutableFromAnotherWorkingDirectory) {
    QTemporaryDir install;
    const QString app = install.filePath(QStringLiteral("설치 폴더 with space"));
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/펌웨어")));
    const QString probe = app + "/missing_files_probe";
    ASSERT_TRUE(QFile::copy(QStringLiteral(MISSING_FILES_PROBE), probe));
    // stock-ota0.app is left out on purpose, so the probe has one name to print.
    for (const char* name : {"bootloader.bin", "partition-table.bin", "ota_data_initial.bin", "ble_gps_bridge.bin"}) {
        QFile file(app + QStringLiteral("/펌웨어/") + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QProcess process;
    // This directory has no firmware folder, so a lookup relative to the working directory would
    // report five names instead of one.
    process.setWorkingDirectory(dir_.path());
    process.start(probe, {});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), QStringLiteral("stock-ota0.app"));
}

}  // namespace
