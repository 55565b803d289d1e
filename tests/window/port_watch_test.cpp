/*
 * Changes the list of ports under an open window and checks the chooser, the chosen port and the
 * log. Most tests replace ports->ports and then call watch_ports() themselves, which makes the
 * look happen at a known step; one leaves it to the window's timer. The rest cover a listing that
 * fails, an update during which the choice must stand still, and a press that comes before the
 * window has noticed a replugged adapter.
 */
#include "tests/window/window_fixture.h"

// The chooser following the ports as they come and go while the window is open, and the port
// found again at the press under its new name.
namespace {

const PortInfo kOther1{"COM1", "Communications Port", 0x0403};
// Neither optional value is set, so the log names this port COM2 with no brackets after it.
const PortInfo kOther2{"COM2", std::nullopt, std::nullopt};
const PortInfo kAdapter5{"COM5", "USB-SERIAL CH340", 0x1A86};
// Differs from kAdapter5 only in its name, as one device does after moving to another socket.
const PortInfo kAdapter9{"COM9", "USB-SERIAL CH340", 0x1A86};

QString label(const PortInfo& port) { return port_label(port); }

struct WatchCase {
    const char* name;
    friend void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }
    std::vector<PortInfo> before;
    // The full label as the chooser shows it; the port name is the part before its first space.
    QString chosen;
    std::vector<PortInfo> after;
    // Empty stands for no port chosen, and is compared as nullopt.
    QString chosen_after;
    QStringList lines;
};

class PortWatch : public WindowTest, public testing::WithParamInterface<WatchCase> {};

TEST_P(PortWatch, FollowsTheHardwareKeepingTheUsersChoiceWhileItIsThere) {
    const WatchCase& c = GetParam();
    ports->ports = c.before;
    open_window();
    port_cb()->setCurrentIndex(port_cb()->findText(c.chosen));
    // Guards the set-up: findText() gives -1 for a label that is not there, and nothing would be
    // chosen.
    ASSERT_EQ(app->_port(), c.chosen.section(' ', 0, 0));
    const QStringList before = log_lines();

    ports->ports = c.after;
    app->watch_ports();

    // Built from port_entries(), so the chooser has to match it in order as well as in content.
    QStringList labels;
    for (const PortEntry& entry : port_entries(c.after))
        labels << entry.label;
    QStringList shown;
    for (int i = 0; i < port_cb()->count(); ++i)
        shown << port_cb()->itemText(i);
    EXPECT_EQ(shown, labels);
    EXPECT_EQ(app->_port(), c.chosen_after.isEmpty() ? std::nullopt : std::optional(c.chosen_after));
    EXPECT_EQ(log_lines(), before + c.lines);

    app->watch_ports();
    EXPECT_EQ(log_lines(), before + c.lines) << "a second look at the same ports says nothing";
}

