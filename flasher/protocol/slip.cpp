/*
 * Frames packets for the serial line and takes frames out of a byte stream that may start or break
 * off anywhere. Encoding puts 0xC0 at both ends and escapes it inside. Decoding keeps its state
 * between calls, so a frame may arrive in pieces, and one that goes bad is skipped up to the next
 * 0xC0.
 */
#include "flasher/protocol/slip.h"

namespace flasher::slip {

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> out;
    out.reserve(packet.size() + packet.size() / 32 + 2);
    out.push_back(END);
    for (std::uint8_t byte : packet) {
        if (byte == ESC) {
            out.push_back(ESC);
            out.push_back(ESC_ESC);
        } else if (byte == END) {
            out.push_back(ESC);
            out.push_back(ESC_END);
        } else {
            out.push_back(byte);
        }
    }
    out.push_back(END);
    return out;
}

void Decoder::feed(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& frames) {
    for (std::uint8_t byte : bytes) {
        if (byte == END) {
            // Closes what came before it, if anything, and opens the next frame either way.
            if (!current_.empty() || corrupt_ || escaped_) {
                // An escape still open here means the frame was cut between 0xDB and its second
                // byte, so it is dropped too.
                if (corrupt_ || escaped_)
                    ++dropped_;
                else
                    frames.push_back(std::move(current_));
                // A moved-from vector has no promised content, so it is cleared before reuse.
                current_.clear();
                corrupt_ = escaped_ = false;
            }
            in_frame_ = true;
            continue;
        }
        if (!in_frame_) {
            keep_stray(byte);
            continue;
        }
        if (corrupt_)
            continue;
        if (escaped_) {
            escaped_ = false;
            if (byte == ESC_END) {
                current_.push_back(END);
            } else if (byte == ESC_ESC) {
                current_.push_back(ESC);
            } else {
                corrupt_ = true;
                continue;
            }
        } else if (byte == ESC) {
            escaped_ = true;
            continue;
        } else {
            current_.push_back(byte);
        }
        // Clearing here bounds memory; the rest is skipped, and the closing 0xC0 counts one drop.
        if (current_.size() > MAX_FRAME) {
            corrupt_ = true;
            current_.clear();
        }
    }
}

void Decoder::reset() {
    in_frame_ = escaped_ = corrupt_ = false;
    current_.clear();
}

std::string Decoder::take_stray_text() {
    std::string text;
    text.swap(stray_);
    return text;
}

void Decoder::keep_stray(std::uint8_t byte) {
    constexpr std::size_t limit = 1024;
    // Cutting back to 512 spares an erase for each further byte.
    if (stray_.size() >= limit)
        stray_.erase(0, stray_.size() - limit / 2);
    stray_.push_back(static_cast<char>(byte));
}

}  // namespace flasher::slip
