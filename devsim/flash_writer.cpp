/*
 * Carries one image at a time into the simulated flash. begin() erases the region and sets up the
 * state, then data() checks each block and hands it to write_plain() or write_inflated(), which
 * both end in program(). Plain blocks go to an address worked out from their sequence number,
 * while compressed ones pass through one inflater into buffer_, which flush() programs behind what
 * programmed_ counts. A failed write sets broken_, and data() then refuses blocks until another
 * begin().
 */
#include "devsim/flash_writer.h"

#include <zlib.h>

#include <algorithm>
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
    // A copy would share zlib's internal state, and both destructors would end it.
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
            // Z_BUF_ERROR only means that no progress was possible, as when the last round exactly
            // filled `out` and used up the input.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return Result::error;
            if (produced > 0 && !sink(std::span<const std::uint8_t>(out.data(), produced)))
                return Result::error;
            // Input left over in the block after the stream's end is an error, not padding.
            if (status == Z_STREAM_END)
                return stream_.avail_in == 0 ? Result::ended : Result::error;
            // Room left in `out` shows inflate has nothing more to give for now; a full `out` may
            // hide more output, so the loop goes round again.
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

// Defined here, where Inflater is complete, because the unique_ptr member has to be able to delete
// it.
FlashWriter::FlashWriter() = default;
FlashWriter::FlashWriter(Quirks quirks) : quirks_(quirks) {}
FlashWriter::~FlashWriter() = default;

std::optional<RomError> FlashWriter::begin(const Region& region, std::size_t limit, SpiFlash& flash,
                                           std::size_t& erased) {
    // Comes before the checks, so a refused BEGIN also ends the image before it and data() finds
    // no region.
    reset();
    erased = 0;
    const std::uint32_t largest = region.compressed ? flasher::rom::LARGEST_BLOCK : 0x10000;
    if (region.block_size == 0 || region.block_size > largest || region.num_blocks == 0)
        return RomError::invalid_message;
    // Summed in 64 bits: offset 0xFFFFF000 with size 0x2000 would wrap to 0x1000 in 32 and pass.
    if (std::uint64_t(region.offset) + region.size > limit)
        return RomError::failed_to_act;
    erased = flash.erase_covering(region.offset, region.size);
    region_ = region;
    limit_ = limit;
    if (region.compressed)
        inflater_ = std::make_unique<Inflater>();
    return std::nullopt;
}

// Leaves completed_ and flip_pending_ alone, so the count and an armed bit flip carry over from
// one image to the next.
void FlashWriter::reset() {
    buffer_.clear();
    region_.reset();
    inflater_.reset();
    next_seq_ = 0;
    inflated_ = 0;
    programmed_ = 0;
    broken_ = stream_ended_ = false;
}

// Only the inflater is replaced; the counters and buffer_ go on, so the next block is read as the
// start of a new zlib stream.
void FlashWriter::restart_inflater() {
    if (inflater_)
        inflater_ = std::make_unique<Inflater>();
}

std::optional<RomError> FlashWriter::data(bool compressed, std::uint32_t seq, std::span<const std::uint8_t> block,
                                          bool checksum_ok, SpiFlash& flash, std::size_t& programmed) {
    programmed = 0;
    if (!region_ || region_->compressed != compressed || broken_)
        return RomError::failed_to_act;
    // With next_seq_ at 3, block 3 is taken, block 2 only under feed_repeats, and block 4 is
    // refused.
    const bool repeat = seq < next_seq_ && quirks_.feed_repeats;
    if ((seq != next_seq_ && !repeat) || block.size() > region_->block_size)
        return RomError::invalid_message;
    // Reached by a block too many: after blocks 0 to 3 of 4, number 4 is next in sequence but lies
    // outside the image.
    if (seq >= region_->num_blocks)
        return RomError::failed_to_act;
    if (!repeat)
        ++next_seq_;
    // Returns without setting broken_, so the next block is still accepted.
    if (!checksum_ok)
        return RomError::bad_checksum;
    auto error = compressed ? write_inflated(block, flash, programmed) : write_plain(seq, block, flash, programmed);
    if (error) {
        broken_ = true;
        return error;
    }
    return std::nullopt;
}

