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

// Fed bytes as they arrive; a frame ends on 0xC0, never on silence. Every 0xC0 may open a frame as
// well as close one, so the 0xC0 that ends a stretch of garbage (a device's chatter holding a
// 0xC0, a reply whose end was damaged) still opens the frame after it; judging what a frame is
// belongs to its reader. Bytes before the first 0xC0 (the ROM's boot text) are kept for
// diagnostics. Empty frames (C0 C0) are not frames.
class Decoder {
public:
    // Appends every frame completed by these bytes to `frames`.
    void feed(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& frames);
    // Forgets a half-read frame; bytes up to the next 0xC0 count as text again.
    void reset();

    // Text seen before the first 0xC0 since the last reset, up to this call (at most the last 1 KiB).
    std::string take_stray_text();
    // Frames dropped because of a bad escape or an oversized body.
    std::size_t dropped_frames() const { return dropped_; }
    // Some bytes of a frame have come, and the 0xC0 that ends it has not.
    bool mid_frame() const { return !current_.empty() || escaped_ || corrupt_; }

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
