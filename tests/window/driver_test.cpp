/*
 * Presses the driver button once for each case and checks what the user gets: the lines added to
 * the log, how often the installer was launched, and the error box. The fixture's installer is set
 * up before the window opens, with its packaged flag, its outcome and the signer line it reports.
 * The log is compared as what stood before the press plus the case's lines, so whatever the
 * opening wrote does not matter.
 */
#include "tests/window/window_fixture.h"

namespace {

const QString kGuidance = "CH340 드라이버 설치 창을 엽니다. 「예」(관리자 허용) → [INSTALL] 을 누르고, 끝나면 창을 닫으세요.";
const QString kReconnect = "설치가 끝나면 USB 를 뺐다 다시 꽂고 [새로고침] 을 누르세요.";
const QString kMissing = "드라이버 파일이 프로그램 안에 없습니다. 업데이터를 다시 받아 주세요.";
const QString kSigner = "설치 프로그램 서명: Example Signer (Windows 가 확인함)";
const QString kRefusal = "설치 프로그램 파일이나 그 폴더가 바뀌어 있어 실행하지 않았습니다.";

struct DriverCase {
    const char* name;
    friend void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }
    bool packaged;
    InstallerLaunch outcome;
    // What the press adds to the log, in order; empty when nothing is packaged, where even the
    // guidance is left out.
    QStringList lines;
    QString box;  // the error box's text, or empty for none
};

class DriverButton : public WindowTest, public testing::WithParamInterface<DriverCase> {};

TEST_P(DriverButton, GuidesLaunchesAndReportsTheOutcome) {
    const DriverCase& c = GetParam();
    installer->packaged = c.packaged;
    installer->outcome = c.outcome;
    installer->lines = {kSigner};
    open_window();
    const QStringList before = log_lines();

    app->findChild<QPushButton*>("driver_button")->click();

    EXPECT_EQ(log_lines(), before + c.lines);
    EXPECT_EQ(installer->launches, c.packaged ? 1 : 0);
    // A declined prompt ends here as well as a started installer: its failure is told in the log
    // alone.
    if (c.box.isEmpty()) {
        EXPECT_TRUE(boxes->calls.empty());
        return;
    }
    ASSERT_EQ(boxes->calls.size(), 1u);
    EXPECT_EQ(boxes->calls[0].kind, "error");
    EXPECT_EQ(boxes->calls[0].title, "드라이버");
    EXPECT_EQ(boxes->calls[0].text, c.box);
}

using Outcome = InstallerLaunch::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverButton,
    testing::Values(
        DriverCase{"Started", true, {Outcome::started, {}}, {kGuidance, kSigner, kReconnect}, {}},
        DriverCase{"NothingPackaged", false, {Outcome::missing, {}}, {}, kMissing},
        DriverCase{"GoneByThePress", true, {Outcome::missing, {}}, {kGuidance, kSigner}, kMissing},
        DriverCase{"Refused", true, {Outcome::refused, kRefusal}, {kGuidance, kSigner, kRefusal}, kRefusal},
        DriverCase{"PromptDeclined",
                   true,
                   {Outcome::failed, "작업이 사용자에 의해 취소되었습니다."},
                   {kGuidance, kSigner, "드라이버 설치를 열지 못했습니다: 작업이 사용자에 의해 취소되었습니다."},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
