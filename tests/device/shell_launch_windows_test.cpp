#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "driver_installer.h"
#include "shell_launch.h"

// The shell's elevated launch, for real, of a stand-in installer that leaves a marker beside itself.
// Under Wine "runas" raises no prompt and starts the program as the same user; on Windows the test
// needs someone to answer the prompt, or an account with the prompt switched off.
namespace {

bool appears_within(const QString& path, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!QFileInfo::exists(path) && !deadline.hasExpired())
        QThread::msleep(50);
    return QFileInfo::exists(path);
}

class ElevatedLaunch : public testing::TestWithParam<bool> {};

TEST_P(ElevatedLaunch, StartsTheInstallerFoundThere) {
    const bool packaged = GetParam();
    QTemporaryDir app_dir(QDir::temp().filePath(QString::fromUtf8("토르바넥스 업데이터 XXXXXX")));
    ASSERT_TRUE(app_dir.isValid());
    ResourceDirectory resources(QStringLiteral(STAND_IN_INSTALLER));
    std::optional<QString> resource_dir;
    if (packaged) {
        resource_dir = resources.path();
        ASSERT_TRUE(resource_dir);
    } else {
        ASSERT_TRUE(QDir(app_dir.path()).mkpath("driver"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(STAND_IN_INSTALLER), app_dir.filePath("driver/CH341SER.EXE")));
    }

    const std::optional<QString> installer = driver_path(resource_dir, app_dir.path());
    ASSERT_TRUE(installer);
    EXPECT_EQ(launch_elevated(*installer), std::nullopt);
    EXPECT_TRUE(appears_within(QFileInfo(*installer).dir().filePath("launched"), 30'000))
        << "the installer at " << installer->toStdString() << " did not run";
}

INSTANTIATE_TEST_SUITE_P(FromResourcesAndBesideTheProgram, ElevatedLaunch, testing::Bool(),
                         [](const auto& info) { return info.param ? "Packaged" : "BesideTheProgram"; });

TEST(ElevatedLaunchFailure, AnInstallerThatIsNotThereComesBackAsTheSystemsReason) {
    QTemporaryDir dir;
    const std::optional<QString> failure = launch_elevated(dir.filePath("driver/CH341SER.EXE"));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->trimmed().isEmpty());
}

}  // namespace
