#include <algorithm>
#include <span>
#include <utility>

#include "flasher/chip/chip_facts.h"
#include "flasher/include/phrases.h"
#include "flasher/session/lost_link.h"
#include "flasher/session/session.h"

// An image written as the plan's stretches, each a compressed stream of its own, and a stream that
// broke off taken up again where the chip has it, once the link is in step.
namespace flasher {

namespace {

// A chip that drops its stream when it is asked after a lost answer gets streams of at most this,
// one compare region: a new stream erases again what its broken one had erased and not written,
// and this keeps that to a region at most.
constexpr std::size_t DROPPED_STREAM_PIECE = 64 * 1024;

std::vector<Stretch> in_pieces(const std::vector<Stretch>& stretches, std::size_t piece) {
    std::vector<Stretch> pieces;
    for (const Stretch& stretch : stretches)
        for (std::size_t begin = stretch.begin; begin < stretch.end;) {
            const std::size_t end = std::min(stretch.end, (begin / piece + 1) * piece);
            pieces.push_back({begin, end});
            begin = end;
        }
    return pieces;
}

}  // namespace

// Each stretch is a stream of its own, so the chip erases only that stretch. The whole image was
// compressed ahead; a part of it is compressed when it turns out to be needed.
void Session::write_stretches(const Image& image, const WritePlan& plan, CompressionAhead* compressed, std::size_t index) {
    begin_pass(image, plan);
    const std::vector<Stretch> streams = streams_dropped_ ? in_pieces(plan.stretches, DROPPED_STREAM_PIECE) : plan.stretches;
    const auto bytes_of = [&image](const Stretch& stretch) { return std::min(stretch.end, image.data.size()) - stretch.begin; };
    std::size_t total = 0;
    for (const Stretch& stretch : plan.stretches)
        total += bytes_of(stretch);

    const auto started = Clock::now();
    WriteStats stats;
    stats.bytes = plan.written_bytes;
    stats.pieces = static_cast<int>(plan.stretches.size());
    std::size_t before = 0;
    int tenths_reported = -1;
    std::uint32_t last_block = image.offset;
    for (const Stretch& stretch : streams) {
        const std::size_t size = bytes_of(stretch);
        const CompressedImage stream = size == image.data.size() && compressed
                                           ? compressed->take(index)
                                           : compress_image(std::span(image.data).subspan(stretch.begin, size), job_.block_size,
                                                            settings_.write.compressor);
        const auto progress = [&](std::uint32_t address, std::size_t done) {
            last_block = address;
            const int percent = static_cast<int>((before + done) * 100 / total);
            if (done < size && percent / 10 > tenths_reported) {
                tenths_reported = percent / 10;
                report_.progress(address, percent);
            }
        };
        stats.compressed += write_stream(image, stretch.begin, size, stream, progress).compressed;
        before += size;
    }
    report_.progress(last_block, 100);
    stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    report_.written(image.offset + static_cast<std::uint32_t>(plan.stretches.front().begin), stats);
}

void Session::begin_pass(const Image& image, const WritePlan& plan) {
    image_offset_ = image.offset;
    image_kept_bytes_ = plan.kept_bytes();
    pass_written_bytes_ = 0;
}

std::optional<BrokenStream> Session::take_broken_stream(const Image& image) {
    std::optional<BrokenStream> broken = std::exchange(broken_stream_, std::nullopt);
    if (!broken || image.offset != image_offset_ || broken->begin < image.offset)
        return std::nullopt;
    return BrokenStream{broken->begin - image.offset, broken->acked - image.offset};
}

// What became of block `seq` of a stream that began `begin` bytes into the image, by whether its
// bytes are in the flash. The ROM programs what a block inflates to before it answers, and a chip
// that answers first programs it once it has carried out the next request, which getting back in
// step has sent: so its bytes there show that it was taken, and bytes that are not there, that it
// never arrived. A block that inflates to nothing, or to erased flash only, shows neither.
Session::BlockFate Session::block_fate(const Image& image, std::size_t begin, const CompressedImage& stream, std::size_t seq) {
    std::size_t from = begin;
    for (std::size_t i = 0; i < seq; ++i)
        from += stream.block_output[i];
    const std::size_t to = from + stream.block_output[seq];
    const std::size_t data_to = std::min(to, image.data.size());
    const bool only_erased = from >= data_to || std::all_of(image.data.begin() + static_cast<std::ptrdiff_t>(from),
                                                            image.data.begin() + static_cast<std::ptrdiff_t>(data_to),
                                                            [](std::uint8_t b) { return b == 0xFF; });
    if (only_erased)
        return BlockFate::unknown;
    const std::string expected = expected_md5(image, from, to);
    return loader().flash_md5_checked(image.offset + static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from),
                                     expected) == expected
               ? BlockFate::taken
               : BlockFate::missing;
}

