/*
 * Drives updates through the window with scripted flasher runs in place of a device, and checks
 * boxes, log and controls. A click on the update button asks first, so the question is box 1 and
 * the outcome box 2 unless something comes between. Runs take the scripted steps in order, across
 * updates too, and a good update uses three: chip check, write and reset. The job's lines pass
 * through the queue `q`, which the window drains from its event loop, so tests of a running job
 * wait for a box or for log text.
 */
#include <QCloseEvent>
#include <QScrollBar>
#include <QTextCursor>

#include "tests/window/window_fixture.h"

namespace {

using Step = ScriptedFlasher::Step;

const QString kQuestion = "펌웨어를 업데이트할까요?\n\n업데이트하는 동안 케이블을 빼지 마세요.";
const QStringList kJobStart{"=== 펌웨어 업데이트 시작 ===", "기기를 확인하는 중…"};

std::string repeat(const std::string& text, int times) {
    std::string out;
    while (times-- > 0)
        out += text;
    return out;
}

const Step kChipOk = ScriptedFlasher::says("Chip is ESP32-C6 (QFN40) (revision v0.1)\n");
const Step kWroteFive = ScriptedFlasher::says(repeat("Hash of data verified.\n", 5));
const Step kResetOk = ScriptedFlasher::says("Hard resetting via RTS pin...\n");

// A flasher run that holds the job busy until the test opens the gate.
Step held_until(std::shared_future<void> gate, Step then) {
    // The wait ends after 30 seconds even if the gate stays shut, so a test that stops early
    // cannot hold the job for ever; `then` runs in either case. A shared future can be copied
    // along with the lambda.
    return [gate, then](const std::vector<std::string>& args, const flasher::ReportWriter& report) {
        gate.wait_for(std::chrono::seconds(30));
        return then(args, report);
    };
}

class UpdateControl : public WindowTest {
protected:
    void script(std::vector<Step> steps) { flasher = std::make_shared<ScriptedFlasher>(std::move(steps)); }
    ScriptedFlasher& scripted() { return static_cast<ScriptedFlasher&>(*flasher); }
};

struct RefusalCase {
    const char* name;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
    std::vector<PortInfo> ports;
    bool answer_yes;
    QStringList absent;
    std::vector<std::pair<QString, QString>> boxes;  // kind and title, in order
    QString last_text;
};

class StartRefuses : public UpdateControl, public testing::WithParamInterface<RefusalCase> {};

// Port, question and files are checked in that order, and the first that fails ends the start. No
// flasher made means the device was left alone, and the unchanged log shows that clearing comes
// after all three checks.
TEST_P(StartRefuses, InTheRightOrderLeavingLogAndControlsAlone) {
    const RefusalCase& c = GetParam();
    ports->ports = c.ports;
    boxes->answer_yes = c.answer_yes;
    open_window();
    put_firmware_except(c.absent);  // after start-up, so the log holds no warning to tell apart
    const QString log_before = log()->toPlainText();

    b1()->click();

    ASSERT_EQ(boxes->calls.size(), c.boxes.size());
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
        EXPECT_EQ(boxes->calls[i].kind, c.boxes[i].first);
        EXPECT_EQ(boxes->calls[i].title, c.boxes[i].second);
    }
    EXPECT_EQ(boxes->calls.back().text, c.last_text);
    EXPECT_EQ(log()->toPlainText(), log_before);
    EXPECT_TRUE(b1()->isEnabled());
    EXPECT_FALSE(bar_running());
    EXPECT_EQ(flashers_made, 0);
}

