#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "driver_installer.h"
#include "shell_launch.h"

namespace {

enum class Holds { nothing, installer, folder_of_that_name };

void lay_out(const QString& base, Holds holds) {
    if (holds == Holds::nothing)
        return;
    ASSERT_TRUE(QDir(base).mkpath(holds == Holds::installer ? "driver" : "driver/CH341SER.EXE"));
    if (holds == Holds::installer) {
        QFile file(base + "/driver/CH341SER.EXE");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("MZ");
    }
}

struct SearchCase {
    const char* name;
    std::optional<Holds> resource_dir;  // no value: this run has no resource directory
    Holds app_dir;
    enum { none, from_resources, from_app_dir } found;
};

class DriverSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(DriverSearch, LooksInTheResourceDirectoryFirstThenBesideTheExecutable) {
    const SearchCase& c = GetParam();
    QTemporaryDir resources, app;
    if (c.resource_dir)
        lay_out(resources.path(), *c.resource_dir);
    lay_out(app.path(), c.app_dir);

    const auto found = driver_path(c.resource_dir ? std::optional(resources.path()) : std::nullopt, app.path());
    switch (c.found) {
    case SearchCase::none:
        EXPECT_FALSE(found);
        break;
    case SearchCase::from_resources:
        EXPECT_EQ(found, QDir::toNativeSeparators(resources.path() + "/driver/CH341SER.EXE"));
        break;
    case SearchCase::from_app_dir:
        EXPECT_EQ(found, QDir::toNativeSeparators(app.path() + "/driver/CH341SER.EXE"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverSearch,
    testing::Values(SearchCase{"BothHoldItResourcesWin", Holds::installer, Holds::installer, SearchCase::from_resources},
                    SearchCase{"NoResourceDirectory", std::nullopt, Holds::installer, SearchCase::from_app_dir},
                    SearchCase{"ResourceDirectoryWithoutIt", Holds::nothing, Holds::installer, SearchCase::from_app_dir},
                    SearchCase{"AFolderOfThatNameIsNotIt", Holds::folder_of_that_name, Holds::folder_of_that_name,
                               SearchCase::none},
                    SearchCase{"NowhereToBeFound", Holds::nothing, Holds::nothing, SearchCase::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriverSearch, NeverFallsBackToTheWorkingDirectory) {
    QTemporaryDir working;
    lay_out(working.path(), Holds::installer);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    const auto found = driver_path(QString(), QString());
    QDir::setCurrent(before);
    EXPECT_FALSE(found);
}

TEST(PackagedInstaller, IsWrittenOutOnceAndServesAsTheResourceDirectory) {
    QFile packaged(QString::fromUtf16(PACKAGED_DRIVER));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly)) << "the test build packages a stand-in";
    const QByteArray content = packaged.readAll();

    QString folder;
    {
        ResourceDirectory resources;
        const auto first = resources.path();
        ASSERT_TRUE(first);
        EXPECT_EQ(resources.path(), first) << "one folder for the whole run";
        folder = *first;

        QTemporaryDir app;
        lay_out(app.path(), Holds::installer);
        const auto found = driver_path(first, app.path());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, QDir::toNativeSeparators(folder + "/driver/CH341SER.EXE"));
        QFile extracted(*found);
        ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
        EXPECT_EQ(extracted.readAll(), content);
    }
    EXPECT_FALSE(QDir(folder).exists()) << "the private folder goes with the run";
}

TEST(PackagedInstaller, ABuildWithoutOneHasNoResourceDirectory) {
    ResourceDirectory resources(":/driver/not-packaged.exe");
    EXPECT_FALSE(resources.path());
}

#ifndef Q_OS_WIN
TEST(ShellLaunch, ElsewhereThanWindowsReportsAFailureText) {
    const auto failure = launch_elevated(FAKE_INSTALLER);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isEmpty());
}
#endif

}  // namespace
