#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// What Windows calls a port and says about it: the name in the system's wide text, the path that
// opens it, the serial map that lists the present ones, and the system's own words for an error.
namespace flasher {

// The device namespace prefix, which names any port, COM10 and up included.
inline constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";

std::string utf8(std::wstring_view text);
std::string system_message(DWORD code);
bool in_serial_map(const std::wstring& name);
// Throws Error(connection) for a name that cannot name a port.
std::wstring wide_name(const std::string& port_name);
std::wstring device_path(const std::wstring& name);

}  // namespace flasher