// The last case lists its absent files in the opposite order to the box, which shows that the box
// keeps an order of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefuses,
    testing::Values(
        RefusalCase{"NoPortNoQuestion", {}, true, {}, {{"warning", "포트 없음"}}, "기기가 연결된 포트를 고르세요."},
        RefusalCase{"AnsweredNo", {kAdapterPort}, false, {}, {{"question", "펌웨어 업데이트"}}, kQuestion},
        RefusalCase{"FilesAbsentAfterYes",
                    {kAdapterPort},
                    true,
                    {"ble_gps_bridge.bin", "bootloader.bin"},
                    {{"question", "펌웨어 업데이트"}, {"error", "파일 없음"}},
                    "'펌웨어' 폴더에 없습니다:\nbootloader.bin\nble_gps_bridge.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateControl, SuccessEndsInThreeLinesAndTheDoneBoxOnceIdle) {
    script({kChipOk, kWroteFive, kResetOk});
    // The adapter is listed second, so COM5 in the first run's arguments comes from the
    // preselection and not from the listing order.
    ports->ports = {kOtherPort, kAdapterPort};
    open_window();
    b1()->click();
    ASSERT_TRUE(wait_for_box(2));

    // Button and bar were recorded while the box was up, so they show that the window went idle
    // before the box, and not merely by the time the test looks.
    const BoxCall& done = boxes->calls[1];
    EXPECT_EQ(done.kind, "information");
    EXPECT_EQ(done.title, "완료");
    EXPECT_EQ(done.text, "펌웨어 업데이트 가 끝났습니다.");
    EXPECT_TRUE(done.update_button_enabled);
    EXPECT_FALSE(done.bar_running);

    QStringList expected = kJobStart;
    expected << "Chip is ESP32-C6 (QFN40) (revision v0.1)" << "펌웨어를 쓰는 중… (약 1분)";
    for (int i = 0; i < 5; ++i)
        expected << "Hash of data verified.";
    // The reset run's own output is not expected here: the log goes from the last hash line
    // straight to the closing three.
    expected << "" << "=== 펌웨어 업데이트 완료 (검증 통과) ===" << "케이블을 빼고 전원을 켜보세요.";
    EXPECT_EQ(log_lines(), expected) << "the start-up lines went with the clearing";

    const auto calls = scripted().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0][3], "COM5") << "the preselected adapter port";
    EXPECT_EQ(calls[1][8], QDir::toNativeSeparators(app_dir.filePath("펌웨어/bootloader.bin")).toStdString());
}

TEST_F(UpdateControl, FailureIsLoggedWithPrefixAndBoxedWithoutItWhileTheDrainWaits) {
    script({ScriptedFlasher::says("No serial data received.\n", 2)});
    open_window();
    // A real box runs its own event loop; the pump must not drain inside it.
    bool drained_while_open = true;
    boxes->while_open = [&] {
        // The wait runs the event loop for up to 300 ms, so a pump able to drain under the box
        // would do it here.
        app->q->post({"log", "posted while the box stood"});
        drained_while_open = QTest::qWaitFor([&] { return log_lines().last() == "posted while the box stood"; }, 300);
    };
    b1()->click();
    ASSERT_TRUE(wait_for_box(2));

    const BoxCall& failed = boxes->calls[1];
    EXPECT_EQ(failed.kind, "error");
    EXPECT_EQ(failed.title, "실패");
    EXPECT_EQ(failed.text, "기기를 찾지 못했습니다. 케이블·포트를 확인하세요.");
    EXPECT_TRUE(failed.update_button_enabled);
    EXPECT_FALSE(failed.bar_running);
    EXPECT_TRUE(failed.log.endsWith("No serial data received.\n[실패] 기기를 찾지 못했습니다. 케이블·포트를 확인하세요.\n"));

    // The flag started as true, so this also fails if the callback never ran. The posted line is
    // not lost: it appears once the box has closed.
    EXPECT_FALSE(drained_while_open);
    ASSERT_TRUE(wait_until([&] { return log_lines().last() == "posted while the box stood"; }));
}

// The chip or the files ruled the write out before anything was erased: the box says why in the
// refusal's own words, and sends nobody to replug a cable that is not at fault.
TEST_F(UpdateControl, ARefusalIsBoxedInItsOwnWordsAndNotAsACableFault) {
    const QString refusal = "펌웨어 폴더의 이미지 파일이 손상되었거나 끝까지 받아지지 않았습니다. 케이블이나 포트 문제가 "
                            "아니므로 펌웨어를 다시 내려받아 폴더에 넣은 뒤 해 보세요.";
    // The second run fails with an English report. Neither box nor log repeats it: the Korean
    // refusal follows directly on the notice that writing has begun.
    script({kChipOk, ScriptedFlasher::fails("", "Failed while checking the images: the image stock-ota0.app ends inside "
                                                "segment 4 of the 4 its header counts, so it is damaged or incomplete: "
                                                "download the firmware again. Check the image files and offsets; "
                                                "nothing was written.")});
    open_window();
    b1()->click();
    ASSERT_TRUE(wait_for_box(2));

    const BoxCall& failed = boxes->calls[1];
    EXPECT_EQ(failed.kind, "error");
    EXPECT_EQ(failed.title, "실패");
    EXPECT_EQ(failed.text, refusal);
    EXPECT_TRUE(failed.log.endsWith("펌웨어를 쓰는 중… (약 1분)\n[실패] " + refusal + "\n")) << failed.log.toStdString();
    EXPECT_FALSE(failed.log.contains("케이블을 다시 꽂고"));
}

