#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace devsim {

// The serial line between host and chip in time: each byte the chip sends becomes due at a
// moment (after the chip's work, and at 10 bits a byte of the line rate when the link is
// throttled), and reaches the host intact only if the host listens at the rate it was sent at.
class LinkModel {
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkModel(bool limit_to_baud, int initial_host_baud);

    // When a host byte written at `now` has fully arrived at the chip.
    Clock::time_point host_byte_arrival(Clock::time_point now);

    void send(std::span<const std::uint8_t> bytes, Clock::time_point earliest, int baud);
    std::vector<std::uint8_t> take(std::size_t max, Clock::time_point now);
    void discard_due(Clock::time_point now);
    // Bytes still on their way are lost, as when the chip goes into reset mid-reply.
    void drop_in_flight(Clock::time_point now);
    void clear();
    std::optional<Clock::time_point> next_due() const;

    void set_host_baud(int baud, Clock::time_point now);
    int host_baud() const { return host_baud_; }

    // What a UART makes of a byte sent at another rate: deterministic junk.
    static std::uint8_t garble(std::uint8_t byte) { return static_cast<std::uint8_t>(byte * 37 + 0x5B); }

private:
    struct Pending {
        std::uint8_t byte;
        int baud;
        Clock::time_point due;
    };

    Clock::duration byte_time(int baud) const;
    int host_baud_at(Clock::time_point when) const;

    bool limit_to_baud_;
    std::deque<Pending> queue_;
    Clock::time_point chip_line_free_{};
    Clock::time_point host_line_free_{};
    int host_baud_;
    int previous_host_baud_;
    Clock::time_point host_baud_since_{};
};

}  // namespace devsim
