#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "protocol.h"
#include "spi_flash.h"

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

    FlashWriter();
    ~FlashWriter();

    // Erases the sectors the region covers; nothing may be written at or past `limit`.
    std::optional<RomError> begin(const Region& region, std::size_t limit, SpiFlash& flash, std::size_t& erased);
    std::optional<RomError> data(bool compressed, std::uint32_t seq, std::span<const std::uint8_t> block,
                                 SpiFlash& flash);
    void reset();

    // The next successful program of a byte will silently corrupt one bit of it.
    void arm_bit_flip() { flip_pending_ = true; }
    std::size_t completed_images() const { return completed_; }

private:
    std::optional<RomError> write_plain(std::uint32_t seq, std::span<const std::uint8_t> block, SpiFlash& flash);
    std::optional<RomError> write_inflated(std::uint32_t seq, std::span<const std::uint8_t> block, SpiFlash& flash);
    bool program(std::uint32_t at, std::span<const std::uint8_t> bytes, SpiFlash& flash);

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
