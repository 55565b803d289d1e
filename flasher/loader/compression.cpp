/*
 * Compresses flash images into zlib streams cut into fixed-size blocks, and works out how many
 * bytes each block unpacks to. An image is split into pieces, each piece becomes a stream of its
 * own, and that stream is inflated again to measure its blocks, which also shows that zlib can
 * read it. CompressionAhead runs this on one worker thread and passes each image's result, or its
 * exception, through a promise to the caller of take.
 */
#include "flasher/loader/compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "flasher/include/flasher.h"

namespace flasher {
namespace {

// Replays the stream block by block through an inflater to learn each block's share of the output.
std::vector<std::size_t> output_per_block(const std::vector<std::uint8_t>& stream, std::size_t block_size) {
    // The zeroed fields tell zlib to use its own allocator and that no input is waiting.
    z_stream inflater{};
    if (inflateInit(&inflater) != Z_OK)
        throw Error(ErrorKind::file, "zlib could not start");
    std::vector<std::size_t> sizes;
    std::array<Bytef, 64 * 1024> out;
    int status = Z_OK;
    // One inflater runs through all the blocks, since a block may end in the middle of a symbol
    // and later ones refer back to earlier output. block_size must not be 0, or at would never
    // advance.
    for (std::size_t at = 0; at < stream.size(); at += block_size) {
        const std::size_t length = std::min(block_size, stream.size() - at);
        inflater.next_in = const_cast<Bytef*>(stream.data() + at);
        inflater.avail_in = static_cast<uInt>(length);
        std::size_t produced = 0;
        // Goes round again while the buffer came back full or input is left: a block that unpacks
        // to 100000 bytes takes 65536, then 34464.
        do {
            inflater.next_out = out.data();
            inflater.avail_out = static_cast<uInt>(out.size());
            status = inflate(&inflater, Z_NO_FLUSH);
            produced += out.size() - inflater.avail_out;
        } while ((status == Z_OK && (inflater.avail_out == 0 || inflater.avail_in > 0)));
        // Z_BUF_ERROR only means no progress was possible, as when the output filled the buffer
        // exactly and the extra round finds nothing more.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            inflateEnd(&inflater);
            throw Error(ErrorKind::file, "zlib produced a stream it cannot read back");
        }
        sizes.push_back(produced);
    }
    inflateEnd(&inflater);
    return sizes;
}

std::vector<std::uint8_t> zlib_9(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> stream;
    // length goes in as the room available and comes back as the bytes used, hence the second
    // resize.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    stream.resize(length);
    if (compress2(stream.data(), &length, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw Error(ErrorKind::file, "zlib could not compress the image");
    stream.resize(length);
    return stream;
}

std::vector<std::uint8_t> deflate_hard(std::span<const std::uint8_t> data) {
    constexpr int LEVEL = 12;
    // The deleter frees the compressor on the throwing paths too.
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(LEVEL), &libdeflate_free_compressor);
    if (!compressor)
        throw Error(ErrorKind::file, "there is not enough memory to compress the image");
    std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
    const std::size_t length = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), stream.data(), stream.size());
    if (length == 0)
        throw Error(ErrorKind::file, "libdeflate could not compress the image");
    stream.resize(length);
    return stream;
}

}  // namespace

std::span<const std::uint8_t> CompressedImage::block(std::size_t index) const {
    // index must be below block_count(). A stream of 13000 bytes in blocks of 6144 gives 6144,
    // 6144 and 712. The span points into stream and lives no longer than it.
    const std::size_t at = index * block_size;
    return std::span(stream).subspan(at, std::min(block_size, stream.size() - at));
}

CompressedImage compress_image(std::span<const std::uint8_t> data, std::size_t block_size, Compressor compressor) {
    CompressedImage image;
    if (compressor == Compressor::libdeflate_12)
        image.stream = deflate_hard(data);
    else
        image.stream = zlib_9(data);
    image.block_size = block_size;
    image.block_output = output_per_block(image.stream, block_size);
    return image;
}

std::vector<CompressedImage> compress_pieces(std::span<const std::uint8_t> data, std::size_t piece, std::size_t block_size,
                                             Compressor compressor) {
    std::vector<CompressedImage> pieces;
    // 150000 bytes in pieces of 65536 give 65536, 65536 and 18928; empty data gives no pieces.
    // piece must not be 0.
    for (std::size_t at = 0; at < data.size(); at += piece)
        pieces.push_back(compress_image(data.subspan(at, std::min(piece, data.size() - at)), block_size, compressor));
    return pieces;
}

CompressionAhead::CompressionAhead(std::vector<std::span<const std::uint8_t>> images, std::size_t piece, std::size_t block_size,
                                   Compressor compressor)
    : piece_(piece), promises_(images.size()) {
    // The futures are taken before the thread starts, so take can wait on an image not yet begun.
    for (auto& promise : promises_)
        results_.push_back(promise.get_future());
    worker_ = std::thread([this, images = std::move(images), piece, block_size, compressor] {
        for (std::size_t i = 0; i < images.size() && !stop_; ++i) {
            try {
                promises_[i].set_value(compress_pieces(images[i], piece, block_size, compressor));
            } catch (...) {
                // An exception leaving the thread would end the program; stored here, it reaches
                // take, and the worker goes on to the next image.
                promises_[i].set_exception(std::current_exception());
            }
        }
    });
}

CompressionAhead::~CompressionAhead() {
    // Set before the join, or the join would wait for all the remaining images. Destroying a
    // thread that was not joined would terminate the program.
    stop_ = true;
    worker_.join();
}

// get() moves the result out and leaves the future empty, while at() throws for an index past the
// last image.
std::vector<CompressedImage> CompressionAhead::take(std::size_t index) { return results_.at(index).get(); }

}  // namespace flasher
