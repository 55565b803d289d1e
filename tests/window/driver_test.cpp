#include "window_fixture.h"

namespace {

const QString kGuidance = "CH340 드라이버 설치 창을 엽니다. 「예」(관리자 허용) → [INSTALL] 을 누르고, 끝나면 창을 닫으세요.";
const QString kReconnect = "설치가 끝나면 USB 를 뺐다 다시 꽂고 [새로고침] 을 누르세요.";

enum class Where { resources, app_dir, both, folder_of_that_name, nowhere };

struct DriverCase {
    const char* name;
    friend void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }
    Where installer;
    std::optional<QString> launch_failure;
    QString launched_from;  // "resources", "app", or empty when nothing may be launched
    QStringList lines;
};

class DriverButton : public WindowTest, public testing::WithParamInterface<DriverCase> {
protected:
    void place(const QString& base, bool as_folder) {
        ASSERT_TRUE(QDir(base).mkpath(as_folder ? "driver/CH341SER.EXE" : "driver"));
        if (!as_folder) {
            QFile file(base + "/driver/CH341SER.EXE");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QTemporaryDir resources;
};

TEST_P(DriverButton, FindsLaunchesAndGuides) {
    const DriverCase& c = GetParam();
    resource_dir = resources.path();
    if (c.installer == Where::resources || c.installer == Where::both)
        place(resources.path(), false);
    if (c.installer == Where::app_dir || c.installer == Where::both)
        place(app_dir.path(), false);
    if (c.installer == Where::folder_of_that_name)
        place(resources.path(), true);
    launch_failure = c.launch_failure;
    open_window();
    const QStringList before = log_lines();

    app->findChild<QPushButton*>("driver_button")->click();

    EXPECT_EQ(log_lines(), before + c.lines);
    if (c.launched_from.isEmpty()) {
        EXPECT_TRUE(launched.empty());
        ASSERT_EQ(boxes->calls.size(), 1u);
        EXPECT_EQ(boxes->calls[0].kind, "error");
        EXPECT_EQ(boxes->calls[0].title, "드라이버");
        EXPECT_EQ(boxes->calls[0].text, "드라이버 파일이 프로그램 안에 없습니다. 업데이터를 다시 받아 주세요.");
        return;
    }
    const QString base = c.launched_from == "resources" ? resources.path() : app_dir.path();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], QDir::toNativeSeparators(base + "/driver/CH341SER.EXE"));
    EXPECT_TRUE(boxes->calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverButton,
    testing::Values(
        DriverCase{"ResourceCopyWins", Where::both, std::nullopt, "resources", {kGuidance, kReconnect}},
        DriverCase{"BesideTheExecutable", Where::app_dir, std::nullopt, "app", {kGuidance, kReconnect}},
        DriverCase{"FolderOfThatNameIsNotFound", Where::folder_of_that_name, std::nullopt, "", {}},
        DriverCase{"NotFound", Where::nowhere, std::nullopt, "", {}},
        DriverCase{"LaunchFails",
                   Where::resources,
                   "작업이 사용자에 의해 취소되었습니다.",
                   "resources",
                   {kGuidance, "드라이버 설치를 열지 못했습니다: 작업이 사용자에 의해 취소되었습니다."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
