#include <algorithm>

#include "devsim/simulated_rom.h"
#include "flasher/include/flasher.h"

namespace devsim {

namespace {

using flasher::Error;
using flasher::ErrorKind;

// However long the chip works on a request, a host waiting for its reply hears of a pulled cable
// within about this long, as it would from a real port's driver.
constexpr auto LINK_CHECK_INTERVAL = std::chrono::milliseconds(50);

// A serial port wired straight to a simulated chip: the host's lines drive its reset logic, and
// reads sleep until the next byte is due rather than polling, looking at the link now and then.
class InProcessTransport final : public flasher::Transport {
public:
    InProcessTransport(std::shared_ptr<SimulatedRom> rom, std::string port_name)
        : rom_(std::move(rom)), port_name_(std::move(port_name)) {}

    ~InProcessTransport() override { close(); }

    void open(const std::string& port_name, int baud) override {
        if (port_name != port_name_ || rom_->link_dropped())
            throw Error(ErrorKind::connection, "serial port " + port_name + " not found");
        if (open_)
            throw Error(ErrorKind::connection, "serial port " + port_name + " is already in use");
        open_ = true;
        link_ = rom_->link_drops();
        rom_->set_host_baud(baud);
        // Whatever the chip sent while nobody listened is gone.
        rom_->discard_output();
    }

    void close() override {
        if (!open_)
            return;
        bool had_link = link_alive();
        open_ = false;
        dtr_ = rts_ = false;
        // A port left over from before the cable was pulled no longer drives the chip's lines.
        if (had_link)
            rom_->set_lines(false, false);
    }

    void set_baud(int baud) override {
        require_link();
        rom_->set_host_baud(baud);
    }

    bool set_dtr(bool asserted) override { return set_dtr_rts(asserted, rts_); }
    bool set_rts(bool asserted) override { return set_dtr_rts(dtr_, asserted); }
    bool set_dtr_rts(bool dtr, bool rts) override {
        require_link();
        dtr_ = dtr;
        rts_ = rts;
        rom_->set_lines(dtr, rts);
        return true;
    }

    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override {
        require_link();
        auto on_the_wire = rom_->receive(bytes);
        require_link();
        if (on_the_wire > deadline) {
            wait_until(deadline);
            throw Error(ErrorKind::connection, "writing to serial port " + port_name_ + " timed out");
        }
        wait_until(on_the_wire);
    }

    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) override {
        require_link();
        if (buffer.empty())
            return 0;
        for (;;) {
            std::optional<flasher::Clock::time_point> next;
            auto bytes = rom_->take_output(buffer.size(), &next);
            require_link();
            if (!bytes.empty()) {
                std::copy(bytes.begin(), bytes.end(), buffer.begin());
                return bytes.size();
            }
            if (flasher::Clock::now() >= deadline)
                return 0;
            wait_until(next ? std::min(*next, deadline) : deadline);
        }
    }

    void discard_input() override {
        require_link();
        rom_->discard_output();
    }

private:
    void require_open() const {
        if (!open_)
            throw Error(ErrorKind::connection, "serial port " + port_name_ + " is not open");
    }

    // The link this port was opened on; once it has dropped, a link that came back is another one.
    bool link_alive() const { return open_ && !rom_->link_dropped() && rom_->link_drops() == link_; }

    void require_link() const {
        require_open();
        if (!link_alive())
            throw Error(ErrorKind::connection,
                        "serial port " + port_name_ + " stopped working (was the cable unplugged?)");
    }

    // Sleeps until `when` in short slices, throwing as soon as the link goes away.
    void wait_until(flasher::Clock::time_point when) const {
        for (;;) {
            require_link();
            auto now = flasher::Clock::now();
            if (now >= when)
                return;
            flasher::pause_until(std::min(when, now + LINK_CHECK_INTERVAL));
        }
    }

    std::shared_ptr<SimulatedRom> rom_;
    std::string port_name_;
    bool open_ = false;
    std::size_t link_ = 0;
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace

std::unique_ptr<flasher::Transport> make_in_process_transport(std::shared_ptr<SimulatedRom> rom,
                                                              std::string port_name) {
    return std::make_unique<InProcessTransport>(std::move(rom), std::move(port_name));
}

}  // namespace devsim
