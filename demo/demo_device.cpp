/*
 * Builds a simulated device and a flasher that reaches it in-process, then hands both to the
 * window in place of real ports. The port name passed to open() decides which of two simulated
 * ROMs a transport talks to, and every later call is forwarded to that link. Both ROMs are held by
 * shared pointers captured in the factory, so their state outlives each flasher made from it.
 */
#include "demo/demo_device.h"

#include <chrono>
#include <string>

#include "devsim/modelled_pace.h"
#include "flasher/session/native_flasher.h"

namespace demo {

namespace {

using namespace std::chrono_literals;

// Sends each port name to the link behind it; the choice is made when the flasher opens the port,
// the only moment it names one.
class PortSwitch final : public flasher::Transport {
public:
    PortSwitch(std::shared_ptr<devsim::SimulatedRom> device, std::shared_ptr<devsim::SimulatedRom> silent)
        : device_(std::move(device)), silent_(std::move(silent)) {}

    // A new link replaces the previous one on every open. Only OTHER_PORT selects the silent ROM;
    // any other name reaches the device.
    void open(const std::string& port_name, int baud) override {
        if (port_name == OTHER_PORT)
            link_ = devsim::make_in_process_transport(silent_, OTHER_PORT);
        else
            link_ = devsim::make_in_process_transport(device_, DEVICE_PORT);
        // The link is stored before it is opened, so if this throws, later calls go to that
        // unopened link rather than to the error in link().
        link_->open(port_name, baud);
    }
    void close() override {
        if (link_)
            link_->close();
    }
    void set_baud(int baud) override { link().set_baud(baud); }
    bool set_dtr(bool asserted) override { return link().set_dtr(asserted); }
    bool set_rts(bool asserted) override { return link().set_rts(asserted); }
    bool set_dtr_rts(bool dtr, bool rts) override { return link().set_dtr_rts(dtr, rts); }
    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override {
        link().write(bytes, deadline);
    }
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) override {
        return link().read(buffer, deadline);
    }
    void discard_input() override { link().discard_input(); }

private:
    flasher::Transport& link() {
        if (!link_)
            throw flasher::Error(flasher::ErrorKind::connection, "serial port is not open");
        return *link_;
    }

    std::shared_ptr<devsim::SimulatedRom> device_;
    std::shared_ptr<devsim::SimulatedRom> silent_;
    // Null until the first open(). close() leaves it set, so the "not open" error in link() covers
    // only calls made before any open.
    std::unique_ptr<flasher::Transport> link_;
};

}  // namespace

std::vector<PortInfo> DemoPorts::enumerate() const {
    return {
        PortInfo{QString::fromLatin1(OTHER_PORT), QStringLiteral("통신 포트"), std::nullopt},
        PortInfo{QString::fromLatin1(DEVICE_PORT), QStringLiteral("USB-SERIAL CH340, 시뮬레이션"), ADAPTER_VENDOR_ID},
    };
}

devsim::Faults realistic_timing() {
    devsim::Faults timing;
    timing.limit_to_baud = true;
    timing.reply_latency = devsim::modelled_pace::REPLY_LATENCY;
    timing.erase_time_per_block = devsim::modelled_pace::ERASE_PER_64K;
    timing.md5_time_per_mb = devsim::modelled_pace::MD5_PER_MB;
    timing.program_time_per_page = devsim::modelled_pace::PROGRAM_PER_PAGE;
    return timing;
}

std::shared_ptr<devsim::SimulatedRom> make_device() {
    return std::make_shared<devsim::SimulatedRom>(realistic_timing());
}

FlasherFactory make_flasher_factory(std::shared_ptr<devsim::SimulatedRom> device) {
    // Copied from the same timing as the device, so the two ports differ only in whether they
    // answer.
    devsim::Faults nothing_behind = realistic_timing();
    nothing_behind.silent = true;
    auto silent = std::make_shared<devsim::SimulatedRom>(nothing_behind);
    return [device = std::move(device), silent = std::move(silent)]() -> std::unique_ptr<flasher::Flasher> {
        // The inner lambda copies the pointers instead of moving them, because the factory can be
        // called again and each flasher needs its own PortSwitch over the same two ROMs.
        return std::make_unique<flasher::NativeFlasher>(
            [device, silent] { return std::make_unique<PortSwitch>(device, silent); });
    };
}

AppServices demo_services(std::shared_ptr<devsim::SimulatedRom> device) {
    AppServices services = standard_services(make_flasher_factory(std::move(device)));
    services.ports = std::make_shared<DemoPorts>();
    return services;
}

}  // namespace demo

