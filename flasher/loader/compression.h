#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <span>
#include <thread>
#include <vector>

namespace flasher {

// Both write a zlib stream (RFC 1950), which is what the ROM inflates. libdeflate at its level 12
// searches harder than zlib's level 9 and makes the stream a few per cent smaller on machine
// code, at a compression speed still far above the link's; zlib stays for reading streams back.
enum class Compressor { zlib_9, libdeflate_12 };

// A stretch of an image as FLASH_DEFL_DATA sends it: one zlib stream, cut into blocks of
// `block_size`, and how many flash bytes each block turns into on the chip, which sets the block's
// deadline, the progress and where each 32 KiB the ROM programs at a time is complete.
struct CompressedImage {
    std::vector<std::uint8_t> stream;
    std::size_t block_size = 0;
    std::vector<std::size_t> block_output;

    std::size_t block_count() const { return block_output.size(); }
    std::span<const std::uint8_t> block(std::size_t index) const;
};

CompressedImage compress_image(std::span<const std::uint8_t> data, std::size_t block_size,
                               Compressor compressor = Compressor::libdeflate_12);

// The pieces of `piece` bytes an image is written in, each a stream of its own, in order; the
// last may be shorter.
std::vector<CompressedImage> compress_pieces(std::span<const std::uint8_t> data, std::size_t piece, std::size_t block_size,
                                             Compressor compressor = Compressor::libdeflate_12);

// Compresses a run's images one after another on a thread of its own, from before the port is
// opened, so that each is ready by the time the chip has taken the one before: compressing a few
// megabytes hard is a noticeable share of an update on a slow PC. The images must outlive this object.
class CompressionAhead {
public:
    CompressionAhead(std::vector<std::span<const std::uint8_t>> images, std::size_t piece, std::size_t block_size,
                     Compressor compressor);
    // Stops after the image in hand; images nobody took are dropped.
    ~CompressionAhead();
    CompressionAhead(const CompressionAhead&) = delete;
    CompressionAhead& operator=(const CompressionAhead&) = delete;

    // Waits for image `index`'s pieces and hands them over, or rethrows why it could not be
    // compressed. Each index is taken once.
    std::vector<CompressedImage> take(std::size_t index);
    std::size_t piece() const { return piece_; }

private:
    std::size_t piece_;
    std::vector<std::promise<std::vector<CompressedImage>>> promises_;
    std::vector<std::future<std::vector<CompressedImage>>> results_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace flasher
