#include "data_frame_faults.h"

#include <algorithm>

#include "le_bytes.h"

namespace devsim {

namespace rom = flasher::rom;

namespace {

constexpr std::size_t BEGIN_WORDS_SIZE = 16;  // size, num_blocks, block_size, offset
constexpr std::size_t BLOCK_AT = rom::HEADER_SIZE + rom::DATA_HEADER_SIZE;

bool is_op(const std::vector<std::uint8_t>& frame, rom::Op op) {
    return frame.size() >= rom::HEADER_SIZE && frame[0] == rom::DIR_REQUEST && frame[1] == std::uint8_t(op);
}

}  // namespace

DataFrameFaults::DataFrameFaults(const Faults& faults) : faults_(faults) {}

bool DataFrameFaults::strike(std::vector<std::uint8_t>& frame) {
    if (is_op(frame, rom::Op::flash_begin) || is_op(frame, rom::Op::flash_defl_begin)) {
        // Each BEGIN opens a new stream, whose blocks are all unsent, even when it repeats the last.
        sent_seqs_.clear();
        num_blocks_ = frame.size() >= rom::HEADER_SIZE + BEGIN_WORDS_SIZE ? le::u32_at(frame, rom::HEADER_SIZE + 4) : 0;
        return false;
    }
    if (!is_op(frame, rom::Op::flash_data) && !is_op(frame, rom::Op::flash_defl_data))
        return false;
    ++data_frames_;
    const bool lose_reply = faults_.lose_reply_to_data_frame == data_frames_;
    // A frame too short to carry a block is the loader's to refuse; noise has nothing to hit.
    if (frame.size() <= BLOCK_AT)
        return lose_reply;
    const std::uint32_t seq = le::u32_at(frame, rom::HEADER_SIZE + 4);
    if (!sent_seqs_.insert(seq).second)
        return lose_reply;
    ++first_sends_;
    if (damages(seq)) {
        // Any change to one byte changes the block's XOR checksum, so the ROM refuses it.
        frame[BLOCK_AT] ^= 0x5A;
        ++damaged_;
    }
    return lose_reply;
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
