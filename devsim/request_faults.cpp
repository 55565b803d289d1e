/*
 * Damages decoded requests in place. strike counts both kinds of BEGIN together from 1 and applies
 * each configured damage whose nth equals that count, while GET_SECURITY_INFO is spoiled as long
 * as refusals are left.
 */
#include "devsim/request_faults.h"

#include "flasher/protocol/protocol.h"

namespace devsim {

namespace rom = flasher::rom;

namespace {

constexpr std::size_t BEGIN_SIZE_AT = rom::HEADER_SIZE + 0;
constexpr std::size_t BEGIN_OFFSET_AT = rom::HEADER_SIZE + 12;
constexpr std::size_t LENGTH_AT = 2;

bool is_op(const std::vector<std::uint8_t>& frame, rom::Op op) {
    return frame.size() >= rom::HEADER_SIZE && frame[0] == rom::DIR_REQUEST && frame[1] == std::uint8_t(op);
}

void flip(std::vector<std::uint8_t>& frame, std::size_t word_at, std::uint32_t mask) {
    if (word_at + 4 > frame.size())
        return;
    // The word is little-endian, so mask 0x00000100 flips bit 0 of its second byte.
    for (std::size_t byte = 0; byte < 4; ++byte)
        frame[word_at + byte] ^= static_cast<std::uint8_t>(mask >> (8 * byte));
}

}  // namespace

RequestFaults::RequestFaults(const Faults& faults)
    : begin_damages_(faults.damage_begins), security_refusals_left_(faults.security_info_refusals) {}

void RequestFaults::strike(std::vector<std::uint8_t>& frame) {
    if (is_op(frame, rom::Op::flash_begin) || is_op(frame, rom::Op::flash_defl_begin)) {
        ++begins_;
        for (const BeginDamage& damage : begin_damages_) {
            if (damage.nth == begins_)
                flip(frame, damage.word == BeginDamage::Word::offset ? BEGIN_OFFSET_AT : BEGIN_SIZE_AT, damage.mask);
        }
        return;
    }
    if (is_op(frame, rom::Op::get_security_info) && security_refusals_left_ > 0) {
        // ALWAYS is a marker and not a count, so it is not used up.
        if (security_refusals_left_ != ALWAYS)
            --security_refusals_left_;
        // A correct length now disagrees with the data size, which RomLoader::handle refuses: an
        // empty request claims 1 byte.
        frame[LENGTH_AT] ^= 0x01;
    }
}

}  // namespace devsim
