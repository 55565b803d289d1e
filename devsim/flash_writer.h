#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "devsim/spi_flash.h"
#include "flasher/protocol/protocol.h"

namespace devsim {

class Inflater;

// One image being written between a FLASH_BEGIN (or FLASH_DEFL_BEGIN) and its last DATA block:
// the region erased up front, the block sequence, and for compressed writes the one inflater
// that all blocks of the image feed in turn, and the buffer its output waits in until a whole
// piece of rom::STREAM_BUFFER bytes (or the stream's end) is there to program.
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

    // How this chip's writer departs from the published ROM's.
    struct Quirks {
        bool programs_each_block = false;  // a block's output is in the flash before its answer
        bool feed_repeats = false;         // a block with a sequence number already taken is unpacked again
    };

    FlashWriter();
    explicit FlashWriter(Quirks quirks);
    ~FlashWriter();

    // Erases the sectors the region covers; nothing may be written at or past `limit`.
    std::optional<RomError> begin(const Region& region, std::size_t limit, SpiFlash& flash, std::size_t& erased);
    // The ROM's order: the sequence number and the length are checked before anything changes,
    // then the block is counted as taken, and only then is its checksum looked at, so a damaged
    // block uses up its sequence number. Returns how many bytes this block made it program.
    std::optional<RomError> data(bool compressed, std::uint32_t seq, std::span<const std::uint8_t> block,
                                 bool checksum_ok, SpiFlash& flash, std::size_t& programmed);
    // Whether every block the BEGIN counted has come.
    bool stream_complete() const { return !region_ || next_seq_ >= region_->num_blocks; }
    void reset();
    // A compressed stream's inflater started afresh, in the middle of the stream.
    void restart_inflater();

    // The next successful program of a byte will silently corrupt one bit of it.
    void arm_bit_flip() { flip_pending_ = true; }
    std::size_t completed_images() const { return completed_; }

private:
    std::optional<RomError> write_plain(std::uint32_t seq, std::span<const std::uint8_t> block, SpiFlash& flash,
                                        std::size_t& programmed);
    std::optional<RomError> write_inflated(std::span<const std::uint8_t> block, SpiFlash& flash, std::size_t& programmed);
    bool program(std::uint32_t at, std::span<const std::uint8_t> bytes, SpiFlash& flash);
    // The stream buffer into the flash, at the piece it fills.
    bool flush(SpiFlash& flash, std::size_t& programmed);

    Quirks quirks_;
    std::vector<std::uint8_t> buffer_;  // unpacked output not yet programmed
    std::uint64_t programmed_ = 0;      // of the stream's output, in the flash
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