// The driver button goes with the update button: the installer restarts the CH340's driver, which
// would drop the port under the running write.
TEST_F(UpdateControl, WhileBusyTheUpdateAndDriverButtonsAndBarChangeAndTheJobKeepsItsPort) {
    std::promise<void> open_gate;
    script({held_until(open_gate.get_future().share(), ScriptedFlasher::says("", 1))});
    ports->ports = {kAdapterPort, kOtherPort};
    open_window();
    app->show();
    const std::size_t awake_before = awake_requests.size();
    const auto awake_since_start = [&] { return std::vector<bool>(awake_requests.begin() + awake_before, awake_requests.end()); };

    b1()->click();
    EXPECT_FALSE(b1()->isEnabled());
    EXPECT_TRUE(bar_running());
    EXPECT_EQ(awake_since_start(), std::vector<bool>{true}) << "sleep is held off as the update starts";
    // The job posts its lines to the queue, and nothing has drained that since the click, so just
    // the clearing shows.
    EXPECT_TRUE(log()->toPlainText().isEmpty()) << "cleared before the job's first line";
    ASSERT_TRUE(wait_until([&] { return log_lines() == kJobStart; }));

    // Called directly, since a disabled button would ignore a click; the one box counted is still
    // the question.
    app->start();
    EXPECT_EQ(boxes->calls.size(), 1u) << "a second start shows nothing";

    // Choice and list change while the job runs; the COM5 checked at the end shows that the port
    // was settled when the job started.
    port_cb()->setCurrentIndex(1);
    app->findChild<QPushButton*>("refresh_button")->click();
    EXPECT_FALSE(driver_button()->isEnabled());
    // This too goes past the disabled button, so the refusal has to come from driver() itself.
    app->driver();
    EXPECT_EQ(installer->launches, 0) << "no installer starts during an update";
    EXPECT_TRUE(port_cb()->isEnabled());

    // close() returns false when the window refuses to close. The warning it raises is box 2,
    // which makes the failure after the gate opens box 3.
    EXPECT_FALSE(app->close()) << "closing now would leave the device half-written";
    ASSERT_EQ(boxes->calls.size(), 2u);
    EXPECT_EQ(boxes->calls[1].kind, "warning");
    EXPECT_EQ(boxes->calls[1].title, "업데이트 중");
    EXPECT_TRUE(app->isVisible());

    open_gate.set_value();
    ASSERT_TRUE(wait_for_box(3));
    EXPECT_TRUE(driver_button()->isEnabled());
    EXPECT_EQ(awake_since_start(), (std::vector<bool>{true, false})) << "and allowed again once it has ended";
    EXPECT_EQ(scripted().calls().at(0)[3], "COM5");
    EXPECT_TRUE(app->close()) << "once idle the window closes";
}

