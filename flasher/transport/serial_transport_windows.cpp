#include "serial_transport.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "flasher.h"

namespace flasher {

struct SerialTransport::Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Windows cannot read the output lines back, and both SetCommState and the DTR rewrite in
    // set_rts() need to know where they stand.
    bool dtr = false;
    bool rts = false;

    ~Port() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

namespace {

// Long waits are cut into pieces so a deadline far ahead never becomes a timeout the driver
// rounds or refuses.
constexpr DWORD LONGEST_WAIT_MS = 60'000;
constexpr DWORD QUEUE_BYTES = 64 * 1024;

DWORD wait_ms(Deadline deadline) {
    return static_cast<DWORD>(std::min<std::int64_t>(time_left(deadline).count(), LONGEST_WAIT_MS));
}

std::string utf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The system's own words for an error, in the user's language, for the cases we have none of ours.
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view words(text ? text : L"", length);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                              words.back() == L'.'))
        words.remove_suffix(1);
    std::string message = "system error " + std::to_string(code);
    if (!words.empty())
        message += ": " + utf8(words);
    LocalFree(text);
    return message;
}

// What drivers answer once the adapter has left the bus: usbser.sys and WCH's driver differ, and
// an I/O call on a handle whose device is gone can meet any of these.
bool means_unplugged(DWORD code) {
    switch (code) {
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:  // once the port is ours, a refusal can only mean its device went
        return true;
    default:
        return false;
    }
}

[[noreturn]] void fail(const std::string& what, DWORD code) {
    if (means_unplugged(code))
        throw Error(ErrorKind::connection, "the port went away (was the device unplugged?)");
    throw Error(ErrorKind::connection, what + " (" + system_message(code) + ")");
}

std::string open_failure(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
        return "the port does not exist";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "the port is in use by another program, or access to it was denied";
    default:
        return "the port could not be opened (" + system_message(code) + ")";
    }
}

// "COM3" names a DOS device that only COM1 to COM9 reach without the device namespace prefix.
std::wstring device_path(const std::string& port_name) {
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
        throw Error(ErrorKind::connection, "the port does not exist");
    constexpr std::wstring_view prefix = L"\\\\.\\";
    return wide.starts_with(prefix) ? wide : std::wstring(prefix) + wide;
}

// SetCommState drives the lines from the control fields, so they must say where the lines are
// meant to be, or a baud change would let go of a line the reset sequence is holding.
bool apply_state(HANDLE handle, int baud, bool framing, bool dtr, bool rts) {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle, &dcb))
        return false;
    dcb.BaudRate = static_cast<DWORD>(baud);
    if (framing) {
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        // A framing error or a break must not stall every later read until someone clears it.
        dcb.fAbortOnError = FALSE;
    }
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return SetCommState(handle, &dcb) != FALSE;
}

// Reads use only the two plainest timeout modes, which drivers and Wine implement alike: an
// interval of MAXDWORD with no total takes what is queued and returns at once; no interval with a
// total waits until the bytes asked for have come or the total has passed. The mode meant for
// "what is queued, else the first byte to come" (interval and multiplier MAXDWORD) is not used:
// Wine sits out the whole total with it, which would make every reply as slow as its deadline.
bool set_timeouts(HANDLE handle, DWORD read_interval, DWORD read_total, DWORD write_total) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = read_interval;
    timeouts.ReadTotalTimeoutConstant = read_total;
    // Zero would mean no write timeout at all, not a write that gives up at once.
    timeouts.WriteTotalTimeoutConstant = std::max<DWORD>(write_total, 1);
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

std::size_t take_queued(HANDLE handle, std::span<std::uint8_t> buffer) {
    if (buffer.empty())
        return 0;
    if (!set_timeouts(handle, MAXDWORD, 0, 0))
        fail("reading from the port failed", GetLastError());
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD)), &got,
                  nullptr))
        fail("reading from the port failed", GetLastError());
    return got;
}

}  // namespace

SerialTransport::SerialTransport() = default;

SerialTransport::~SerialTransport() { close(); }

