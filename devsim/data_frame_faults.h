#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "devsim/faults.h"

namespace devsim {

// The faults that strike the host's data blocks one frame at a time: noise that damages a block
// the first time it is sent (so a host that sends it again gets through), a data frame lost on its
// way to the chip, the reply to one lost on its way back, and the chip browning out behind one.
// Sees every decoded request before the loader does, in order.
class DataFrameFaults {
public:
    // chip_restarts: carried out, then the chip restarts before it answers.
    enum class Fate { arrives, reply_lost, request_lost, chip_restarts };

    explicit DataFrameFaults(const Faults& faults);

    // May alter one byte of the block `frame` carries, or lose the frame or the reply to it.
    Fate strike(std::vector<std::uint8_t>& frame);

    std::size_t damaged_blocks() const { return damaged_; }
    std::size_t lost_replies() const { return lost_replies_; }
    std::size_t lost_requests() const { return lost_requests_; }
    std::size_t restarts() const { return restarts_; }

private:
    bool damages(std::uint32_t seq) const;

    Faults faults_;
    std::uint32_t num_blocks_ = 0;     // of the stream the last BEGIN opened
    std::uint32_t stream_offset_ = 0;  // where that stream begins
    // Blocks sent at least once, by where their stream begins and their sequence number.
    std::set<std::pair<std::uint32_t, std::uint32_t>> sent_seqs_;
    std::size_t first_sends_ = 0;
    std::size_t data_frames_ = 0;
    std::size_t arrived_frames_ = 0;  // data frames that reached the chip
    std::size_t damaged_ = 0;
    std::size_t lost_replies_ = 0;
    std::size_t lost_requests_ = 0;
    std::size_t restarts_ = 0;
};

}  // namespace devsim
