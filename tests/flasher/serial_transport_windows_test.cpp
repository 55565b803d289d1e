#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "flasher/commands/commands.h"
#include "flasher/protocol/protocol.h"
#include "flasher/transport/serial_transport.h"

// The Win32 serial transport on real COM ports. The cases with a device talk to the simulated chip
// on the port that TORVANEX_TEST_PORT names ("COM12"); under Wine that is a COM link to the devsim
// program's pseudo-terminal. Without it they are skipped, and only the refusals run.
namespace flasher {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> test_port() {
    const char* name = std::getenv("TORVANEX_TEST_PORT");
    return name && *name ? std::optional<std::string>(name) : std::nullopt;
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

struct OpenCase {
    const char* name;
    const char* port;
    const char* says;
};

class OpenRefused : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenRefused, WithAConnectionErrorThatSaysWhy) {
    SerialTransport transport;
    try {
        transport.open(GetParam().port, 115200);
        FAIL() << "opened " << GetParam().port;
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::connection);
        EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
    }
    EXPECT_THROW(transport.read({}, deadline_after(0ms)), Error) << "a failed open leaves the transport closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenRefused,
                         testing::Values(OpenCase{"NoSuchPort", "COM250", "the port does not exist"},
                                         OpenCase{"NoSuchDevicePath", "\\\\.\\COM251", "the port does not exist"},
                                         OpenCase{"NoName", "", "the port does not exist"},
                                         OpenCase{"NameNotUtf8", "COM\xff", "not valid UTF-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

class OnDevice : public testing::Test {
protected:
    void SetUp() override {
        port_ = test_port();
        if (!port_)
            GTEST_SKIP() << "TORVANEX_TEST_PORT names no port with the simulated chip behind it";
        transport_.open(*port_, 115200);
    }

    // One SYNC answered, and the extra answers the loader sends to a SYNC swallowed.
    void expect_sync_answered() {
        CommandLink link(transport_);
        link.discard_input();
        const std::vector<std::uint8_t> payload = rom::sync_payload();
        EXPECT_NO_THROW(link.execute(rom::Op::sync, payload, deadline_after(2s)));
        link.drain(rom::Op::sync, 7, deadline_after(200ms));
    }

    std::optional<std::string> port_;
    SerialTransport transport_;
};

TEST_F(OnDevice, AReadReturnsWithTheFirstBytesNotAtItsDeadline) {
    CommandLink link(transport_);
    link.discard_input();
    const std::vector<std::uint8_t> payload = rom::sync_payload();
    const Deadline deadline = deadline_after(30s);
    EXPECT_NO_THROW(link.execute(rom::Op::sync, payload, deadline));
    EXPECT_GT(time_left(deadline).count(), 0) << "the read sat out its whole wait before handing over the answer";
}

TEST_F(OnDevice, ReadWithNothingComingReturnsEmptyOnceItsDeadlinePasses) {
    expect_sync_answered();
    std::uint8_t buffer[64];
    EXPECT_EQ(transport_.read(buffer, deadline_after(300ms)), 0u);
    EXPECT_EQ(transport_.read(buffer, Clock::now() - 1s), 0u);
}

TEST_F(OnDevice, OpensByItsDevicePathAndAgainAfterClosing) {
    transport_.close();
    transport_.open("\\\\.\\" + *port_, 115200);
    expect_sync_answered();
}

// Wine's pseudo-terminal COM ports have no modem lines, so the results are not checked there; the
// link must carry on either way.
TEST_F(OnDevice, ModemLinesAndBaudChangesLeaveTheLinkWorking) {
    const bool held = transport_.set_dtr_rts(true, false);
    const bool released = transport_.set_dtr_rts(false, false);
    if (!under_wine()) {
        EXPECT_TRUE(held);
        EXPECT_TRUE(released);
    }
    transport_.set_baud(115200);
    expect_sync_answered();
}

TEST_F(OnDevice, ASecondOpenIsRefusedAsInUse) {
    if (under_wine())
        GTEST_SKIP() << "Wine does not keep a COM port to the handle that opened it";
    SerialTransport second;
    try {
        second.open(*port_, 115200);
        FAIL() << "a second handle opened " << *port_;
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("in use by another program"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace flasher
