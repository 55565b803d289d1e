#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devsim/faults.h"
#include "devsim/link_model.h"
#include "devsim/simulated_chip.h"

namespace devsim {

// The cable between host and board: it carries the host's bytes onto the line, its modem lines
// work the board's reset circuit, it powers the board, and it can be pulled and plugged back.
// The faults of the wire strike here, so the chip sees only what gets through.
class Cable {
public:
    using Clock = std::chrono::steady_clock;

    Cable(const Faults& faults, LinkModel& line, SimulatedChip& chip);

    // Catches up with what the passing of time alone brings: the boot pins latched after a reset,
    // the cable pulled at a chosen moment, and the cable back.
    void settle(Clock::time_point now);

    Clock::time_point receive(std::span<const std::uint8_t> bytes, Clock::time_point now);
    std::vector<std::uint8_t> take_output(std::size_t max, Clock::time_point now,
                                          std::optional<Clock::time_point>* next_ready);
    void set_lines(bool dtr, bool rts, Clock::time_point now);
    void set_host_baud(int baud, Clock::time_point now) { line_.set_host_baud(baud, now); }
    void discard_output(Clock::time_point now);
    void enter_download_mode(Clock::time_point now);
    bool dropped(Clock::time_point now);
    std::size_t drops(Clock::time_point now);

private:
    void pull(Clock::time_point at);
    void plug_back(Clock::time_point at);

    Faults faults_;
    LinkModel& line_;
    SimulatedChip& chip_;
    bool dtr_ = false;
    bool rts_ = false;
    std::optional<Clock::time_point> strap_sample_at_;
    std::size_t host_bytes_ = 0;
    bool dropped_ = false;
    std::size_t drops_ = 0;
    std::optional<Clock::time_point> drop_at_;
    std::optional<Clock::time_point> returns_at_;
};

}  // namespace devsim
