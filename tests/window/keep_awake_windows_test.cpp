/*
 * Checks the function that power_request_keep_awake() builds from replaceable power calls, first
 * with a recorder and then with the system. Turning it on creates one request and sets it for
 * system and display, and turning it off clears both and closes it; an invalid handle leads to the
 * thread's execution state instead. The remaining tests run the keep_awake of the standard
 * services and check which native message counts as a suspend.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "window/app_services.h"
#include "window/keep_awake_windows.h"

// The power request behind the updater's sleep control. Windows offers no call that reads a power
// request back (`powercfg /requests` needs an administrator, and Wine has no powercfg), so what the
// request asks for is seen through the seam, and the real calls are then made and must succeed.
namespace {

// Records every call; hands out a made-up request, or none.
struct RecordedPower {
    // Calls in the order they were made, with the type or state as a number, so one comparison
    // covers order, arguments and count.
    std::vector<std::string> calls;
    std::wstring reason;
    DWORD reason_flags = 0;
    // Never used by the lambdas below, so it only has to differ from INVALID_HANDLE_VALUE to pass
    // for a request.
    HANDLE request = reinterpret_cast<HANDLE>(0x1234);

    // The lambdas capture this, so the recorder has to outlive whatever is built from the returned
    // calls.
    PowerCalls calls_into() {
        PowerCalls power;
        power.create = [this](REASON_CONTEXT* context) {
            calls.push_back("create");
            reason_flags = context->Flags;
            // Copied into a wstring, because the context's pointer need not stay valid after the
            // call.
            reason = context->Reason.SimpleReasonString;
            return request;
        };
        power.set = [this](HANDLE, POWER_REQUEST_TYPE type) {
            calls.push_back("set " + std::to_string(type));
            return TRUE;
        };
        power.clear = [this](HANDLE, POWER_REQUEST_TYPE type) {
            calls.push_back("clear " + std::to_string(type));
            return TRUE;
        };
        power.close = [this](HANDLE) {
            calls.push_back("close");
            return TRUE;
        };
        power.execution_state = [this](EXECUTION_STATE state) {
            calls.push_back("execution state " + std::to_string(state));
            return EXECUTION_STATE(ES_CONTINUOUS);
        };
        return power;
    }
};

const std::string kSystem = std::to_string(PowerRequestSystemRequired);
const std::string kDisplay = std::to_string(PowerRequestDisplayRequired);

TEST(PowerRequest, KeepsSystemAndDisplayOnWithItsReasonAndLetsGoOfBoth) {
    RecordedPower power;
    const auto keep_awake = power_request_keep_awake(power.calls_into());
    keep_awake(true);
    // A repeated call must add nothing: the request already held is neither created nor set again.
    keep_awake(true);
    EXPECT_EQ(power.reason, L"펌웨어 업데이트 중");
    EXPECT_EQ(power.reason_flags, DWORD(POWER_REQUEST_CONTEXT_SIMPLE_STRING));
    EXPECT_EQ(power.calls, (std::vector<std::string>{"create", "set " + kSystem, "set " + kDisplay}));

    keep_awake(false);
    // The same when letting go, as a second clear or close would use a handle that is already
    // closed.
    keep_awake(false);
    EXPECT_EQ(power.calls, (std::vector<std::string>{"create", "set " + kSystem, "set " + kDisplay, "clear " + kSystem,
                                                     "clear " + kDisplay, "close"}));
}

TEST(PowerRequest, WithoutOneFallsBackToTheThreadsExecutionState) {
    RecordedPower power;
    power.request = INVALID_HANDLE_VALUE;
    const auto keep_awake = power_request_keep_awake(power.calls_into());
    keep_awake(true);
    keep_awake(false);
    // ES_CONTINUOUS makes the other two flags last until the next call that carries it; passed
    // alone, as after keep_awake(false), it drops them.
    const std::string held = std::to_string(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    EXPECT_EQ(power.calls, (std::vector<std::string>{"create", "execution state " + held,
                                                     "execution state " + std::to_string(ES_CONTINUOUS)}));
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine 8 has PowerCreateRequest only as a stub that fails with ERROR_CALL_NOT_IMPLEMENTED, so there
// the fallback holds the thread's execution state, which does read back: setting it returns the
// state before.
TEST(PowerRequest, TheSystemTakesOneOrFallsBackAndLetsGoOfIt) {
    // Only create is replaced and set and clear are wrapped; close and execution_state keep their
    // defaults.
    PowerCalls real;
    std::vector<std::string> failed;
    DWORD create_error = ERROR_SUCCESS;
    bool requested = false;
    real.create = [&](REASON_CONTEXT* context) {
        const HANDLE request = PowerCreateRequest(context);
        requested = request && request != INVALID_HANDLE_VALUE;
        // Read at once, since a later system call could overwrite the thread's last error.
        create_error = requested ? ERROR_SUCCESS : GetLastError();
        return request;
    };
    // The capture copies the old function before the assignment replaces it, so each wrapper calls
    // the system and not itself.
    for (auto* call : {&real.set, &real.clear}) {
        *call = [&failed, system = *call](HANDLE request, POWER_REQUEST_TYPE type) {
            const BOOL done = system(request, type);
            if (!done)
                failed.push_back("request type " + std::to_string(type) + ": error " + std::to_string(GetLastError()));
            return done;
        };
    }
    const auto keep_awake = power_request_keep_awake(real);
    constexpr EXECUTION_STATE kAwake = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

    keep_awake(true);
    if (requested) {
        // The message is evaluated only when the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(failed.empty()) << failed.front();
    } else {
        if (under_wine()) {
            EXPECT_EQ(create_error, DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        }
        // Asks for the same flags the fallback should already hold, so reading the state this way
        // does not change it.
        const EXECUTION_STATE while_on = SetThreadExecutionState(ES_CONTINUOUS | kAwake);
        EXPECT_EQ(while_on & kAwake, kAwake) << "neither a power request nor the execution state holds the PC awake";
    }
    keep_awake(false);
    if (requested) {
        EXPECT_TRUE(failed.empty()) << failed.front();
    } else {
        // ES_CONTINUOUS alone also leaves the thread without a hold when the test goes on.
        const EXECUTION_STATE after_off = SetThreadExecutionState(ES_CONTINUOUS);
        EXPECT_EQ(after_off & kAwake, EXECUTION_STATE(0)) << "still holding the PC awake after the update";
    }

    const AppServices services = standard_services({});
    // Nothing is recorded from here on: the function has to be there, and both calls have to
    // return.
    ASSERT_TRUE(services.keep_awake);
    services.keep_awake(true);
    services.keep_awake(false);
}

struct NoticeCase {
    const char* name;
    // Qt's name for the kind of native event, as a native event filter receives it.
    const char* event_type;
    UINT message;
    WPARAM event;
    bool suspends;
};

class SuspendNotice : public testing::TestWithParam<NoticeCase> {};

TEST_P(SuspendNotice, IsThePowerBroadcastThatThePcSuspends) {
    MSG message{};
    message.message = GetParam().message;
    message.wParam = GetParam().event;
    EXPECT_EQ(is_suspend_notice(GetParam().event_type, &message), GetParam().suspends);
}

// The first case is the only suspend; each of the others differs from it in one value, the event,
// the message or the event type.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuspendNotice,
    testing::Values(NoticeCase{"Suspend", "windows_generic_MSG", WM_POWERBROADCAST, PBT_APMSUSPEND, true},
                    NoticeCase{"Resume", "windows_generic_MSG", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, false},
                    NoticeCase{"PowerSourceChanged", "windows_generic_MSG", WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE,
                               false},
                    NoticeCase{"AnotherMessage", "windows_generic_MSG", WM_PAINT, PBT_APMSUSPEND, false},
                    NoticeCase{"AnotherKindOfEvent", "windows_dispatcher_MSG", WM_POWERBROADCAST, PBT_APMSUSPEND,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
