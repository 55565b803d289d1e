#include "flasher/transport/port_error.h"

namespace flasher {
namespace {

// Win32 error numbers, spelled out so that this file builds without windows.h.
enum : std::uint32_t {
    invalid_function = 1,
    file_not_found = 2,
    path_not_found = 3,
    access_denied = 5,
    invalid_handle = 6,
    not_ready = 21,
    bad_command = 22,
    gen_failure = 31,
    sharing_violation = 32,
    not_supported = 50,
    invalid_parameter = 87,
    invalid_name = 123,
    bad_pathname = 161,
    no_such_device = 433,
    operation_aborted = 995,
    device_not_connected = 1167,
    device_removed = 1617,
};

// What drivers answer once their adapter has left the bus; usbser.sys and WCH's driver differ,
// and each answers differently depending on the moment of the pull.
bool means_gone(std::uint32_t code) {
    switch (code) {
    case access_denied:  // once the port is ours, a refusal can only mean its device went
    case invalid_handle:
    case not_ready:
    case bad_command:
    case gen_failure:
    case no_such_device:
    case device_not_connected:
    case device_removed:
        return true;
    default:
        return false;
    }
}

PortCause cause_of(PortPhase phase, std::uint32_t code, PortListing listing) {
    // Whatever its driver answered on the way out, a port the map has dropped went with its adapter.
    if (listing == PortListing::unlisted)
        return PortCause::gone;
    switch (phase) {
    case PortPhase::open:
        switch (code) {
        case access_denied:
        case sharing_violation:
            return PortCause::in_use;
        case file_not_found:
        case path_not_found:
        case invalid_name:
        case bad_pathname:
        case no_such_device:
        case device_not_connected:
        case device_removed:
            return PortCause::no_such_port;
        default:
            return PortCause::other;
        }
    case PortPhase::configure:
        // Some CH340 driver versions answer the line settings with ERROR_GEN_FAILURE while the
        // adapter sits plugged in and listed; blaming the cable would send the user the wrong way.
        switch (code) {
        case gen_failure:
        case invalid_function:
        case not_supported:
        case invalid_parameter:
            return PortCause::driver_refused;
        default:
            return means_gone(code) || code == operation_aborted ? PortCause::gone : PortCause::other;
        }
    case PortPhase::transfer:
        // An aborted transfer with the adapter still listed is a line error; the transport clears
        // it and tries once more before it reports one.
        if (code == operation_aborted)
            return PortCause::line_error;
        return means_gone(code) ? PortCause::gone : PortCause::other;
    case PortPhase::status:
        return means_gone(code) || code == operation_aborted ? PortCause::gone : PortCause::other;
    }
    return PortCause::other;
}

}  // namespace

std::string port_error_text(PortCause cause) {
    switch (cause) {
    case PortCause::in_use:
        return std::string(IN_USE_PHRASE) + " (a serial monitor or another updater window?), or access to it was denied";
    case PortCause::no_such_port:
        return std::string(NO_SUCH_PORT_PHRASE);
    case PortCause::driver_refused:
        return std::string(DRIVER_REFUSED_PHRASE) + "; reinstalling the CH340 driver may help";
    case PortCause::gone:
        return std::string(GONE_PHRASE) + " (was the device unplugged?)";
    case PortCause::line_error:
        return std::string(LINE_ERROR_PHRASE) + " twice (a long or worn cable?)";
    case PortCause::other:
        break;
    }
    return std::string(OTHER_PHRASE);
}

PortError classify_port_error(PortPhase phase, std::uint32_t code, PortListing listing, std::string_view system_text) {
    static constexpr std::string_view moments[] = {"opening", "setup", "transfer", "status check"};
    const PortCause cause = cause_of(phase, code, listing);
    std::string text = port_error_text(cause);
    const std::string number = std::to_string(code);
    if (cause == PortCause::other) {
        text.append(" ").append(number).append(" (").append(moments[static_cast<int>(phase)]).append(")");
        if (!system_text.empty())
            text.append(": ").append(system_text);
    } else {
        text.append(" [system error ").append(number).append("]");
    }
    return {cause, std::move(text)};
}

}  // namespace flasher
