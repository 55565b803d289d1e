#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "flasher/chip/chip_info.h"
#include "flasher/include/flasher.h"
#include "flasher/include/serial_flasher.h"
#include "flasher/loader/loader.h"
#include "flasher/report/report.h"
#include "flasher/transport/transport.h"

namespace flasher {

// The wait for a lost port is over: nothing is left to try.
class PortGone : public Error {
public:
    explicit PortGone(const std::string& message) : Error(ErrorKind::connection, message) {}
};

// How long a port that went away is waited for, how often it is tried meanwhile, and where the
// device may have come back (another socket gives a CH340 another name).
struct PortWait {
    std::chrono::milliseconds wait{30000};
    std::chrono::milliseconds poll{250};
    PortFinder find_port;
};

// What the run that reaches a chip decides of it.
struct Reaching {
    bool reset_first = true;
    ConnectSettings connect;
    // The rate the link is moved to once connected; the ROM's own rate leaves it there.
    int baud = rom::ROM_BAUD;
    // --force: an identity whose readings disagree is reported rather than refused.
    bool force = false;
    // What the device is being, for the line that refuses another device: "updated", "probed".
    std::string purpose;
    // The chip's locks judged again each time it is identified after the first: new firmware may
    // turn on flash encryption at its first boot.
    std::function<void(const chip::ChipInfo&)> judge_locks;
};

// A found port, opened at the ROM's rate.
struct PortBack {
    std::unique_ptr<Transport> transport;
    std::string name;
};

// The one way to a chip for every run, the update's and the probe's: the port opened, the chip
// connected to and identified, its link and flash set up, and all of it again after a restart or a
// lost link, where it must prove to be the chip the run started with. Every request asked again and
// every block sent again is reported here, whoever asked.
class ChipConnection {
public:
    // `activity` is the owner's: it says, when something fails, which step of the way it was.
    ChipConnection(Report& report, const TransportFactory& make_transport, Reaching reaching, Activity& activity)
        : report_(report), make_transport_(make_transport), reaching_(std::move(reaching)), activity_(activity) {}
    ~ChipConnection() { close(); }
    ChipConnection(const ChipConnection&) = delete;
    ChipConnection& operator=(const ChipConnection&) = delete;

    // Opens `port`, connects and identifies: the chip that answers is the run's chip.
    const chip::ChipInfo& reach(const std::string& port);
    // The rate the run asked for, then the flash: once per connection.
    void set_up();
    // The flash attached and sized; after the first time it must be the size it was.
    void attach_flash();
    // Over `opened`, or `port` opened anew: connected, identified as the same chip, set up.
    void reach_again(const std::string& port, std::unique_ptr<Transport> opened = nullptr);
    // A chip that restarted into its loader with the link still in step: identified as the same
    // chip and its flash attached again, at the rate the line already runs at.
    void set_up_in_place(const std::string& port);
    // Tries the port (or the one the finder names) until it opens or the wait is over. Throws PortGone.
    PortBack wait_for_port(const std::string& asked, const PortWait& wait);
    void close() noexcept;

    bool connected() const { return loader_ != nullptr; }
    // Whether the port of the last reach opened, whatever happened on it after.
    bool port_opened() const { return opened_; }
    Loader& loader() { return *loader_; }
    Transport* transport() { return transport_.get(); }
    const chip::ChipInfo& chip() const { return chip_; }
    std::uint32_t flash_size() const { return flash_size_; }

private:
    void connect_and_identify(const std::string& port);
    void identify_again(const std::string& port);
    void report_repeats(Loader& loader);

    Report& report_;
    const TransportFactory& make_transport_;
    Reaching reaching_;
    Activity& activity_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<Loader> loader_;
    bool reached_ = false;
    bool opened_ = false;
    chip::ChipInfo chip_;
    std::uint32_t flash_size_ = 0;
};

}  // namespace flasher
