#include "flasher/transport/serial_transport.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "flasher/include/flasher.h"
#include "flasher/transport/port_error.h"
#include "flasher/transport/port_names_windows.h"

namespace flasher {

struct SerialTransport::Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;  // as the serial map lists it: "COM3"
    // Only a port that the serial map listed when the open began can be missed there later.
    bool listed = false;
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

// A long wait (an erase, an MD5 of megabytes) is cut into slices, and between two slices the port
// is checked: some drivers let a read sit out its whole timeout after their adapter has gone, and
// the user should hear of a pulled cable within a second or two, not when the erase would have
// ended.
constexpr DWORD SLICE_MS = 500;
constexpr DWORD QUEUE_BYTES = 64 * 1024;

DWORD slice_ms(Deadline deadline) {
    return static_cast<DWORD>(std::min<std::int64_t>(time_left(deadline).count(), SLICE_MS));
}

// Read once a call has failed, and only after its error code was taken: reading the map sets the
// thread's last error anew.
PortListing listing_now(const std::wstring& name, bool listed) {
    return listed && !in_serial_map(name) ? PortListing::unlisted : PortListing::listed;
}

[[noreturn]] void fail(PortPhase phase, DWORD code, PortListing listing) {
    throw Error(ErrorKind::connection, classify_port_error(phase, code, listing, system_message(code)).text);
}

[[noreturn]] void fail(PortPhase phase, DWORD code, const std::wstring& name, bool listed) {
    fail(phase, code, listing_now(name, listed));
}

[[noreturn]] void fail(PortCause cause) { throw Error(ErrorKind::connection, port_error_text(cause)); }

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

// Still there: the driver answers for its device, and the serial map still lists it.
void check_present(HANDLE handle, const std::wstring& name, bool listed) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status))
        fail(PortPhase::status, GetLastError(), name, listed);
    if (listed && !in_serial_map(name))
        fail(PortCause::gone);
}

// After a failed transfer: a line error is cleared so that the transfer can be tried again, once in
// each read or write (`cleared` says whether that once is spent); anything else ends the link with
// its cause. A port the map no longer lists is no line error, so it is not tried again.
void clear_or_fail(HANDLE handle, DWORD code, const std::wstring& name, bool listed, bool& cleared) {
    const PortListing listing = listing_now(name, listed);
    if (classify_port_error(PortPhase::transfer, code, listing).cause != PortCause::line_error || cleared)
        fail(PortPhase::transfer, code, listing);
    cleared = true;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status))
        fail(PortPhase::status, GetLastError(), name, listed);
}

std::size_t take_queued(HANDLE handle, const std::wstring& name, bool listed, std::span<std::uint8_t> buffer,
                        bool& cleared) {
    if (buffer.empty())
        return 0;
    for (;;) {
        if (!set_timeouts(handle, MAXDWORD, 0, 0))
            fail(PortPhase::transfer, GetLastError(), name, listed);
        DWORD got = 0;
        if (ReadFile(handle, buffer.data(), static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD)), &got,
                     nullptr))
            return got;
        clear_or_fail(handle, GetLastError(), name, listed, cleared);
    }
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
    const std::wstring name = wide_name(port_name);
    auto opened = std::make_unique<Port>();
    opened->name = name.starts_with(DEVICE_PREFIX) ? name.substr(DEVICE_PREFIX.size()) : name;
    // Read before the port is touched, so that an adapter pulled in the middle of the open is told
    // from a driver that refuses it.
    opened->listed = in_serial_map(opened->name);
    opened->handle =
        CreateFileW(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened->handle == INVALID_HANDLE_VALUE)
        fail(PortPhase::open, GetLastError(), opened->name, opened->listed);
    // Only advice to the driver; one that keeps its own queue sizes still works.
    SetupComm(opened->handle, QUEUE_BYTES, QUEUE_BYTES);
    // Both lines released from the first moment, so the chip is not held in reset.
    if (!apply_state(opened->handle, baud, true, false, false) || !set_timeouts(opened->handle, MAXDWORD, 0, 0))
        fail(PortPhase::configure, GetLastError(), opened->name, opened->listed);
    port_ = std::move(opened);
}

void SerialTransport::close() { port_.reset(); }

void SerialTransport::set_baud(int baud) {
    const Port& serial = port();
    if (!apply_state(serial.handle, baud, false, serial.dtr, serial.rts))
        fail(PortPhase::configure, GetLastError(), serial.name, serial.listed);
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
    const Port& serial = port();
    bool cleared = false;
    std::span<const std::uint8_t> rest = bytes;
    bool first = true;
    while (!rest.empty()) {
        // The first attempt goes out even at the deadline, as a write to a local queue would.
        if (!first && time_left(deadline).count() == 0)
            throw Error(ErrorKind::connection, "writing to the port timed out");
        if (!first)
            check_present(serial.handle, serial.name, serial.listed);
        first = false;
        if (!set_timeouts(serial.handle, MAXDWORD, 0, slice_ms(deadline)))
            fail(PortPhase::transfer, GetLastError(), serial.name, serial.listed);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), MAXDWORD));
        DWORD written = 0;
        if (!WriteFile(serial.handle, rest.data(), chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            if (code != ERROR_SEM_TIMEOUT && code != ERROR_TIMEOUT)
                clear_or_fail(serial.handle, code, serial.name, serial.listed, cleared);
        }
        rest = rest.subspan(std::min<std::size_t>(written, rest.size()));
    }
}

std::size_t SerialTransport::read(std::span<std::uint8_t> buffer, Deadline deadline) {
    const Port& serial = port();
    bool cleared = false;
    for (;;) {
        if (const std::size_t got = take_queued(serial.handle, serial.name, serial.listed, buffer, cleared);
            got > 0 || buffer.empty())
            return got;
        const DWORD wait = slice_ms(deadline);
        if (wait == 0)
            return 0;
        if (!set_timeouts(serial.handle, 0, wait, 0))
            fail(PortPhase::transfer, GetLastError(), serial.name, serial.listed);
        DWORD got = 0;
        if (!ReadFile(serial.handle, buffer.data(), 1, &got, nullptr)) {
            clear_or_fail(serial.handle, GetLastError(), serial.name, serial.listed, cleared);
            continue;
        }
        // The first byte ends the wait; whatever came with it goes out in the same read.
        if (got > 0)
            return got + take_queued(serial.handle, serial.name, serial.listed, buffer.subspan(got), cleared);
        check_present(serial.handle, serial.name, serial.listed);
    }
}

void SerialTransport::discard_input() {
    // A port that went away here says so at the next read, with the reason.
    PurgeComm(port().handle, PURGE_RXCLEAR);
}

}  // namespace flasher
