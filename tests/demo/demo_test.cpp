#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "demo/demo_device.h"
#include "engine/image_set.h"
#include "engine/update_job.h"

namespace {

// Paths are relative to the folder, so a search for "demo" in them cannot be misled by the
// folder's own path. Hidden files count as content; empty subfolders do not show up.
QStringList files_under(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    return found;
}

TEST(DemoPorts, TheSimulatedAdapterComesFirstAndIsPreselectable) {
    const demo::DemoPorts ports;
    const std::vector<PortEntry> entries = find_ports(ports);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].device, demo::DEVICE_PORT);
    EXPECT_TRUE(entries[0].label.endsWith("← 기기로 추정")) << entries[0].label.toStdString();
    EXPECT_EQ(entries[1].device, demo::OTHER_PORT);
    EXPECT_FALSE(entries[1].label.contains("←"));
    EXPECT_TRUE(has_ch340(ports));
}

TEST(DemoFlasher, FindsAnEsp32C6BehindTheSimulatedPort) {
    const FlasherFactory make_flasher = demo::make_flasher_factory(demo::make_device());
    std::vector<std::string> args = base_vector(demo::DEVICE_PORT);
    args.emplace_back("chip-id");
    std::string report;
    // The output arrives in pieces, and the chip's name could be split over two of them, so it is
    // joined before it is searched.
    const int status = make_flasher()->run(args, [&](std::string_view chunk) { report += chunk; });
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find(EXPECT_CHIP), std::string::npos) << report;
}

TEST(DemoFolder, HoldsEverySampleImageWhileTheUpdatersFolderHoldsNone) {
    EXPECT_TRUE(missing_files(DEMO_DIR).isEmpty()) << missing_files(DEMO_DIR).join(", ").toStdString();
    EXPECT_FALSE(QDir(UPDATER_DIR).exists(QString::fromUtf16(FIRMWARE_FOLDER)));
}

// What a release engineer zips: the updater and an empty firmware folder; nothing of the demo.
TEST(ReleaseFolder, HoldsTheUpdaterAndAnEmptyFirmwareFolderOnly) {
    QTemporaryDir prefix;
    QProcess install;
    // With both channels merged, the text printed on a failed install includes what cmake wrote to
    // its error output.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(CMAKE_PROGRAM, {"--install", BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QFileInfo updater(prefix.filePath(UPDATER_FILE_NAME));
    EXPECT_TRUE(updater.isFile() && updater.isExecutable()) << updater.filePath().toStdString();
    const QDir firmware(prefix.filePath(QString::fromUtf16(FIRMWARE_FOLDER)));
    // Checked on its own, because files_under gives an empty list for a folder that does not exist
    // as well.
    EXPECT_TRUE(firmware.exists());
    EXPECT_TRUE(files_under(firmware.path()).isEmpty()) << files_under(firmware.path()).join(", ").toStdString();
    for (const QString& file : files_under(prefix.path()))
        EXPECT_FALSE(file.contains("demo") || file.contains("sample")) << file.toStdString();
}

}  // namespace
