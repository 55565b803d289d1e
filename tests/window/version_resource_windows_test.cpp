/*
 * For each of two program files, loads the version resource from disk and compares its binary
 * version numbers and its text entries with the version the build passes in. The programs are only
 * read, not started, so their paths must point at finished files.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

// Both programs a release ships say the project's version in their Properties, as Windows reads
// it, and name themselves: the window's updater and the technicians' flasher.
namespace {

struct Program {
    const wchar_t* path;
    const wchar_t* original_name;
};

// A missing entry gives an empty string, so the caller's comparison fails instead of reading
// through a null pointer.
std::wstring text_value(const std::vector<BYTE>& info, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = L"\\StringFileInfo\\041204b0\\" + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0)
        return {};
    // The length counts the terminating null, which is dropped here; the zero check above keeps
    // the subtraction from wrapping.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

class VersionResource : public testing::TestWithParam<Program> {};

TEST_P(VersionResource, NamesTheProjectVersionAndTheProgram) {
    const Program& program = GetParam();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The returned pointer leads into `info`, which must outlive it.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half holds two 16-bit numbers: 0x00010002 and 0x00030000 give "1.2.3". The fourth
    // number stays out of the text.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, TORVANEX_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    // Joining with L"" widens the macro, which must therefore be a string literal.
    const std::wstring version(L"" TORVANEX_VERSION);
    EXPECT_TRUE(text_value(info, L"FileVersion") == version);
    EXPECT_TRUE(text_value(info, L"ProductVersion") == version);
    EXPECT_TRUE(text_value(info, L"OriginalFilename") == program.original_name);
    EXPECT_TRUE(text_value(info, L"ProductName") == L"TORVANEX-410 펌웨어 업데이터");
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionResource,
                         testing::Values(Program{L"" UPDATER_PROGRAM, L"torvanex-updater.exe"},
                                         Program{L"" FLASH_PROGRAM, L"torvanex-flash.exe"}));

}  // namespace
