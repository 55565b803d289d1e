#include "request_faults.h"

#include "protocol.h"

namespace devsim {

namespace rom = flasher::rom;

namespace {

constexpr std::size_t BEGIN_SIZE_AT = rom::HEADER_SIZE + 0;
constexpr std::size_t BEGIN_OFFSET_AT = rom::HEADER_SIZE + 12;
constexpr std::size_t LENGTH_AT = 2;

bool is_op(const std::vector<std::uint8_t>& frame, rom::Op op) {
    return frame.size() >= rom::HEADER_SIZE && frame[0] == rom::DIR_REQUEST && frame[1] == std::uint8_t(op);
}

void flip(std::vector<std::uint8_t>& frame, std::size_t word_at, int bit) {
    if (bit >= 0 && bit < 32 && word_at + 4 <= frame.size())
        frame[word_at + static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

}  // namespace

RequestFaults::RequestFaults(const Faults& faults)
    : begin_damage_(faults.damage_begin), security_refusals_left_(faults.security_info_refusals) {}

void RequestFaults::strike(std::vector<std::uint8_t>& frame) {
    if (is_op(frame, rom::Op::flash_begin) || is_op(frame, rom::Op::flash_defl_begin)) {
        ++begins_;
        if (begin_damage_ && begin_damage_->nth == begins_)
            flip(frame, begin_damage_->word == BeginDamage::Word::offset ? BEGIN_OFFSET_AT : BEGIN_SIZE_AT, begin_damage_->bit);
        return;
    }
    if (is_op(frame, rom::Op::get_security_info) && security_refusals_left_ > 0) {
        if (security_refusals_left_ != ALWAYS)
            --security_refusals_left_;
        frame[LENGTH_AT] ^= 0x01;
    }
}

}  // namespace devsim
