#include <QSerialPort>

#include "flasher/session/native_flasher.h"
#include "tests/faults/fault_harness.h"
#include "tests/support/devsim_process.h"

// Faults of the port itself, on a real pseudo-terminal through the QSerialPort flasher the
// updater ships: the device sits behind the devsim program, its flash kept in a file.
namespace faults {
namespace {

class PortFault;

struct PortCase {
    const char* name;
    const char* log_says;
    std::function<void(PortFault&)> fault;    // after the window listed the port
    std::function<void(PortFault&)> recover;  // what the user does about it

    friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
};

class PortFault : public testing::TestWithParam<PortCase> {
public:
    QTemporaryDir dir;
    // A name of each case's own: the serial port's lock file is named after it, and ctest runs the
    // cases side by side.
    DevsimProcess devsim{QStringLiteral(DEVSIM_PROGRAM), dir.filePath(QStringLiteral("tty") + GetParam().name),
                         dir.filePath("flash.bin")};
    std::unique_ptr<QSerialPort> holder;  // another program that has the port open
};

TEST_P(PortFault, EndsRightTouchesNothingAndTheNextUpdateWorks) {
    const PortCase& c = GetParam();
    AppFolder app(QStringLiteral("TORVANEX Updater"));
    app.put_sample_set();
    const Bytes& before = patterned_8mib();
    ASSERT_TRUE(devsim.put_flash(before));
    ASSERT_TRUE(devsim.start());
    const std::string port = devsim.link().toStdString();

    c.fault(*this);
    const JobOutcome outcome = run_job(flasher::make_serial_flasher(), port, app.path());
    EXPECT_TRUE(ended_with(outcome, kJobNoDevice));
    EXPECT_TRUE(outcome.logged(c.log_says)) << c.log_says << "\n" << outcome.log_text();

    c.recover(*this);
    EXPECT_TRUE(ended_with(run_job(flasher::make_serial_flasher(), port, app.path()), kJobDone));
    devsim.stop();
    EXPECT_TRUE(devsim.flash() == updated_flash(before)) << "every image in place, nothing else changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortFault,
    testing::Values(
        PortCase{"HeldByAnotherProgram", "the port is in use",
                 [](PortFault& t) {
                     t.holder = std::make_unique<QSerialPort>(t.devsim.link());
                     ASSERT_TRUE(t.holder->open(QIODevice::ReadWrite)) << t.holder->errorString().toStdString();
                 },
                 [](PortFault& t) { t.holder.reset(); }},
        PortCase{"GoneBetweenRefreshAndStart", "does not exist", [](PortFault& t) { t.devsim.stop(); },
                 [](PortFault& t) { ASSERT_TRUE(t.devsim.start()); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