// A stream whose BEGIN or block went without a clear answer is never sent on blindly. Once the link
// is in step again, it carries on where it was if the answer turned up late or the block's bytes are
// in the flash, and sends the block again if they are not: the chip never got it, so its stream
// still waits for it. A chip that took the block all the same (it would have to program it later
// than the next request) refuses it as out of order, or, if it feeds it again, writes what the
// image's read-back finds and writes again; and a chip that dropped the stream meanwhile refuses
// whatever comes next. Either refusal, or a second break at the same block, and the image is
// compared again and what differs goes in a new stream, which is never wrong, only slower.
WriteStats Session::write_stream(const Image& image, std::size_t begin, std::size_t size, const CompressedImage& stream,
                                 const ProgressFn& progress) {
    const std::uint32_t offset = image.offset + static_cast<std::uint32_t>(begin);
    StreamPosition from;
    std::size_t acked = 0;
    const std::uint64_t written_before = pass_written_bytes_;
    const ProgressFn noting = [&](std::uint32_t address, std::size_t done) {
        acked = done;
        pass_written_bytes_ = written_before + done;
        if (progress)
            progress(address, done);
    };
    std::optional<std::size_t> sent_again;  // the block last sent again in this stream
    for (;;) {
        try {
            return loader().write(offset, size, stream, noting, from);
        } catch (const StreamBroken& broken) {
            const bool block = broken.op != rom::Op::flash_defl_begin;
            const std::size_t seq = broken.at.next_block;
            const std::string request = op_name(broken.op) + (block ? " block " + std::to_string(seq) : "");
            const std::string why = broken.what();
            if (const auto stop = budget_.refuse(in_place()))
                throw Error(ErrorKind::protocol, request + ": " + why + "; " + std::string(NO_PROGRESS_PHRASE) + ": " + *stop);
            if (broken.refused) {
                // The chip answered, so the line is in step; what it refused is the stream, which it
                // dropped while it was asked after the lost answer. It will again: from now on its
                // streams are short, and one that breaks is not taken up again.
                const std::uint32_t from_address = (offset + static_cast<std::uint32_t>(acked)) / chip::SECTOR_SIZE * chip::SECTOR_SIZE;
                report_.stream_dropped(request, why, from_address);
                streams_dropped_ = true;
                broken_stream_ = BrokenStream{offset, offset + acked};
                throw Resynced(request + ": " + why);
            }
            const auto started = Clock::now();
            const auto spend = [&] { budget_.spend(Clock::now() - started); };
            std::optional<StreamPosition> resume;
            try {
                const Resync found = resync_after(request, why, broken.op, broken.allowed);
                // A chip that restarted has forgotten the stream, and one that drops its stream when
                // asked after a lost answer has too, once blocks of it went: only a new one goes on.
                if (found.restarted || (streams_dropped_ && block)) {
                } else if (found.late_answer == true) {
                    if (block)
                        report_.late_answer(request);
                    else
                        report_.slow_erase(request, broken.allowed);
                    resume = StreamPosition{true, block ? seq + 1 : 0};
                } else if (block && !found.late_answer) {
                    const BlockFate fate = block_fate(image, begin, stream, seq);
                    if (fate == BlockFate::taken) {
                        report_.block_in_place(seq);
                        resume = StreamPosition{true, seq + 1};
                    } else if (fate == BlockFate::missing && sent_again != seq && !broken.refused) {
                        report_.block_missing(seq);
                        sent_again = seq;
                        resume = StreamPosition{true, seq};
                    }
                }
            } catch (const Error&) {
                spend();
                throw;
            }
            spend();
            if (!resume) {
                broken_stream_ = BrokenStream{offset, offset + (broken.at.begun ? acked : 0)};
                throw Resynced(request + ": " + why);
            }
            from = *resume;
        }
    }
}

}  // namespace flasher
