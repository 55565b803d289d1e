#include "tests/window/window_fixture.h"

#include <windows.h>

#include <iterator>
#include <string>
#include <vector>

#include "device/system_ports.h"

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

// The system's listing, counted: what the watch costs is whether it lists.
class CountedSystemPorts : public PortEnumerator {
public:
    std::vector<PortInfo> enumerate() const override {
        ++listings;
        return system.enumerate();
    }
    std::optional<std::uint64_t> change_stamp() const override { return system.change_stamp(); }

    SystemPortEnumerator system;
    mutable int listings = 0;
};

// The table as a PC has it from its start until a serial port first appears: not there at all. The
// window must then read a stamp rather than list every second, and still see the first port. The
// table is taken away for the test and put back as it was.
class NoPortTable : public WindowTest {
protected:
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };

    void SetUp() override {
        WindowTest::SetUp();
        HKEY table = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTable, 0, KEY_QUERY_VALUE, &table) == ERROR_SUCCESS) {
            for (DWORD index = 0;; ++index) {
                wchar_t name[256];
                BYTE data[1024];
                DWORD name_size = DWORD(std::size(name));
                DWORD data_size = sizeof data;
                DWORD type = 0;
                if (RegEnumValueW(table, index, name, &name_size, nullptr, &type, data, &data_size) != ERROR_SUCCESS)
                    break;
                saved_.push_back({std::wstring(name, name_size), type, std::vector<BYTE>(data, data + data_size)});
            }
            RegCloseKey(table);
            const LSTATUS deleted = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTable);
            if (deleted != ERROR_SUCCESS)
                GTEST_SKIP() << "the system's port table cannot be deleted here (Windows needs an administrator): "
                             << deleted;
            had_table_ = true;
        }
    }

    void TearDown() override {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTable);
        if (had_table_) {
            HKEY table = nullptr;
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTable, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &table,
                            nullptr);
            for (const Value& value : saved_)
                RegSetValueExW(table, value.name.c_str(), 0, value.type, value.data.data(), DWORD(value.data.size()));
            RegCloseKey(table);
        }
        WindowTest::TearDown();
    }

    std::vector<Value> saved_;
    bool had_table_ = false;
};

TEST_F(NoPortTable, TheWatchReadsAStampInsteadOfListingAndStillFollowsTheFirstPort) {
    auto counted = std::make_shared<CountedSystemPorts>();
    ASSERT_TRUE(counted->change_stamp()) << "with no table every look of the watch would list the ports";
    AppServices system = services();
    system.ports = counted;
    app = std::make_unique<App>(system);
    const bool none_before = port_cb()->count() == 0;  // Wine's only ports are the table's
    const int listed_at_start = counted->listings;
    for (int look = 0; look < 5; ++look)
        app->watch_ports();
    EXPECT_EQ(counted->listings, listed_at_start) << "looks while nothing changed listed the ports";

    HKEY table = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTable, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                              &table, nullptr),
              ERROR_SUCCESS);
    const wchar_t port[] = L"COM78";
    const LSTATUS put = RegSetValueExW(table, kEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
    RegCloseKey(table);
    ASSERT_EQ(put, ERROR_SUCCESS);
    EXPECT_TRUE(wait_until([&] { return port_cb()->findText("COM78  ()") >= 0; })) << "not in the chooser";
    EXPECT_TRUE(log_lines().contains("포트가 연결되었습니다: COM78"));
    if (none_before)
        EXPECT_EQ(app->_port(), "COM78") << "the one port there is not chosen";
}

}  // namespace
