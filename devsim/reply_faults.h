#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "devsim/faults.h"

namespace devsim {

// The faults that strike the chip's answers on their way to the host, one reply packet at a time:
// a bit flipped on the line, and the device's own log text, holding a 0xC0, just before it.
class ReplyFaults {
public:
    explicit ReplyFaults(const Faults& faults);

    // The bytes that go onto the line for one reply packet (before SLIP).
    std::vector<std::uint8_t> on_the_line(const std::vector<std::uint8_t>& packet);

    std::size_t flipped() const { return flipped_; }
    std::size_t chatters() const { return chatters_; }

private:
    std::size_t every_flip_;
    std::size_t every_chatter_;
    std::mt19937 bits_;
    std::size_t replies_ = 0;
    std::size_t flipped_ = 0;
    std::size_t chatters_ = 0;
};

}  // namespace devsim
