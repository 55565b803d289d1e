#include "window_fixture.h"

#include <windows.h>

#include "system_ports.h"

// The updater's window with the system's own port listing: a COM port that appears in the
// system's port table (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) while the window is open shows up in the
// chooser, and goes again, without [새로고침]. Writing that table needs an administrator on Windows;
// Wine lets anyone, and lists its COM ports from it alone.
namespace {

constexpr wchar_t kTable[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr wchar_t kEntry[] = L"\\Device\\TorvanexTestSerial";

class PortTable : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTable, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                            &table_, nullptr) != ERROR_SUCCESS)
            GTEST_SKIP() << "the system's port table cannot be written here (Windows needs an administrator)";
    }
    void TearDown() override {
        if (table_) {
            RegDeleteValueW(table_, kEntry);
            RegCloseKey(table_);
        }
        WindowTest::TearDown();
    }

    bool put(const wchar_t* port) {
        const DWORD size = DWORD((wcslen(port) + 1) * sizeof(wchar_t));
        return RegSetValueExW(table_, kEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), size) == ERROR_SUCCESS;
    }

    bool listed(const QString& port) const {
        for (int i = 0; i < port_cb()->count(); ++i)
            if (port_cb()->itemText(i).startsWith(port + "  "))
                return true;
        return false;
    }

    HKEY table_ = nullptr;
};

TEST_F(PortTable, APortAddedWhileTheWindowIsOpenIsShownWithoutAPress) {
    RegDeleteValueW(table_, kEntry);
    AppServices system = services();
    system.ports = std::make_shared<SystemPortEnumerator>();
    app = std::make_unique<App>(system);
    ASSERT_FALSE(listed("COM77"));

    ASSERT_TRUE(put(L"COM77"));
    EXPECT_TRUE(wait_until([&] { return listed("COM77"); })) << "not in the chooser";
    EXPECT_TRUE(log_lines().contains("포트가 연결되었습니다: COM77"));

    ASSERT_EQ(RegDeleteValueW(table_, kEntry), ERROR_SUCCESS);
    EXPECT_TRUE(wait_until([&] { return !listed("COM77"); })) << "still in the chooser";
    EXPECT_TRUE(log_lines().contains("포트가 분리되었습니다: COM77"));
}

}  // namespace
