#include <algorithm>
#include <span>
#include <utility>

#include "flasher/chip/chip_facts.h"
#include "flasher/include/phrases.h"
#include "flasher/session/lost_link.h"
#include "flasher/session/session.h"

// An image written as the plan's stretches, in streams of at most a piece each, and a stream that
// broke off taken up again as the ROM allows: in the same stream where the chip still has it, in a
// new one from the last whole 32 KiB it has programmed where it does not.
namespace flasher {

namespace {

// A block left unanswered this often is sent no more in its stream.
constexpr int MOST_SENDS = 3;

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

// Where each block's output begins in its stream; one entry more, for the stream's end.
std::vector<std::size_t> output_starts(const CompressedImage& stream) {
    std::vector<std::size_t> starts{0};
    for (const std::size_t output : stream.block_output)
        starts.push_back(starts.back() + output);
    return starts;
}

std::size_t piece_start(std::size_t output) { return output / rom::STREAM_BUFFER * rom::STREAM_BUFFER; }

}  // namespace

// The whole image was compressed ahead in pieces; another plan's pieces are compressed when they
// turn out to be needed.
void Session::write_stretches(const Image& image, const WritePlan& plan, CompressionAhead* compressed, std::size_t index) {
    begin_pass(image, plan);
    const std::size_t piece = drops_streams_ ? rom::STREAM_BUFFER : settings_.write.stream_piece;
    const std::vector<Stretch> streams = in_pieces(plan.stretches, piece);
    const auto bytes_of = [&image](const Stretch& stretch) { return std::min(stretch.end, image.data.size()) - stretch.begin; };
    std::size_t total = 0;
    for (const Stretch& stretch : plan.stretches)
        total += bytes_of(stretch);
    std::vector<CompressedImage> ahead;
    if (compressed && plan.writes_everything() && compressed->piece() == piece)
        ahead = compressed->take(index);
    if (!ahead.empty() && ahead.front().block_size != block_size_)
        ahead.clear();

    const auto started = Clock::now();
    WriteStats stats;
    stats.bytes = plan.written_bytes;
    stats.pieces = static_cast<int>(plan.stretches.size());
    std::size_t before = 0;
    int tenths_reported = -1;
    std::uint32_t last_block = image.offset;
    for (const Stretch& stretch : streams) {
        const std::size_t size = bytes_of(stretch);
        if (size == 0)
            continue;
        const std::size_t nth = stretch.begin / piece;
        const bool as_ahead = nth < ahead.size() && stretch.begin == nth * piece &&
                              size == std::min(piece, image.data.size() - stretch.begin);
        const CompressedImage stream = as_ahead
                                           ? std::move(ahead[nth])
                                           : compress_image(std::span(image.data).subspan(stretch.begin, size), block_size_,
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
    pass_programmed_bytes_ = 0;
    if (std::exchange(blocks_shrunk_, false))
        budget_.set_back(in_place());
}

std::optional<BrokenStream> Session::take_broken_stream(const Image& image) {
    std::optional<BrokenStream> broken = std::exchange(broken_stream_, std::nullopt);
    if (!broken || image.offset != image_offset_ || broken->begin < image.offset)
        return std::nullopt;
    return BrokenStream{broken->begin - image.offset, broken->acked - image.offset};
}

// The image is compared again from where the stream began, with one hash for what it is known to
// have programmed up to `from`, and what differs goes in a new stream, which is never wrong, only
// slower.
void Session::new_stream_from(std::uint32_t offset, std::size_t from, const std::string& why) {
    broken_stream_ = BrokenStream{offset, offset + static_cast<std::uint32_t>(from)};
    throw Resynced(why);
}

// Blocks larger than the 1 KiB every host sends the ROM are the first suspects when one is refused
// as malformed or goes unanswered twice: the rest of the run sends 1 KiB blocks. False when the
// blocks are that small already.
bool Session::smaller_blocks_after(rom::Op op, const std::string& why) {
    if (block_size_ <= rom::WRITE_BLOCK)
        return false;
    report_.smaller_blocks(block_size_, rom::WRITE_BLOCK, op_name(op) + ": " + why);
    block_size_ = rom::WRITE_BLOCK;
    blocks_shrunk_ = true;
    full_block_answered_ = false;
    return true;
}

// The ROM's own rules decide how a stream goes on. It counts a block before it checks its checksum,
// so a block refused as damaged (0x07) is lost to its stream, and only a new stream carries on. It
// checks the sequence number before anything else, so a block whose answer went missing is simply
// sent again: taken, the first copy never arrived; refused as out of order (0x05), the chip counted
// it. Counted is not quite unpacked, since a first copy that arrived damaged was counted too, so the
// 32 KiB piece of the flash it belongs to is read back once the chip has programmed it. The chip
// programs what it unpacks in pieces of 32 KiB from the stream's start, so after a restart the flash
// holds the whole pieces before the last block it answered, and a new stream starts there.
WriteStats Session::write_stream(const Image& image, std::size_t begin, std::size_t size, const CompressedImage& stream,
                                 const ProgressFn& progress) {
    const std::uint32_t offset = image.offset + static_cast<std::uint32_t>(begin);
    const std::vector<std::size_t> starts = output_starts(stream);
    const std::size_t count = stream.block_count();
    StreamPosition at;
    const std::uint64_t written_before = pass_written_bytes_;
    const std::uint64_t programmed_before = pass_programmed_bytes_;
    const ProgressFn noting = [&](std::uint32_t address, std::size_t done) {
        pass_written_bytes_ = written_before + done;
        pass_programmed_bytes_ = programmed_before + (done >= size ? size : piece_start(done));
        if (progress)
            progress(address, done);
    };
    std::optional<std::size_t> unproven;  // output from which the flash is not yet known to hold what was sent
    int sends = 0;                        // of block at.next_block, while its answers go missing
    bool resynced = false;                // in this stream: a refusal may then mean the chip dropped it
    // Where a new stream would start: the last whole piece the chip programmed before anything unproven.
    const auto programmed_up_to = [&] {
        const std::size_t programmed = piece_start(starts[std::min(at.next_block, count)]);
        return unproven ? std::min(programmed, piece_start(*unproven)) : programmed;
    };
    const auto note_answered = [&] {
        if (stream.block_size == block_size_ && at.next_block > 0 && stream.block(0).size() == stream.block_size)
            full_block_answered_ = true;
    };
    WriteStats stats;
    for (;;) {
        try {
            if (at.unsure) {
                // The block whose answer went missing, on its own: what the chip makes of it decides
                // whether its output is proven.
                const std::size_t seq = at.next_block;
                loader().write(offset, size, stream, noting, at, seq + 1);
                if (at.counted_unseen) {
                    unproven = std::min(unproven.value_or(starts[seq]), starts[seq]);
                    report_.block_counted_before(static_cast<std::uint32_t>(seq),
                                                 offset + static_cast<std::uint32_t>(piece_start(starts[seq])));
                } else {
                    report_.block_taken_now(static_cast<std::uint32_t>(seq));
                }
                at.counted_unseen = false;
                sends = 0;
            }
            std::size_t until = count;
            std::size_t proof_end = 0;
            if (unproven) {
                // The piece is programmed by the block that fills it, or at the stream's last block.
                proof_end = std::min(piece_start(*unproven) + rom::STREAM_BUFFER, size);
                if (proof_end < size)
                    until = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), proof_end - 1) - starts.begin());
            }
            stats = loader().write(offset, size, stream, noting, at, until);
            note_answered();
            if (unproven) {
                const std::size_t from = piece_start(*unproven);
                const std::string expected = expected_md5(image, begin + from, begin + proof_end);
                const auto where = offset + static_cast<std::uint32_t>(from);
                const auto bytes = static_cast<std::uint32_t>(proof_end - from);
                if (loader().flash_md5_checked(where, bytes, expected) != expected) {
                    report_.piece_not_as_sent(where, bytes);
                    new_stream_from(offset, from, "the flash from " + hex32(where) + " did not read back as sent");
                }
                report_.piece_as_sent(where, bytes);
                unproven.reset();
            }
            if (at.next_block >= count)
                return stats;
        } catch (const RomRefused& refused) {
            // The BEGIN named the larger block size; the blocks themselves come back as StreamBroken.
            const bool malformed = refused.code() == static_cast<std::uint8_t>(rom::RomError::invalid_message);
            if (refused.op() != rom::Op::flash_defl_begin || !malformed || !smaller_blocks_after(refused.op(), refused.what()))
                throw;
            new_stream_from(offset, 0, refused.what());
        } catch (const StreamBroken& broken) {
            const bool block = broken.op != rom::Op::flash_defl_begin;
            const std::size_t seq = broken.at.next_block;
            const std::string request = op_name(broken.op) + (block ? " block " + std::to_string(seq) : "");
            const std::string why = broken.what();
            at = broken.at;
            note_answered();
            const auto give_up_unless_further = [&] {
                if (const auto stop = budget_.refuse(in_place()))
                    throw Error(ErrorKind::protocol, request + ": " + why + "; " + std::string(NO_PROGRESS_PHRASE) + ": " + *stop);
            };
            // A refusal right after getting back in step is what that recovery found, not a new one.
            if (broken.kind == StreamBroken::Kind::damaged || (broken.kind == StreamBroken::Kind::refused && !resynced))
                give_up_unless_further();
            if (broken.kind == StreamBroken::Kind::damaged) {
                report_.block_damaged(static_cast<std::uint32_t>(seq), offset + static_cast<std::uint32_t>(programmed_up_to()));
                new_stream_from(offset, programmed_up_to(), request + ": " + why);
            }
            if (broken.kind == StreamBroken::Kind::refused) {
                const bool malformed = broken.code == static_cast<std::uint8_t>(rom::RomError::invalid_message);
                if (malformed && !at.unsure && smaller_blocks_after(broken.op, why))
                    new_stream_from(offset, programmed_up_to(), request + ": " + why);
                // A refusal in a stream that nothing put in doubt is the chip's own answer.
                if (!resynced && !unproven && !at.unsure)
                    throw RomRefused(broken.op, broken.code);
                report_.stream_refused(request, why, offset + static_cast<std::uint32_t>(programmed_up_to()));
                drops_streams_ = drops_streams_ || resynced;
                new_stream_from(offset, programmed_up_to(), request + ": " + why);
            }
            const auto started = Clock::now();
            std::optional<Resync> found;
            try {
                found = resync_after(request, why, broken.op, broken.allowed);
            } catch (const Error&) {
                budget_.spend(Clock::now() - started);
                throw;
            }
            budget_.spend(Clock::now() - started);
            resynced = true;
            // An answer that came late was a slow chip, not a recovery that has to earn its keep.
            if (found->late_answer != true)
                give_up_unless_further();
            // A chip that restarted has lost its stream and what it held of it unprogrammed.
            if (found->restarted)
                new_stream_from(offset, block ? programmed_up_to() : 0, request + ": " + why);
            if (!block) {
                if (found->late_answer != true)
                    new_stream_from(offset, 0, request + ": " + why);
                report_.slow_erase(request, broken.allowed);
                at = StreamPosition{true, 0};
                continue;
            }
            if (found->late_answer == true) {
                report_.late_answer(request);
                at = StreamPosition{true, seq + 1};
                continue;
            }
            if (drops_streams_) {
                report_.stream_dropped(request, offset + static_cast<std::uint32_t>(programmed_up_to()));
                new_stream_from(offset, programmed_up_to(), request + ": " + why);
            }
            ++sends;
            // A chip that has answered a block of this size takes it: one lost now is the line's doing.
            if (sends >= 2 && !full_block_answered_ && smaller_blocks_after(broken.op, "left unanswered twice"))
                new_stream_from(offset, programmed_up_to(), request + ": " + why);
            if (sends >= MOST_SENDS)
                new_stream_from(offset, programmed_up_to(), request + ": " + why);
            report_.sending_block_again(static_cast<std::uint32_t>(seq));
            at.unsure = true;
        }
    }
}

}  // namespace flasher
