#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <string>

#include <windows.h>

#include "tests/support/process_window_windows.h"

// A windowed program is started without a console, and often without any standard handles at all
// (from Explorer, or from a launcher that passes none). These start real processes with CreateProcessW
// the way such launchers do, and nothing inherited but the handles each case gives.
namespace {

struct Process {
    PROCESS_INFORMATION info{};
    ~Process() {
        if (info.hProcess) {
            TerminateProcess(info.hProcess, 99);
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    // The exit code, or nothing if it did not end in time.
    std::optional<DWORD> wait(DWORD ms) const {
        DWORD code = 0;
        if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(info.hProcess, &code))
            return std::nullopt;
        return code;
    }
};

// An environment block: this process's, less the variables named.
std::wstring environment_without(const QStringList& names) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : names)
        environment.remove(name);
    std::wstring block;
    for (const QString& entry : environment.toStringList())
        block += entry.toStdWString() + L'\0';
    return block + L'\0';
}

bool start(Process& process, const QString& program, HANDLE out, HANDLE err, const std::wstring* environment = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring command = L"\"" + program.toStdWString() + L"\"";
    const BOOL inherit = (out || err) ? TRUE : FALSE;
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, CREATE_UNICODE_ENVIRONMENT,
                          environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr, nullptr, &startup,
                          &process.info);
}

struct Handles {
    const char* name;
    bool output;
    bool error;
};

class WindowsStreamGuard : public testing::TestWithParam<Handles> {};

TEST_P(WindowsStreamGuard, AMissingHandleGoesToTheNullDeviceAndAGivenOneIsLeftAlone) {
    const Handles& c = GetParam();
    QTemporaryDir dir;
    const std::wstring captured = dir.filePath("captured").toStdWString();
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE file = CreateFileW(captured.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    Process probe;
    const bool started = start(probe, QStringLiteral(STREAM_GUARD_PROBE), c.output ? file : nullptr, c.error ? file : nullptr);
    CloseHandle(file);
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(probe.wait(30'000), std::optional<DWORD>(0));

    QFile written(dir.filePath("captured"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count('\n'), 2 * (int(c.output) + int(c.error))) << "each given handle got both its lines";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsStreamGuard,
                         testing::Values(Handles{"NoHandlesAtAll", false, false}, Handles{"OutputOnly", true, false},
                                         Handles{"ErrorOnly", false, true}, Handles{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The updater itself, with no standard handles and a real window (not the tests' offscreen one).
TEST(UpdaterWithoutHandles, ShowsItsWindowAndClosesCleanly) {
    const std::wstring environment = environment_without({"QT_QPA_PLATFORM"});
    Process updater;
    ASSERT_TRUE(start(updater, QStringLiteral(UPDATER_PROGRAM), nullptr, nullptr, &environment)) << GetLastError();

    const WindowSearch search = wait_for_window(updater.info, {L"TORVANEX-410 펌웨어 업데이터"}, 60'000);
    ASSERT_NE(search.found, nullptr) << "no window titled as the updater's appeared; exit code "
                                     << updater.wait(0).value_or(STILL_ACTIVE);
    PostMessageW(search.found, WM_CLOSE, 0, 0);
    EXPECT_EQ(updater.wait(30'000), std::optional<DWORD>(0));
}

}  // namespace
