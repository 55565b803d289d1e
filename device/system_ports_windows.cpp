#include "device/system_ports.h"

#include <windows.h>
// Defines the device class GUIDs here rather than expecting them from a library.
#include <initguid.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <exception>
#include <string>

#include "device/port_listing.h"

namespace {

class DeviceSet {
public:
    DeviceSet() : set_(SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT)) {}
    ~DeviceSet() {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;

    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() {
        if (is_open())
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY get() const { return key_; }
    // SetupDiOpenDevRegKey reports failure as INVALID_HANDLE_VALUE, not as a null key.
    bool is_open() const { return key_ && key_ != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }

private:
    HKEY key_;
};

[[noreturn]] void fail(const char* what, DWORD code) {
    throw PortEnumerationError(std::string(what) + " (system error " + std::to_string(code) + ")");
}

// Registry strings need not end in a terminator, and multi-strings end in two; the list holds
// every non-empty string in the buffer.
std::vector<QString> strings_in(const std::wstring& buffer) {
    std::vector<QString> strings;
    for (std::size_t start = 0; start < buffer.size();) {
        std::size_t end = buffer.find(L'\0', start);
        if (end == std::wstring::npos)
            end = buffer.size();
        if (end > start)
            strings.push_back(QString::fromWCharArray(buffer.data() + start, static_cast<qsizetype>(end - start)));
        start = end + 1;
    }
    return strings;
}

// A string property of a device node: one string, or several for a multi-string such as the
// hardware ids. Empty when the node does not have it.
std::vector<QString> device_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    std::wstring buffer(size / sizeof(wchar_t), L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                           static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &size))
        return {};
    buffer.resize(std::min<std::size_t>(buffer.size(), size / sizeof(wchar_t)));
    return strings_in(buffer);
}

// A string value of an open key, or nothing when the value is missing or not a string.
std::optional<QString> string_value(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    std::wstring buffer(size / sizeof(wchar_t), L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    buffer.resize(std::min<std::size_t>(buffer.size(), size / sizeof(wchar_t)));
    const std::vector<QString> strings = strings_in(buffer);
    return strings.empty() ? std::nullopt : std::optional<QString>(strings.front());
}

// A string property of the node's installed driver, from SetupAPI's driver information.
QString driver_property(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key) {
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(set, &device, &key, &type, nullptr, 0, &size, 0);
    if (size == 0 || type != DEVPROP_TYPE_STRING)
        return {};
    std::wstring buffer(size / sizeof(wchar_t), L'\0');
    if (!SetupDiGetDevicePropertyW(set, &device, &key, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                   static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &size, 0))
        return {};
    const std::vector<QString> strings = strings_in(buffer);
    return strings.empty() ? QString() : strings.front();
}

PortInfo device_node_port(HDEVINFO set, SP_DEVINFO_DATA& device) {
    PortInfo port{QString(), std::nullopt, std::nullopt};
    // The port name lives in the device's own key, written there by the driver that made the node.
    const RegistryKey key(SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (key.is_open())
        port.device = string_value(key.get(), L"PortName").value_or(QString());

    std::vector<QString> names = device_property(set, device, SPDRP_FRIENDLYNAME);
    if (names.empty())
        names = device_property(set, device, SPDRP_DEVICEDESC);
    if (!names.empty()) {
        const QString description = description_without_port(names.front(), port.device);
        if (!description.isEmpty())
            port.description = description;
    }

    for (const QString& hardware_id : device_property(set, device, SPDRP_HARDWAREID)) {
        port.vendor_id = usb_vendor_id(hardware_id);
        if (port.vendor_id)
            break;
    }
    port.driver = driver_text(driver_property(set, device, DEVPKEY_Device_DriverProvider),
                              driver_property(set, device, DEVPKEY_Device_DriverVersion));
    return port;
}

std::vector<PortInfo> device_node_ports() {
    const DeviceSet set;
    if (set.get() == INVALID_HANDLE_VALUE)
        fail("the serial ports could not be listed", GetLastError());
    std::vector<PortInfo> ports;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_ITEMS)
                break;
            fail("the serial ports could not be listed", code);
        }
        ports.push_back(device_node_port(set.get(), device));
    }
    return ports;
}

// The serial map holds every port the serial drivers announced, including those without a device
// node of their own. It only adds names to the device-node list, so when it cannot be read the
// list is still worth showing.
std::vector<QString> serial_map_names() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS)
        return {};
    const RegistryKey key(opened);
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest_name,
                         &longest_data, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    std::vector<QString> names;
    std::wstring value_name(longest_name + 1, L'\0');
    std::wstring data(longest_data / sizeof(wchar_t) + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD name_size = static_cast<DWORD>(value_name.size());
        DWORD data_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key.get(), index, value_name.data(), &name_size, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data.data()), &data_size);
        if (status != ERROR_SUCCESS)
            break;  // ERROR_NO_MORE_ITEMS, or a map that changed under us: keep what was read
        if (type != REG_SZ)
            continue;
        const std::vector<QString> strings = strings_in(data.substr(0, data_size / sizeof(wchar_t)));
        if (!strings.empty())
            names.push_back(strings.front());
    }
    return names;
}

std::optional<std::uint64_t> write_time(const RegistryKey& key) {
    FILETIME written{};
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &written) != ERROR_SUCCESS)
        return std::nullopt;
    return (std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

}  // namespace

std::vector<PortInfo> SystemPortEnumerator::enumerate() const {
    try {
        return merge_port_lists(device_node_ports(), serial_map_names());
    } catch (const PortEnumerationError&) {
        throw;
    } catch (const std::exception& error) {
        throw PortEnumerationError(error.what());
    }
}

// Until a serial port has appeared since the PC started, the serial map does not exist, and its
// parent stands in: a key's write time moves when a subkey is created or deleted, so the map's
// arrival with the first port moves it, while writes inside the parent's other subkeys do not. The
// top bit keeps the parent's times apart from the map's, which are FILETIMEs far below it.
std::optional<std::uint64_t> SystemPortEnumerator::change_stamp() const {
    HKEY opened = nullptr;
    const LSTATUS map = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &opened);
    if (map == ERROR_SUCCESS)
        return write_time(RegistryKey(opened));
    if (map != ERROR_FILE_NOT_FOUND)
        return std::nullopt;  // there but unreadable: only the listing itself can tell
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return std::nullopt;
    const std::optional<std::uint64_t> parent = write_time(RegistryKey(opened));
    return parent ? std::optional(*parent | std::uint64_t(1) << 63) : std::nullopt;
}