// An arriving adapter takes the choice from a port that is not one: with COM2 chosen, COM9 is
// chosen next. With the adapter COM5 chosen, the arrival of COM9 changes nothing. In the move from
// COM5 to COM9 the leaving line comes before the arriving one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortWatch,
    testing::Values(
        WatchCase{"APortArrives", {kAdapter5}, label(kAdapter5), {kAdapter5, kOther1}, "COM5",
                  {"포트가 연결되었습니다: COM1 (Communications Port)"}},
        WatchCase{"AnotherPortLeaves", {kAdapter5, kOther1}, label(kAdapter5), {kAdapter5}, "COM5",
                  {"포트가 분리되었습니다: COM1 (Communications Port)"}},
        WatchCase{"TheChosenPortLeaves", {kAdapter5, kOther1, kOther2}, label(kOther2), {kAdapter5, kOther1}, "COM5",
                  {"포트가 분리되었습니다: COM2"}},
        WatchCase{"TheLastPortLeaves", {kOther1}, label(kOther1), {}, "", {"포트가 분리되었습니다: COM1 (Communications Port)"}},
        WatchCase{"AnAdapterArrivesWhileAnotherPortIsChosen", {kOther1, kOther2}, label(kOther2),
                  {kOther1, kOther2, kAdapter9}, "COM9", {"포트가 연결되었습니다: COM9 (USB-SERIAL CH340)"}},
        WatchCase{"AnAdapterArrivesWhileAnAdapterIsChosen", {kAdapter5, kOther1}, label(kAdapter5),
                  {kAdapter9, kAdapter5, kOther1}, "COM5", {"포트가 연결되었습니다: COM9 (USB-SERIAL CH340)"}},
        WatchCase{"TheDeviceMovesToAnotherSocket", {kOther1, kAdapter5}, label(kAdapter5), {kOther1, kAdapter9}, "COM9",
                  {"포트가 분리되었습니다: COM5 (USB-SERIAL CH340)", "포트가 연결되었습니다: COM9 (USB-SERIAL CH340)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TheWatchTimerFollowsWithoutAPress) {
    ports->ports = {kOther1};
    open_window();
    ports->ports = {kOther1, kAdapter9};
    EXPECT_TRUE(wait_until([&] { return app->_port() == "COM9"; }));
    EXPECT_EQ(log_lines().last(), "포트가 연결되었습니다: COM9 (USB-SERIAL CH340)");
}

TEST_F(WindowTest, TheWatchListsOnlyWhenTheChangeStampMoves) {
    ports->ports = {kOther1};
    // Only the step from 7 to 8 matters, not the values.
    ports->stamp = 7;
    open_window();
    // Taken after the opening, which lists the ports itself.
    const int listed = ports->enumerations();
    ports->ports = {kOther1, kAdapter9};  // not yet in the system's map
    app->watch_ports();
    EXPECT_EQ(ports->enumerations(), listed);
    EXPECT_EQ(app->_port(), "COM1");

    ports->stamp = 8;
    app->watch_ports();
    // The stamp is still 8 at this second look, so both looks together cost one listing.
    app->watch_ports();
    EXPECT_EQ(ports->enumerations(), listed + 1);
    EXPECT_EQ(app->_port(), "COM9");
}

TEST_F(WindowTest, AListingThatFailsChangesNothingAndSaysNothing) {
    ports->ports = {kAdapter5};
    // Calls count from zero: 0 and 1 belong to the opening, so 2 is the look below.
    ports->failing_calls = {2};  // the opening refresh lists twice
    open_window();
    const QStringList before = log_lines();
    // A listing that worked would now drop COM5; its staying shows that a failure is not taken for
    // an empty list.
    ports->ports = {};
    app->watch_ports();
    EXPECT_EQ(app->_port(), "COM5");
    EXPECT_EQ(log_lines(), before);
}

TEST_F(WindowTest, TheDriverOfAnAdapterPortIsLoggedOnceWhileItStays) {
    PortInfo with_driver = kAdapter9;
    with_driver.driver = "wch.cn 3.8.2023.2";
    ports->ports = {kOther1};
    open_window();

    ports->ports = {kOther1, with_driver};
    app->watch_ports();
    // An explicit refresh sees the same driver again and must not repeat the line.
    app->refresh();
    EXPECT_EQ(log_lines().filter("드라이버: "), QStringList{"COM9 드라이버: wch.cn 3.8.2023.2"});

    ports->ports = {kOther1};
    // The absence needs a look of its own; without it the port would seem never to have left, and
    // no second line would be due.
    app->watch_ports();
    ports->ports = {kOther1, with_driver};
    app->watch_ports();
    EXPECT_EQ(log_lines().filter("드라이버: ").size(), 2) << "plugged in again, said again";
}

class PortsDuringAnUpdate : public WindowTest {
protected:
    void held_update() {
        flasher = std::make_shared<ScriptedFlasher>(std::vector<ScriptedFlasher::Step>{
            [this](const auto&, const flasher::ReportWriter&) {
                // Holds the run until the test opens the gate. The time limit ends it even when a
                // failed assertion leaves the test before set_value().
                gate_.get_future().wait_for(std::chrono::seconds(30));
                return 1;
            }});
    }
    // Its future can be taken only once, so a test can hold a single run.
    std::promise<void> gate_;
};

TEST_F(PortsDuringAnUpdate, AreLeftAloneAndFollowedOnceItEnds) {
    held_update();
    ports->ports = {kOther1, kAdapter5};
    open_window();
    b1()->click();
    ASSERT_FALSE(b1()->isEnabled());
    const QStringList during = log_lines();

    ports->ports = {kOther1, kAdapter9};
    app->watch_ports();
    EXPECT_EQ(app->_port(), "COM5") << "the choice never changes during an update";
    // Both lists have two ports, so the count alone would not show a change; the next check looks
    // for COM9 itself.
    EXPECT_EQ(port_cb()->count(), 2);
    EXPECT_EQ(port_cb()->findText(label(kAdapter9)), -1);
    EXPECT_EQ(log_lines(), during);

    gate_.set_value();
    // The second box comes when the run has ended, and only then may the chooser follow the ports.
    ASSERT_TRUE(wait_for_box(2));
    app->watch_ports();
    EXPECT_EQ(app->_port(), "COM9");
    EXPECT_TRUE(log_lines().contains("포트가 연결되었습니다: COM9 (USB-SERIAL CH340)"));
}

struct PressCase {
    const char* name;
    friend void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }
    std::vector<PortInfo> at_press;
    // The port the flasher must be given, which must also be the chosen one afterwards.
    std::string flashed;
    // Only the start of the log is compared, as many lines as stand here.
    QStringList first_lines;
};

class PortAtThePress : public WindowTest, public testing::WithParamInterface<PressCase> {};

TEST_P(PortAtThePress, IsFoundAgainUnderItsNewNameWhenItIsTheOnlyAdapter) {
    const PressCase& c = GetParam();
    // One step is enough, since a second run would throw; the size check on calls() confirms there
    // was just one.
    flasher = std::make_shared<ScriptedFlasher>(std::vector<ScriptedFlasher::Step>{ScriptedFlasher::says("", 2)});
    ports->ports = {kOther1, kAdapter5};
    open_window();
    ASSERT_EQ(app->_port(), "COM5");

    ports->ports = c.at_press;  // replugged before the window looked again
    b1()->click();
    ASSERT_TRUE(wait_for_box(2));
    ASSERT_EQ(static_cast<ScriptedFlasher&>(*flasher).calls().size(), 1u);
    // The port name is the fourth argument the flasher receives.
    EXPECT_EQ(static_cast<ScriptedFlasher&>(*flasher).calls()[0][3], c.flashed);
    EXPECT_EQ(log_lines().mid(0, c.first_lines.size()), c.first_lines);
    EXPECT_EQ(app->_port(), QString::fromStdString(c.flashed));
}

// A missing port is replaced only when one adapter is left: COM5 gone and COM9 there gives COM9.
// With COM9 and COM12 both there, nothing tells which is the device, so COM5 is kept, as it is
// when no adapter is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortAtThePress,
    testing::Values(
        PressCase{"StillThere", {kOther1, kAdapter5, kAdapter9}, "COM5", {"=== 펌웨어 업데이트 시작 ==="}},
        PressCase{"MovedToAnotherSocket",
                  {kOther1, kAdapter9},
                  "COM9",
                  {"고른 포트(COM5)가 없어서, 기기가 연결된 COM9 로 업데이트합니다.", "=== 펌웨어 업데이트 시작 ==="}},
        PressCase{"GoneWithTwoAdaptersToChooseFrom", {kOther1, kAdapter9, {"COM12", "USB-SERIAL CH340", 0x1A86}},
                  "COM5", {"=== 펌웨어 업데이트 시작 ==="}},
        PressCase{"GoneWithNoAdapter", {kOther1}, "COM5", {"=== 펌웨어 업데이트 시작 ==="}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TheUpdateLogNamesTheDriverOfTheAdapterItWrites) {
    PortInfo with_driver = kAdapter5;
    with_driver.driver = "wch.cn 3.8.2023.2";
    ports->ports = {with_driver};
    flasher = std::make_shared<ScriptedFlasher>(std::vector<ScriptedFlasher::Step>{ScriptedFlasher::fails(
        "", "Failed while connecting on COM5: the port's driver refused the settings [system error 31].")});
    open_window();
    b1()->click();
    ASSERT_TRUE(wait_for_box(2));
    const QStringList lines = log_lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), "COM5 드라이버: wch.cn 3.8.2023.2");
    // The advice stands just before the closing line. Its driver version comes from the port
    // listing, as the error text does not carry one.
    EXPECT_EQ(lines.at(lines.size() - 2),
              "포트 드라이버(wch.cn 3.8.2023.2)가 통신 설정을 받아들이지 않았습니다. [CH340 드라이버 설치] 로 "
              "드라이버를 다시 설치해 보세요.");
    EXPECT_EQ(lines.last(), "[실패] 기기를 찾지 못했습니다. 케이블·포트를 확인하세요.");
}

}  // namespace
