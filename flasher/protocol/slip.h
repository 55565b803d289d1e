#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flasher::slip {

inline constexpr std::uint8_t END = 0xC0;
inline constexpr std::uint8_t ESC = 0xDB;
inline constexpr std::uint8_t ESC_END = 0xDC;
inline constexpr std::uint8_t ESC_ESC = 0xDD;

// Largest frame content accepted: a 64 KiB data field plus its header, with room to spare.
inline constexpr std::size_t MAX_FRAME = 0x10000 + 64;

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> packet);

// Fed bytes as they arrive; a frame ends on 0xC0, never on silence. Bytes outside a frame (the
// ROM's boot text, line noise) are skipped but kept for diagnostics. Empty frames (C0 C0) are not
// frames: the second C0 opens the next one, which keeps the decoder in step after a lost byte.
class Decoder {
public:
    // Appends every frame completed by these bytes to `frames`.
    void feed(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& frames);
    void reset();

    // Text seen outside frames since the last call (at most the last 1 KiB).
    std::string take_stray_text();
    // Frames dropped because of a bad escape or an oversized body.
    std::size_t dropped_frames() const { return dropped_; }

private:
    void keep_stray(std::uint8_t byte);

    bool in_frame_ = false;
    bool escaped_ = false;
    bool corrupt_ = false;
    std::vector<std::uint8_t> current_;
    std::string stray_;
    std::size_t dropped_ = 0;
};

}  // namespace flasher::slip
