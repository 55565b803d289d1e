#include "flasher/transport/port_names_windows.h"

#include <algorithm>
#include <iterator>

#include "flasher/include/flasher.h"
#include "flasher/transport/port_error.h"

namespace flasher {

std::string utf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The system's own words for an error, in the user's language, for the causes we have no words of
// our own for.
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view words(text ? text : L"", length);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                              words.back() == L'.'))
        words.remove_suffix(1);
    std::string message = utf8(words);
    LocalFree(text);
    return message;
}

// The serial map lists the ports whose adapters are present: a pulled adapter's entry goes with it,
// whatever its driver still answers on a handle that was open.
bool in_serial_map(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        wchar_t value_name[256];
        wchar_t data[64];
        DWORD name_size = static_cast<DWORD>(std::size(value_name));
        DWORD data_size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, index, value_name, &name_size, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &data_size);
        if (status == ERROR_MORE_DATA)
            continue;  // longer than any port name
        if (status != ERROR_SUCCESS)
            break;
        data[data_size / sizeof(wchar_t)] = L'\0';
        found = type == REG_SZ && CompareStringOrdinal(data, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
    }
    RegCloseKey(key);
    return found;
}

std::wstring wide_name(const std::string& port_name) {
    std::wstring wide;
    if (!port_name.empty()) {
        const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, port_name.data(),
                                             static_cast<int>(port_name.size()), nullptr, 0);
        if (size <= 0)
            throw Error(ErrorKind::connection, "the port name is not valid UTF-8 text");
        wide.resize(static_cast<std::size_t>(size));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, port_name.data(), static_cast<int>(port_name.size()),
                            wide.data(), size);
    }
    if (wide.empty() || wide.find(L'\0') != std::wstring::npos)
        throw Error(ErrorKind::connection, port_error_text(PortCause::no_such_port));
    return wide;
}

// "COM3" names a DOS device that only COM1 to COM9 reach without the device namespace prefix.
std::wstring device_path(const std::wstring& name) {
    return name.starts_with(DEVICE_PREFIX) ? name : std::wstring(DEVICE_PREFIX) + name;
}

}  // namespace flasher
