#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sample_firmware {

// xorshift64*: small, fast and the same everywhere, which is all a deterministic generator needs.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }

private:
    std::uint64_t state_;
};

struct Segment {
    std::uint32_t load_address;
    std::vector<std::uint8_t> data;
};

struct ImageHeader {
    std::uint32_t entry_point;
    std::uint8_t flash_mode = 2;          // DIO
    std::uint8_t size_and_speed = 0x30;   // 8 MB, 40 MHz
    std::uint16_t chip_id = 13;           // ESP32-C6
    std::uint16_t max_chip_revision = 99;  // v0.99
};

// The chip's image format: 24-byte header, segments, checksum footer and appended SHA-256.
std::vector<std::uint8_t> build_image(const ImageHeader& header, const std::vector<Segment>& segments);

// The appended SHA-256 of an image from build_image computed again after its header was edited, as
// the chip maker's tool does when it rewrites header fields.
void rehash(std::vector<std::uint8_t>& image);

// Filler that deflates like the real thing: machine code, text and tables.
std::vector<std::uint8_t> code_like(Random& random, std::size_t size);
std::vector<std::uint8_t> rodata_like(Random& random, std::size_t size, std::string_view product);
std::vector<std::uint8_t> data_like(Random& random, std::size_t size);

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
void put_text(std::vector<std::uint8_t>& out, std::string_view text, std::size_t field);

}  // namespace sample_firmware