// Lines that arrive together are appended in one go; the user must still get every line, in
// order, with the end of the log in view, before any box the same drain opens and after it.
TEST_F(UpdateControl, ADrainOfManyLinesShowsEachAndTheEndBeforeAndAfterItsBox) {
    open_window();
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    QScrollBar* scroll = log()->verticalScrollBar();
    const auto end_in_view = [&] {
        QTextCursor end(log()->document());
        end.movePosition(QTextCursor::End);
        return scroll->value() == scroll->maximum() && log()->viewport()->rect().contains(log()->cursorRect(end));
    };
    bool end_in_view_under_box = false;
    boxes->while_open = [&] { end_in_view_under_box = end_in_view(); };

    QStringList expected = log_lines();
    for (int i = 0; i < 400; ++i) {
        // Text 7 holds a line break and text 8 is empty, which split() keeps as one empty line.
        // The others follow the pattern: 9 gives the address 9 * 0x4000 = 0x00024000 and 9 / 4 = 2
        // %.
        const QString line = i == 7   ? QString("two\nlines")
                             : i == 8 ? QString()
                                      : QString("Writing at 0x%1... (%2 %)").arg(i * 0x4000, 8, 16, QChar('0')).arg(i / 4);
        app->q->post({"log", line.toStdString()});
        expected << line.split('\n');
    }
    // Posted straight to the queue, so no question comes first and this is the only box. The line
    // posted behind it must not show until the box has closed.
    app->q->post({"fail", "기기를 찾지 못했습니다."});
    app->q->post({"log", "taken after the box"});
    const QString under_box = expected.join('\n') + "\n[실패] 기기를 찾지 못했습니다.\n";
    expected << "[실패] 기기를 찾지 못했습니다." << "taken after the box";

    ASSERT_TRUE(wait_until([&] { return log_lines() == expected; })) << log()->toPlainText().toStdString();
    ASSERT_EQ(boxes->calls.size(), 1u);
    EXPECT_EQ(boxes->calls[0].log, under_box);
    EXPECT_TRUE(end_in_view_under_box);
    EXPECT_TRUE(end_in_view());

    scroll->setValue(0);
    QTest::qWait(4 * 80);
    EXPECT_EQ(scroll->value(), 0) << "a drain that found nothing took the user away from what they were reading";
}

TEST_F(UpdateControl, UnknownKindsAreDropped) {
    open_window();
    const QStringList before = log_lines();
    app->q->post({"progress", "50%"});
    // The queue is taken in order, so once this line shows, the unknown kind before it has already
    // been passed over.
    app->q->post({"log", "after"});
    ASSERT_TRUE(wait_until([&] { return log_lines().size() > before.size(); }));
    EXPECT_EQ(log_lines(), before + QStringList{"after"});
    EXPECT_TRUE(b1()->isEnabled());
    EXPECT_TRUE(boxes->calls.empty());
}

TEST_F(UpdateControl, ASecondUpdateClearsTheFirstLogOnlyOnceItReallyStarts) {
    script({kChipOk, kWroteFive, kResetOk, ScriptedFlasher::says("", 2)});
    open_window();
    b1()->click();
    ASSERT_TRUE(wait_for_box(2));
    const QString first_log = log()->toPlainText();

    // Neither a no to the question nor an absent file may clear the log, as both end the start
    // before a job begins.
    boxes->answer_yes = false;
    b1()->click();
    put_firmware_except({"stock-ota0.app"});
    boxes->answer_yes = true;
    b1()->click();
    EXPECT_EQ(log()->toPlainText(), first_log);

    put_firmware_except({});
    b1()->click();
    // The boxes so far are question and done, the question answered no, question and absent files,
    // then question and failure: seven in all. This last update takes the fourth scripted step,
    // whose result of 2 makes it fail.
    ASSERT_TRUE(wait_for_box(7));
    EXPECT_EQ(log_lines().first(), kJobStart.first());
    EXPECT_FALSE(log()->toPlainText().contains("완료"));
}

struct BrokenFactoryCase {
    const char* name;
    friend void PrintTo(const BrokenFactoryCase& c, std::ostream* os) { *os << c.name; }
    bool throws;
};

class BrokenFlasherFactory : public UpdateControl, public testing::WithParamInterface<BrokenFactoryCase> {};

TEST_P(BrokenFlasherFactory, StillEndsTheJobAndFreesTheWindow) {
    // The window is built here and not by open_window(), so that it gets the broken factory.
    AppServices broken = services();
    broken.make_flasher = [throws = GetParam().throws]() -> std::unique_ptr<flasher::Flasher> {
        if (throws)
            throw std::runtime_error("serial support missing");
        return nullptr;
    };
    app = std::make_unique<App>(broken);
    b1()->click();
    // An exception and a null flasher must both end in the ordinary failure box with the button
    // enabled again, or the user could not retry.
    ASSERT_TRUE(wait_for_box(2));
    EXPECT_EQ(boxes->calls[1].title, "실패");
    EXPECT_TRUE(b1()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenFlasherFactory,
                         testing::Values(BrokenFactoryCase{"Throws", true}, BrokenFactoryCase{"GivesNothing", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
