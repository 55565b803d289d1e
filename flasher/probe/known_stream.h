#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flasher/loader/compression.h"
#include "flasher/protocol/protocol.h"

namespace flasher {

// Content the probe writes and then reads back by MD5: bytes that look random, so that the
// compressor stores them nearly as they are and every block of the stream carries its own share of
// flash, none of them 0xFF-only, and so that no other content in the flash is mistaken for them.
struct KnownStream {
    KnownStream(std::size_t size, std::uint32_t seed, std::size_t block_size = rom::WRITE_BLOCK);

    std::vector<std::uint8_t> data;
    CompressedImage stream;

    std::uint32_t write_size() const;  // as FLASH_DEFL_BEGIN announces it: whole 1 KiB, whatever the blocks
    std::uint32_t blocks() const { return static_cast<std::uint32_t>(stream.block_count()); }
    // Where the output of block `seq` starts, and how much of the content that is.
    std::size_t output_before(std::size_t seq) const;
    // The MD5 (lowercase hex) of the content from `from` to `to`.
    std::string md5(std::size_t from, std::size_t to) const;
};

// The MD5 (lowercase hex) of `size` bytes of erased flash.
std::string erased_md5(std::size_t size);

}  // namespace flasher
