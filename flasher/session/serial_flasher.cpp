/*
 * Builds a flasher for serial ports from default settings plus the caller's port finder and record
 * folder; its factory makes a new SerialTransport on each call.
 */
#include "flasher/include/serial_flasher.h"

#include "flasher/session/native_flasher.h"
#include "flasher/transport/serial_transport.h"

namespace flasher {

std::unique_ptr<Flasher> make_serial_flasher(PortFinder find_port, std::filesystem::path check_records) {
    SessionSettings settings;
    settings.reconnect.find_port = std::move(find_port);
    settings.check_records = std::move(check_records);
    return std::make_unique<NativeFlasher>([] { return std::make_unique<SerialTransport>(); }, std::move(settings));
}

}  // namespace flasher
