/*
 * A transport with no device behind it: control-line calls report success, writes vanish, and read
 * moves one cursor over a span fixed at construction.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "flasher/transport/transport.h"

// Hands out the fuzz input in pieces, then stays silent as a quiet line does.
class ReplayTransport final : public flasher::Transport {
public:
    // The span is borrowed, so the input must outlive this object. A piece of 0 would make every
    // read return 0.
    ReplayTransport(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

    void open(const std::string&, int) override {}
    void close() override {}
    void set_baud(int) override {}
    bool set_dtr(bool) override { return true; }
    bool set_rts(bool) override { return true; }
    bool set_dtr_rts(bool, bool) override { return true; }
    void write(std::span<const std::uint8_t>, flasher::Deadline) override {}
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline) override {
        // With a piece of 5, 12 bytes arrive as 5, 5 and 2 given enough buffer; after that n is 0,
        // returned without waiting for the deadline.
        const std::size_t n = std::min({piece_, buffer.size(), bytes_.size() - at_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
        at_ += n;
        return n;
    }
    // Leaves at_ alone, so a discard loses no input.
    void discard_input() override {}

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};