SerialTransport::Port& SerialTransport::port() {
    if (!port_ || port_->handle == INVALID_HANDLE_VALUE)
        throw Error(ErrorKind::connection, "the port is not open");
    return *port_;
}

void SerialTransport::open(const std::string& port_name, int baud) {
    close();
    const std::wstring path = device_path(port_name);
    auto opened = std::make_unique<Port>();
    opened->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened->handle == INVALID_HANDLE_VALUE)
        throw Error(ErrorKind::connection, open_failure(GetLastError()));
    // Only advice to the driver; one that keeps its own queue sizes still works.
    SetupComm(opened->handle, QUEUE_BYTES, QUEUE_BYTES);
    // Both lines released from the first moment, so the chip is not held in reset.
    if (!apply_state(opened->handle, baud, true, false, false))
        fail("the port refused 8N1 at " + std::to_string(baud) + " baud", GetLastError());
    if (!set_timeouts(opened->handle, MAXDWORD, 0, 0))
        fail("the port refused its timeouts", GetLastError());
    port_ = std::move(opened);
}

void SerialTransport::close() { port_.reset(); }

void SerialTransport::set_baud(int baud) {
    const Port& serial = port();
    if (!apply_state(serial.handle, baud, false, serial.dtr, serial.rts))
        fail("the port refused " + std::to_string(baud) + " baud", GetLastError());
}

bool SerialTransport::set_dtr(bool asserted) {
    Port& serial = port();
    if (!EscapeCommFunction(serial.handle, asserted ? SETDTR : CLRDTR))
        return false;
    serial.dtr = asserted;
    return true;
}

// usbser.sys and some adapter drivers only apply an RTS change once DTR is written again.
bool SerialTransport::set_rts(bool asserted) {
    Port& serial = port();
    if (!EscapeCommFunction(serial.handle, asserted ? SETRTS : CLRRTS))
        return false;
    serial.rts = asserted;
    EscapeCommFunction(serial.handle, serial.dtr ? SETDTR : CLRDTR);
    return true;
}

// Windows has no call that sets both lines at once; DTR first keeps EN and the boot pin in the
// order the reset sequences expect.
bool SerialTransport::set_dtr_rts(bool dtr, bool rts) {
    const bool dtr_done = set_dtr(dtr);
    const bool rts_done = set_rts(rts);
    return dtr_done && rts_done;
}

void SerialTransport::write(std::span<const std::uint8_t> bytes, Deadline deadline) {
    const HANDLE handle = port().handle;
    std::span<const std::uint8_t> rest = bytes;
    bool first = true;
    while (!rest.empty()) {
        // The first attempt goes out even at the deadline, as a write to a local queue would.
        if (!first && time_left(deadline).count() == 0)
            throw Error(ErrorKind::connection, "writing to the port timed out");
        first = false;
        if (!set_timeouts(handle, MAXDWORD, 0, wait_ms(deadline)))
            fail("writing to the port failed", GetLastError());
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), MAXDWORD));
        DWORD written = 0;
        if (!WriteFile(handle, rest.data(), chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            if (code != ERROR_SEM_TIMEOUT && code != ERROR_TIMEOUT)
                fail("writing to the port failed", code);
        }
        rest = rest.subspan(std::min<std::size_t>(written, rest.size()));
    }
}

std::size_t SerialTransport::read(std::span<std::uint8_t> buffer, Deadline deadline) {
    const HANDLE handle = port().handle;
    for (;;) {
        if (const std::size_t got = take_queued(handle, buffer); got > 0 || buffer.empty())
            return got;
        const DWORD wait = wait_ms(deadline);
        if (wait == 0)
            return 0;
        if (!set_timeouts(handle, 0, wait, 0))
            fail("reading from the port failed", GetLastError());
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data(), 1, &got, nullptr))
            fail("reading from the port failed", GetLastError());
        // The first byte ends the wait; whatever came with it goes out in the same read.
        if (got > 0)
            return got + take_queued(handle, buffer.subspan(got));
    }
}

void SerialTransport::discard_input() {
    // A port that went away here says so at the next read, with the reason.
    PurgeComm(port().handle, PURGE_RXCLEAR);
}

}  // namespace flasher
