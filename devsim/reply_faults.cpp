#include "devsim/reply_faults.h"

#include "flasher/protocol/slip.h"

namespace devsim {

namespace {

// What a firmware's logging prints while the loader is not the only thing on the line; the 0xC0 is
// what a host that frames by the first 0xC0 it sees trips over.
constexpr std::uint8_t CHATTER[] = {'I', ' ', '(', '4', '7', '1', '1', ')', ' ', 'g', 'p', 's', ':', ' ', 'f', 'i', 'x',
                                    ' ', 0xC0, ' ', 'l', 'o', 's', 't', '\r', '\n'};

}  // namespace

ReplyFaults::ReplyFaults(const Faults& faults)
    : every_flip_(faults.flip_reply_bit_every),
      every_chatter_(faults.chatter_before_reply_every),
      bits_(faults.reply_noise_seed) {}

std::vector<std::uint8_t> ReplyFaults::on_the_line(const std::vector<std::uint8_t>& packet) {
    ++replies_;
    std::vector<std::uint8_t> line;
    if (every_chatter_ != 0 && replies_ % every_chatter_ == 0) {
        line.assign(std::begin(CHATTER), std::end(CHATTER));
        ++chatters_;
    }
    std::vector<std::uint8_t> frame = flasher::slip::encode(packet);
    if (every_flip_ != 0 && replies_ % every_flip_ == 0) {
        const std::size_t bit = std::uniform_int_distribution<std::size_t>(0, frame.size() * 8 - 1)(bits_);
        frame[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ++flipped_;
    }
    line.insert(line.end(), frame.begin(), frame.end());
    return line;
}

}  // namespace devsim
