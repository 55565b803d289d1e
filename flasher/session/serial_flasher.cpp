#include "flasher/include/serial_flasher.h"

#include "flasher/session/native_flasher.h"
#include "flasher/transport/serial_transport.h"

namespace flasher {

std::unique_ptr<Flasher> make_serial_flasher(PortFinder find_port) {
    SessionSettings settings;
    settings.reconnect.find_port = std::move(find_port);
    return std::make_unique<NativeFlasher>([] { return std::make_unique<SerialTransport>(); }, std::move(settings));
}

}  // namespace flasher
