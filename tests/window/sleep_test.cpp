/*
 * Scripts an update that fails in its second flasher call and tells the window of a suspension
 * either before the update or in the middle of it. That second call runs beside the test's own
 * thread and waits on a promise, so the test can call pc_suspending() at a known point and then
 * let the failure happen. The cause is read from the end of the log, as the box says the same in
 * each case.
 */
#include "tests/window/window_fixture.h"

// A PC that suspends during an update (the lid closed, the power button) is named as the cause of
// the failure that follows, instead of the cable; the fixed failure box stays as it is.
namespace {

const QString kSlept =
    "업데이트 중에 PC 가 절전 모드로 들어가 기기와의 연결이 끊겼습니다. 노트북 덮개를 닫지 말고 다시 해 주세요.";
const QString kGone = "기기와의 연결이 끊겼습니다. USB 케이블이 빠지지 않았는지 확인하고 다시 꽂아 주세요.";
const QString kFailed = "[실패] 쓰기에 실패했습니다. 케이블을 다시 꽂고 해보세요.";
const std::string kGoneReport =
    "Failed while writing bootloader.bin at 0x00000000 on COM5: the port went away (was the device unplugged?) "
    "[system error 22]. Plug the cable in again, check the port and try again.";

struct SleepCase {
    const char* name;
    friend void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }
    bool suspended_before;  // while the window was idle
    bool suspended_during;
    std::string failure;
    QStringList last_lines;
};

class SleepDuringUpdate : public WindowTest, public testing::WithParamInterface<SleepCase> {};

TEST_P(SleepDuringUpdate, DuringTheUpdateTheFailureSaysThePcSlept) {
    const SleepCase& c = GetParam();
    std::promise<void> woke;
    flasher = std::make_shared<ScriptedFlasher>(std::vector<ScriptedFlasher::Step>{
        ScriptedFlasher::says("Chip is ESP32-C6\n"),
        [&, failure = c.failure](const auto&, const flasher::ReportWriter& report) -> int {
            // The limit keeps the job from waiting for ever if the promise is not kept in time;
            // the step then fails as scripted.
            woke.get_future().wait_for(std::chrono::seconds(30));
            report("Writing bootloader.bin...\n");
            throw flasher::Error(flasher::ErrorKind::connection, failure);
        }});
    open_window();
    if (c.suspended_before)
        app->pc_suspending();
    b1()->click();
    // A second call means the chip check is over and the write is being held, so a suspension
    // reported next falls inside the update.
    ASSERT_TRUE(wait_until([&] { return static_cast<ScriptedFlasher&>(*flasher).calls().size() == 2; }));
    if (c.suspended_during)
        app->pc_suspending();
    woke.set_value();

    ASSERT_TRUE(wait_for_box(2));
    EXPECT_EQ(boxes->calls[1].text, "쓰기에 실패했습니다. 케이블을 다시 꽂고 해보세요.");
    const QStringList lines = log_lines();
    EXPECT_EQ(lines.mid(lines.size() - c.last_lines.size()), c.last_lines);
    // One cause is given and not both: sleep takes the place of the cable message.
    EXPECT_EQ(lines.count(kGone) + lines.count(kSlept), 1) << lines.join('\n').toStdString();
}

// The second case fails without any word of a lost port and is still put down to sleep. The third
// shows that a suspension while idle is not carried over into the next update.
INSTANTIATE_TEST_SUITE_P(
    Cases, SleepDuringUpdate,
    testing::Values(SleepCase{"PortGoneAfterSleep", false, true, kGoneReport, {"Writing bootloader.bin...", kSlept, kFailed}},
                    SleepCase{"NoAnswerAfterSleep", false, true, "Failed while writing: the chip stopped answering.",
                              {"Writing bootloader.bin...", kSlept, kFailed}},
                    SleepCase{"SleptBeforeTheUpdateOnly", true, false, kGoneReport,
                              {"Writing bootloader.bin...", kGone, kFailed}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
