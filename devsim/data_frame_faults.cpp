#include "devsim/data_frame_faults.h"

#include <algorithm>

#include "flasher/chip/little_endian.h"

namespace devsim {

namespace le = flasher::le;
namespace rom = flasher::rom;

namespace {

constexpr std::size_t BEGIN_WORDS_SIZE = 16;  // size, num_blocks, block_size, offset
constexpr std::size_t BLOCK_AT = rom::HEADER_SIZE + rom::DATA_HEADER_SIZE;

bool is_op(const std::vector<std::uint8_t>& frame, rom::Op op) {
    return frame.size() >= rom::HEADER_SIZE && frame[0] == rom::DIR_REQUEST && frame[1] == std::uint8_t(op);
}

}  // namespace

DataFrameFaults::DataFrameFaults(const Faults& faults) : faults_(faults) {}

DataFrameFaults::Fate DataFrameFaults::strike(std::vector<std::uint8_t>& frame) {
    if (is_op(frame, rom::Op::flash_begin) || is_op(frame, rom::Op::flash_defl_begin)) {
        // A block is known by where its stream begins and its sequence number: a stream taken up again
        // from the same place sends the same blocks again, which the line damaged once already.
        const bool whole = frame.size() >= rom::HEADER_SIZE + BEGIN_WORDS_SIZE;
        num_blocks_ = whole ? le::u32_at(frame, rom::HEADER_SIZE + 4) : 0;
        stream_offset_ = whole ? le::u32_at(frame, rom::HEADER_SIZE + 12) : 0;
        return Fate::arrives;
    }
    if (!is_op(frame, rom::Op::flash_data) && !is_op(frame, rom::Op::flash_defl_data))
        return Fate::arrives;
    ++data_frames_;
    const auto every = [this](std::size_t n) { return n != 0 && data_frames_ % n == 0; };
    if (every(faults_.lose_data_request_every)) {
        ++lost_requests_;
        return Fate::request_lost;
    }
    ++arrived_frames_;
    const auto& restarts = faults_.restart_after_data_frames;
    const bool restart = std::find(restarts.begin(), restarts.end(), arrived_frames_) != restarts.end();
    restarts_ += restart ? 1 : 0;
    // A chip that restarts sends no answer at all, so none is lost on the way.
    const bool lose_reply =
        !restart && (faults_.lose_reply_to_data_frame == data_frames_ || every(faults_.lose_data_reply_every));
    lost_replies_ += lose_reply ? 1 : 0;
    const Fate fate = restart ? Fate::chip_restarts : lose_reply ? Fate::reply_lost : Fate::arrives;
    // A frame too short to carry a block is the loader's to refuse; noise has nothing to hit.
    if (frame.size() <= BLOCK_AT)
        return fate;
    const std::uint32_t seq = le::u32_at(frame, rom::HEADER_SIZE + 4);
    if (!sent_seqs_.insert({stream_offset_, seq}).second)
        return fate;
    ++first_sends_;
    if (damages(seq)) {
        // Any change to one byte changes the block's XOR checksum, so the ROM refuses it.
        frame[BLOCK_AT] ^= 0x5A;
        ++damaged_;
    }
    return fate;
}

bool DataFrameFaults::damages(std::uint32_t seq) const {
    if (faults_.noise_every_data_frame != 0 && first_sends_ % faults_.noise_every_data_frame == 0)
        return true;
    if (faults_.damage_last_block && num_blocks_ != 0 && seq == num_blocks_ - 1)
        return true;
    const auto& seqs = faults_.damage_block_seqs;
    return std::find(seqs.begin(), seqs.end(), seq) != seqs.end();
}

}  // namespace devsim
