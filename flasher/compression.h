#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace flasher {

// An image as FLASH_DEFL_DATA sends it: one zlib stream (level 9), cut into blocks of
// `block_size`, and how many flash bytes each block turns into on the chip. The ROM inflates and
// programs a block before it answers, so that count sets the block's deadline and the progress.
struct CompressedImage {
    std::vector<std::uint8_t> stream;
    std::size_t block_size = 0;
    std::vector<std::size_t> block_output;

    std::size_t block_count() const { return block_output.size(); }
    std::span<const std::uint8_t> block(std::size_t index) const;
};

CompressedImage compress_image(std::span<const std::uint8_t> data, std::size_t block_size);

}  // namespace flasher
