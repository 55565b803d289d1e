/*
 * Checks how the window fills its port chooser, what it logs while doing so, and which port name
 * `_port()` then gives. The parameterized test hands a port list and the numbers of the calls that
 * are to fail to the fixture's port source, opens the window, which refreshes at once, and
 * compares labels, choice and log. The plain tests go on from an open window, changing the list or
 * the choice and refreshing again.
 */
#include "tests/window/window_fixture.h"

namespace {

const PortInfo kOtherA{"COM1", "Communications Port", 0x0403};
// The spaces around this description show that the label trims them: kLabelB has none.
const PortInfo kAdapterB{"COM5", " USB-SERIAL CH340 ", 0x1A86};
// With no description the brackets of the label stay empty, as in kLabelC.
const PortInfo kOtherC{"COM2", std::nullopt, std::nullopt};
const PortInfo kAdapterD{"COM9", "USB-SERIAL CH340", 0x1A86};
const QString kLabelA = "COM1  (Communications Port)";
const QString kLabelB = "COM5  (USB-SERIAL CH340)  ← 기기로 추정";
const QString kLabelC = "COM2  ()";
const QString kLabelD = "COM9  (USB-SERIAL CH340)  ← 기기로 추정";

struct RefreshCase {
    const char* name;
    friend void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }
    std::vector<PortInfo> ports;
    std::set<int> failing_calls;  // the first refresh lists with call 0 and tests for the adapter with call 1
    QStringList labels;
    QString chosen;
    QStringList lines;  // after the greeting
};

class Refresh : public WindowTest, public testing::WithParamInterface<RefreshCase> {};

TEST_P(Refresh, ListsMarksPreselectsAndHints) {
    const RefreshCase& c = GetParam();
    ports->ports = c.ports;
    ports->failing_calls = c.failing_calls;
    open_window();

    QStringList labels;
    for (int i = 0; i < port_cb()->count(); ++i)
        labels << port_cb()->itemText(i);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(port_cb()->currentText(), c.chosen);
    EXPECT_EQ(log_lines(), QStringList{kGreeting} + c.lines);
}

// Adapters move ahead but keep their listed order, so A, B, C, D shows as B, D, A, C. The hint
// depends on the separate adapter test and not on the marks: when call 1 fails, the label is still
// marked and the hint is logged as well. When call 0 fails, the error and the no-port line come
// without the hint.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refresh,
    testing::Values(
        RefreshCase{"AdaptersFirst", {kOtherA, kAdapterB, kOtherC, kAdapterD}, {}, {kLabelB, kLabelD, kLabelA, kLabelC},
                    kLabelB, {}},
        RefreshCase{"NoPorts", {}, {}, {}, "", {kNoPortLine, kAdapterHint}},
        RefreshCase{"NoAdapter", {kOtherA, kOtherC}, {}, {kLabelA, kLabelC}, kLabelA, {kAdapterHint}},
        RefreshCase{"AdapterTestFails", {kAdapterB}, {1}, {kLabelB}, kLabelB, {kAdapterHint}},
        RefreshCase{"ListingFails",
                    {kAdapterB},
                    {0},
                    {},
                    "",
                    {"포트 목록을 읽지 못했습니다: the USB stack did not answer", kNoPortLine}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, RefreshSelectsTheFirstPortAgainAndPortFollowsTheChoice) {
    ports->ports = {kAdapterB, kOtherA};
    open_window();
    EXPECT_EQ(app->_port(), "COM5");

    port_cb()->setCurrentIndex(1);
    EXPECT_EQ(app->_port(), "COM1");

    ports->ports = {kOtherA};  // B unplugged, not yet refreshed: its name still stands
    port_cb()->setCurrentIndex(0);
    EXPECT_EQ(app->_port(), "COM5");

    ports->ports = {kAdapterB, kOtherA};
    port_cb()->setCurrentIndex(1);
    // A refresh puts the choice back on the first entry, though index 1 was chosen just before.
    app->findChild<QPushButton*>("refresh_button")->click();
    EXPECT_EQ(port_cb()->currentText(), kLabelB);
    EXPECT_EQ(app->_port(), "COM5");
}

TEST_F(WindowTest, PortIsAbsentWithoutAChoice) {
    ports->ports = {};
    open_window();
    EXPECT_EQ(app->_port(), std::nullopt);

    ports->ports = {kOtherA};
    app->refresh();
    // Index -1 clears the choice while COM1 is still listed, so having entries is not enough to
    // have a port.
    port_cb()->setCurrentIndex(-1);
    EXPECT_EQ(app->_port(), std::nullopt);
}

TEST_F(WindowTest, AfterAFailedListingTheRefreshButtonStillWorks) {
    ports->ports = {kAdapterB};
    // Call 0 is the listing at start-up; the click's own calls carry later numbers and succeed.
    ports->failing_calls = {0};
    open_window();
    app->findChild<QPushButton*>("refresh_button")->click();
    EXPECT_EQ(port_cb()->currentText(), kLabelB);
    EXPECT_EQ(app->_port(), "COM5");
}

TEST_F(WindowTest, TheAdapterHintComesOncePerRefresh) {
    ports->ports = {kOtherA};
    open_window();
    app->refresh();
    EXPECT_EQ(log_lines(), (QStringList{kGreeting, kAdapterHint, kAdapterHint}));
}

}  // namespace
