#include "answer_faults.h"

#include "le_bytes.h"
#include "protocol.h"

namespace devsim {

namespace rom = flasher::rom;

namespace {

constexpr std::size_t VALUE_AT = 4;
constexpr std::size_t SECURITY_INFO_SIZE = 20;

bool answers(std::span<const std::uint8_t> request, const AnswerFlip& flip) {
    if (request.size() < rom::HEADER_SIZE || request[0] != rom::DIR_REQUEST)
        return false;
    if (flip.answer == AnswerFlip::Answer::security_info)
        return request[1] == std::uint8_t(rom::Op::get_security_info);
    if (request[1] != std::uint8_t(rom::Op::read_reg))
        return false;
    return !flip.address || (request.size() >= rom::HEADER_SIZE + 4 && le::u32_at(request, rom::HEADER_SIZE) == *flip.address);
}

// A refusal carries no value, and a shorter answer than the ROM's has nothing where the bit would be.
bool carries_value(const std::vector<std::uint8_t>& packet, const AnswerFlip& flip) {
    const std::size_t payload = flip.answer == AnswerFlip::Answer::security_info ? SECURITY_INFO_SIZE : 0;
    return packet.size() == rom::HEADER_SIZE + payload + rom::STATUS_SIZE && packet[packet.size() - rom::STATUS_SIZE] == 0;
}

}  // namespace

AnswerFaults::AnswerFaults(const Faults& faults) : flips_(faults.flip_answers), counted_(flips_.size(), 0) {}

void AnswerFaults::strike(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& packet) {
    bool struck = false;
    for (std::size_t i = 0; i < flips_.size(); ++i) {
        const AnswerFlip& flip = flips_[i];
        if (!answers(request, flip) || !carries_value(packet, flip) || ++counted_[i] != flip.nth)
            continue;
        const bool in_payload = flip.answer == AnswerFlip::Answer::security_info;
        const int bits = in_payload ? int(SECURITY_INFO_SIZE * 8) : 32;
        if (flip.bit < 0 || flip.bit >= bits)
            continue;
        const std::size_t at = (in_payload ? rom::HEADER_SIZE : VALUE_AT) + std::size_t(flip.bit / 8);
        packet[at] ^= static_cast<std::uint8_t>(1u << (flip.bit % 8));
        struck = true;
    }
    flipped_ += struck ? 1 : 0;
}

}  // namespace devsim
