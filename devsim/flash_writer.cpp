#include "devsim/flash_writer.h"

#include <zlib.h>

#include <array>

namespace devsim {

using flasher::rom::RomError;

// zlib's incremental inflate over the whole compressed image, fed one DATA block at a time.
class Inflater {
public:
    Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater() {
        if (ok_)
            inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    enum class Result { more, ended, error };

    // Calls `sink` with each piece of output; a sink returning false stops with an error.
    template <typename Sink>
    Result feed(std::span<const std::uint8_t> input, Sink&& sink) {
        if (!ok_)
            return Result::error;
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        std::array<std::uint8_t, 16 * 1024> out;
        for (;;) {
            stream_.next_out = out.data();
            stream_.avail_out = static_cast<uInt>(out.size());
            int status = inflate(&stream_, Z_NO_FLUSH);
            std::size_t produced = out.size() - stream_.avail_out;
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return Result::error;
            if (produced > 0 && !sink(std::span<const std::uint8_t>(out.data(), produced)))
                return Result::error;
            if (status == Z_STREAM_END)
                return stream_.avail_in == 0 ? Result::ended : Result::error;
            if (stream_.avail_in == 0 && stream_.avail_out != 0)
                return Result::more;
            if (status == Z_BUF_ERROR && produced == 0)
                return Result::more;
        }
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

FlashWriter::FlashWriter() = default;
FlashWriter::FlashWriter(Quirks quirks) : quirks_(quirks) {}
FlashWriter::~FlashWriter() = default;

std::optional<RomError> FlashWriter::begin(const Region& region, std::size_t limit, SpiFlash& flash,
                                           std::size_t& erased) {
    reset();
    erased = 0;
    if (region.block_size == 0 || region.block_size > 0x10000 || region.num_blocks == 0)
        return RomError::invalid_message;
    if (std::uint64_t(region.offset) + region.size > limit)
        return RomError::failed_to_act;
    erased = flash.erase_covering(region.offset, region.size);
    region_ = region;
    limit_ = limit;
    if (region.compressed)
        inflater_ = std::make_unique<Inflater>();
    return std::nullopt;
}

void FlashWriter::reset() {
    deferred_.clear();
    region_.reset();
    inflater_.reset();
    next_seq_ = 0;
    inflated_ = 0;
    broken_ = stream_ended_ = false;
}

void FlashWriter::restart_inflater() {
    if (inflater_)
        inflater_ = std::make_unique<Inflater>();
}

std::optional<RomError> FlashWriter::data(bool compressed, std::uint32_t seq, std::span<const std::uint8_t> block,
                                          SpiFlash& flash) {
    if (!region_ || region_->compressed != compressed || broken_)
        return RomError::failed_to_act;
    const bool repeat = seq < next_seq_ && quirks_.feed_repeats;
    if ((seq != next_seq_ && !repeat) || block.size() > region_->block_size)
        return RomError::invalid_message;
    if (seq >= region_->num_blocks)
        return RomError::failed_to_act;
    auto error = compressed ? write_inflated(seq, block, flash) : write_plain(seq, block, flash);
    if (error) {
        // A block the flash or the inflater has half taken cannot be sent again; a checksum
        // failure never gets this far, so a retry of that stays possible.
        broken_ = true;
        return error;
    }
    if (!repeat)
        ++next_seq_;
    return std::nullopt;
}

std::optional<RomError> FlashWriter::write_plain(std::uint32_t seq, std::span<const std::uint8_t> block,
                                                 SpiFlash& flash) {
    std::uint64_t at = region_->offset + std::uint64_t(seq) * region_->block_size;
    if (at + block.size() > limit_)
        return RomError::failed_to_act;
    if (!program(static_cast<std::uint32_t>(at), block, flash))
        return RomError::flash_write;
    if (seq + 1 == region_->num_blocks)
        ++completed_;
    return std::nullopt;
}

std::optional<RomError> FlashWriter::write_inflated(std::uint32_t, std::span<const std::uint8_t> block,
                                                    SpiFlash& flash) {
    if (stream_ended_)
        return RomError::deflate;
    std::optional<RomError> sink_error;
    auto sink = [&](std::span<const std::uint8_t> out) {
        if (inflated_ + out.size() > region_->size) {
            sink_error = RomError::failed_to_act;
            return false;
        }
        if (!program(static_cast<std::uint32_t>(region_->offset + inflated_), out, flash)) {
            sink_error = RomError::flash_write;
            return false;
        }
        inflated_ += out.size();
        return true;
    };
    switch (inflater_->feed(block, sink)) {
    case Inflater::Result::error:
        return sink_error.value_or(RomError::deflate);
    case Inflater::Result::ended:
        stream_ended_ = true;
        ++completed_;
        return std::nullopt;
    case Inflater::Result::more:
        return std::nullopt;
    }
    return RomError::deflate;
}

bool FlashWriter::program(std::uint32_t at, std::span<const std::uint8_t> bytes, SpiFlash& flash) {
    if (quirks_.defer_programming) {
        deferred_.push_back({at, {bytes.begin(), bytes.end()}});
        return true;
    }
    if (!flash.program(at, bytes))
        return false;
    if (flip_pending_ && !bytes.empty()) {
        flip_pending_ = false;
        flash.flip_bit(at, 0);
    }
    return true;
}

}  // namespace devsim
