/*
 * Changes answers in place, as the list of configured flips asks. For each flip, strike checks
 * that the request is of the flip's kind and that the answer carries a value, then counts it, and
 * alters one bit or hex digit when the flip's own count reaches nth. The counts last as long as
 * the object, so answers must be passed in the order they are given.
 */
#include "devsim/answer_faults.h"

#include "flasher/chip/little_endian.h"
#include "flasher/protocol/protocol.h"

namespace devsim {

namespace le = flasher::le;
namespace rom = flasher::rom;

namespace {

// READ_REG's value sits in the header, in front of the payload, which is why payload_size gives 0
// for it.
constexpr std::size_t VALUE_AT = 4;
constexpr std::size_t SECURITY_INFO_SIZE = 20;
constexpr std::size_t MD5_HEX_SIZE = 32;

std::size_t payload_size(AnswerFlip::Answer answer) {
    switch (answer) {
    case AnswerFlip::Answer::security_info: return SECURITY_INFO_SIZE;
    case AnswerFlip::Answer::flash_md5: return MD5_HEX_SIZE;
    case AnswerFlip::Answer::read_reg: break;
    }
    return 0;
}

// Another hex digit, one bit away in the digit's value.
std::uint8_t other_hex_digit(std::uint8_t digit) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    // Digits must be lower case. 'a' is 10 and 10 ^ 1 is 11, so it becomes 'b'; '9' becomes '8'.
    const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
    return static_cast<std::uint8_t>(DIGITS[(value ^ 1) & 0xF]);
}

bool answers(std::span<const std::uint8_t> request, const AnswerFlip& flip) {
    if (request.size() < rom::HEADER_SIZE || request[0] != rom::DIR_REQUEST)
        return false;
    if (flip.answer == AnswerFlip::Answer::security_info)
        return request[1] == std::uint8_t(rom::Op::get_security_info);
    if (flip.answer == AnswerFlip::Answer::flash_md5)
        return request[1] == std::uint8_t(rom::Op::spi_flash_md5);
    if (request[1] != std::uint8_t(rom::Op::read_reg))
        return false;
    return !flip.address || (request.size() >= rom::HEADER_SIZE + 4 && le::u32_at(request, rom::HEADER_SIZE) == *flip.address);
}

// A refusal carries no value, and a shorter answer than the ROM's has nothing where the bit would be.
bool carries_value(const std::vector<std::uint8_t>& packet, const AnswerFlip& flip) {
    return packet.size() == rom::HEADER_SIZE + payload_size(flip.answer) + rom::STATUS_SIZE && packet[packet.size() - rom::STATUS_SIZE] == 0;
}

}  // namespace

AnswerFaults::AnswerFaults(const Faults& faults) : flips_(faults.flip_answers), counted_(flips_.size(), 0) {}

void AnswerFaults::strike(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& packet) {
    bool struck = false;
    for (std::size_t i = 0; i < flips_.size(); ++i) {
        const AnswerFlip& flip = flips_[i];
        // The count goes up last, so unrelated or refused answers leave it alone. It moves on past
        // nth, so a flip gets one chance, which an out-of-range bit uses up for nothing.
        if (!answers(request, flip) || !carries_value(packet, flip) || ++counted_[i] != flip.nth)
            continue;
        if (flip.answer == AnswerFlip::Answer::flash_md5) {
            if (flip.bit < 0 || flip.bit >= int(MD5_HEX_SIZE))
                continue;
            std::uint8_t& digit = packet[rom::HEADER_SIZE + std::size_t(flip.bit)];
            digit = other_hex_digit(digit);
            struck = true;
            continue;
        }
        const bool in_payload = flip.answer == AnswerFlip::Answer::security_info;
        const int bits = in_payload ? int(SECURITY_INFO_SIZE * 8) : 32;
        if (flip.bit < 0 || flip.bit >= bits)
            continue;
        const std::size_t at = (in_payload ? rom::HEADER_SIZE : VALUE_AT) + std::size_t(flip.bit / 8);
        // Bit 35 of the security info lands in payload byte 4 (35 / 8) with mask 0x08 (35 % 8 is
        // 3).
        packet[at] ^= static_cast<std::uint8_t>(1u << (flip.bit % 8));
        struck = true;
    }
    flipped_ += struck ? 1 : 0;
}

}  // namespace devsim
