#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "devsim/spi_flash.h"
#include "flasher/protocol/protocol.h"

namespace devsim {

class Inflater;

// One image being written between a FLASH_BEGIN (or FLASH_DEFL_BEGIN) and its last DATA block:
// the region erased up front, the block sequence, and for compressed writes the one inflater
// that all blocks of the image feed in turn.
class FlashWriter {
public:
    struct Region {
        std::uint32_t size;  // bytes to erase; for compressed writes also the most that may be inflated
        std::uint32_t num_blocks;
        std::uint32_t block_size;
        std::uint32_t offset;
        bool compressed;
    };
    using RomError = flasher::rom::RomError;

    // How this chip's writer departs from the ROM the flasher expects.
    struct Quirks {
        bool defer_programming = false;  // a block's output waits in `take_deferred` instead of the flash
        bool feed_repeats = false;       // a block with a sequence number already taken is unpacked again
    };

    FlashWriter();
    explicit FlashWriter(Quirks quirks);
    ~FlashWriter();

    // Erases the sectors the region covers; nothing may be written at or past `limit`.
    std::optional<RomError> begin(const Region& region, std::size_t limit, SpiFlash& flash, std::size_t& erased);
    std::optional<RomError> data(bool compressed, std::uint32_t seq, std::span<const std::uint8_t> block,
                                 SpiFlash& flash);
    void reset();
    // A compressed stream's inflater started afresh, in the middle of the stream.
    void restart_inflater();

    // What the blocks since the last call unpacked to, not yet in the flash (with defer_programming).
    struct Deferred {
        std::uint32_t at;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Deferred> take_deferred() { return std::exchange(deferred_, {}); }

    // The next successful program of a byte will silently corrupt one bit of it.
    void arm_bit_flip() { flip_pending_ = true; }
    std::size_t completed_images() const { return completed_; }

private:
    std::optional<RomError> write_plain(std::uint32_t seq, std::span<const std::uint8_t> block, SpiFlash& flash);
    std::optional<RomError> write_inflated(std::uint32_t seq, std::span<const std::uint8_t> block, SpiFlash& flash);
    bool program(std::uint32_t at, std::span<const std::uint8_t> bytes, SpiFlash& flash);

    Quirks quirks_;
    std::vector<Deferred> deferred_;
    std::optional<Region> region_;
    std::size_t limit_ = 0;
    std::uint32_t next_seq_ = 0;
    std::uint64_t inflated_ = 0;
    bool broken_ = false;
    bool stream_ended_ = false;
    bool flip_pending_ = false;
    std::size_t completed_ = 0;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace devsim
