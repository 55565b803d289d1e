/*
 * Puts the simulated line, chip and cable behind one object that several threads may call. Each
 * public call takes the same lock and passes the work on, mostly to the cable, together with the
 * current time from the flasher's clock. Nothing runs between calls: time reaches the simulation
 * as an argument. The flash contents and the counters are read straight from the chip, without
 * going through the cable.
 */
#include "devsim/simulated_rom.h"

#include <mutex>

#include "devsim/cable.h"
#include "devsim/link_model.h"
#include "devsim/simulated_chip.h"
#include "flasher/transport/deadline.h"

namespace devsim {

// The flasher's clock, so that a host running in simulated time finds the chip keeping the same time.
using Clock = flasher::Clock;

// One lock over the line, the chip and its cable, since any call from the host may move all three.
class SimulatedRom::Impl {
public:
    Impl(const Faults& faults, std::size_t flash_size)
        : line(faults.limit_to_baud, flasher::rom::ROM_BAUD),
          chip(faults, flash_size, line),
          cable(faults, line, chip) {}

    std::mutex mutex;
    // Members are built in the order declared here: the chip keeps a reference to the line, and
    // the cable is handed both, so the line must come first and go last.
    LinkModel line;
    SimulatedChip chip;
    Cable cable;
};

SimulatedRom::SimulatedRom(Faults faults, std::size_t flash_size)
    : impl_(std::make_unique<Impl>(faults, flash_size)) {}

// Defined here because destroying the pointer needs the complete Impl, which the header does not
// have.
SimulatedRom::~SimulatedRom() = default;

Clock::time_point SimulatedRom::receive(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(impl_->mutex);
    return impl_->cable.receive(bytes, Clock::now());
}

std::vector<std::uint8_t> SimulatedRom::take_output(std::size_t max, std::optional<Clock::time_point>* next_ready) {
    std::lock_guard lock(impl_->mutex);
    return impl_->cable.take_output(max, Clock::now(), next_ready);
}

void SimulatedRom::set_lines(bool dtr, bool rts) {
    std::lock_guard lock(impl_->mutex);
    impl_->cable.set_lines(dtr, rts, Clock::now());
}

void SimulatedRom::set_host_baud(int baud) {
    std::lock_guard lock(impl_->mutex);
    impl_->cable.set_host_baud(baud, Clock::now());
}

bool SimulatedRom::link_dropped() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cable.dropped(Clock::now());
}

std::size_t SimulatedRom::link_drops() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cable.drops(Clock::now());
}

void SimulatedRom::discard_output() {
    std::lock_guard lock(impl_->mutex);
    impl_->cable.discard_output(Clock::now());
}

bool SimulatedRom::in_download_mode() const {
    std::lock_guard lock(impl_->mutex);
    // The cable is brought up to the present first, since the mode is read from the chip directly
    // and could otherwise be out of date.
    impl_->cable.settle(Clock::now());
    return impl_->chip.in_download_mode();
}

std::vector<std::uint8_t> SimulatedRom::flash() const {
    std::lock_guard lock(impl_->mutex);
    auto bytes = impl_->chip.loader().flash().bytes();
    // Copied while the lock is still held, so the caller's bytes do not change with later writes.
    return {bytes.begin(), bytes.end()};
}

void SimulatedRom::load_flash(std::span<const std::uint8_t> image) {
    std::lock_guard lock(impl_->mutex);
    impl_->chip.loader().flash().load(image);
}

std::size_t SimulatedRom::completed_writes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->chip.loader().completed_writes();
}

std::size_t SimulatedRom::erased_bytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->chip.loader().erased_bytes();
}

std::size_t SimulatedRom::damaged_blocks() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->chip.damaged_blocks();
}

FaultTally SimulatedRom::struck() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->chip.struck();
}

void SimulatedRom::enter_download_mode() {
    std::lock_guard lock(impl_->mutex);
    impl_->cable.enter_download_mode(Clock::now());
}

}  // namespace devsim