std::optional<RomError> FlashWriter::write_plain(std::uint32_t seq, std::span<const std::uint8_t> block, SpiFlash& flash,
                                                 std::size_t& programmed) {
    // Block 3 of 0x400-byte blocks at offset 0x10000 goes to 0x10C00. The limit is checked again
    // per block because begin() checked only the region's size, which num_blocks times block_size
    // may exceed.
    std::uint64_t at = region_->offset + std::uint64_t(seq) * region_->block_size;
    if (at + block.size() > limit_)
        return RomError::failed_to_act;
    if (!program(static_cast<std::uint32_t>(at), block, flash))
        return RomError::flash_write;
    programmed = block.size();
    if (seq + 1 == region_->num_blocks)
        ++completed_;
    return std::nullopt;
}

std::optional<RomError> FlashWriter::write_inflated(std::span<const std::uint8_t> block, SpiFlash& flash,
                                                    std::size_t& programmed) {
    if (stream_ended_)
        return RomError::deflate;
    // feed() reports just an error, so the sink leaves its reason here; when it is empty, the
    // fault was in the stream itself.
    std::optional<RomError> sink_error;
    auto sink = [&](std::span<const std::uint8_t> out) {
        if (inflated_ + out.size() > region_->size) {
            sink_error = RomError::failed_to_act;
            return false;
        }
        inflated_ += out.size();
        // Splits the output at piece boundaries: with 100 bytes of room and 300 to place, 100 fill
        // the buffer, flush() empties it, and 200 begin the next piece.
        for (std::span<const std::uint8_t> rest = out; !rest.empty();) {
            const std::size_t room = quirks_.programs_each_block ? rest.size() : flasher::rom::STREAM_BUFFER - buffer_.size();
            const std::size_t take = std::min(room, rest.size());
            buffer_.insert(buffer_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
            rest = rest.subspan(take);
            if ((quirks_.programs_each_block || buffer_.size() == flasher::rom::STREAM_BUFFER) && !flush(flash, programmed)) {
                sink_error = RomError::flash_write;
                return false;
            }
        }
        return true;
    };
    const Inflater::Result result = inflater_->feed(block, sink);
    if (result == Inflater::Result::error)
        return sink_error.value_or(RomError::deflate);
    if (result == Inflater::Result::ended) {
        stream_ended_ = true;
        ++completed_;
    }
    // What is left goes in once the block the BEGIN counted as the last has come, ended or not.
    if (next_seq_ == region_->num_blocks && !flush(flash, programmed))
        return RomError::flash_write;
    return std::nullopt;
}

bool FlashWriter::flush(SpiFlash& flash, std::size_t& programmed) {
    if (buffer_.empty())
        return true;
    // Needs no limit check of its own, since write_inflated() keeps the output within the region's
    // size and begin() held the region to the limit.
    const auto at = static_cast<std::uint32_t>(region_->offset + programmed_);
    const bool ok = program(at, buffer_, flash);
    // Moves on even after a failed program; the error then makes data() set broken_, so the
    // position is not used again.
    programmed_ += buffer_.size();
    programmed += buffer_.size();
    buffer_.clear();
    return ok;
}

bool FlashWriter::program(std::uint32_t at, std::span<const std::uint8_t> bytes, SpiFlash& flash) {
    if (!flash.program(at, bytes))
        return false;
    // Done after the program and without changing the result, so the caller sees success; an empty
    // write leaves the flip armed.
    if (flip_pending_ && !bytes.empty()) {
        flip_pending_ = false;
        flash.flip_bit(at, 0);
    }
    return true;
}

}  // namespace devsim
