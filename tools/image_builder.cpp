/*
 * Assembles firmware images in memory, along with pseudo-random filler to put in them. Everything
 * is appended to a byte vector, so the order of the calls is the layout of the file. build_image
 * writes header, segments, padding and checksum, reserves room for the digest and has rehash fill
 * it. The filler generators advance the caller's Random, so their bytes depend on its seed and on
 * all draws made before.
 */
#include "tools/image_builder.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>

namespace sample_firmware {

namespace {
constexpr std::size_t SHA256_SIZE = 32;
}

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_u16(out, static_cast<std::uint16_t>(value));
    put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

// Writes exactly `field` bytes: the text, cut to field - 1 if longer, then zeros, so at least one
// zero ends it. "v5.1.2" in 32 gives 6 characters and 26 zeros. `field` must be at least 1.
void put_text(std::vector<std::uint8_t>& out, std::string_view text, std::size_t field) {
    std::size_t kept = std::min(text.size(), field - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
    out.insert(out.end(), field - kept, 0);
}

std::vector<std::uint8_t> build_image(const ImageHeader& header, const std::vector<Segment>& segments) {
    std::vector<std::uint8_t> out{0xE9, static_cast<std::uint8_t>(segments.size()), header.flash_mode,
                                  header.size_and_speed};
    put_u32(out, header.entry_point);
    out.insert(out.end(), {0xEE, 0, 0, 0});  // WP pin unused, default drive strengths
    put_u16(out, header.chip_id);
    out.push_back(0);  // legacy minimum revision
    put_u16(out, 0);   // minimum revision v0.0
    put_u16(out, header.max_chip_revision);
    out.insert(out.end(), 4, 0);
    out.push_back(1);  // SHA-256 appended

    // Covers segment data alone, not the header or the segments' address and length words, so a
    // header edit leaves it valid and only the digest has to be redone.
    std::uint8_t checksum = 0xEF;
    for (const auto& segment : segments) {
        put_u32(out, segment.load_address);
        put_u32(out, static_cast<std::uint32_t>(segment.data.size()));
        out.insert(out.end(), segment.data.begin(), segment.data.end());
        for (std::uint8_t byte : segment.data)
            checksum ^= byte;
    }
    // Puts the checksum on the last byte of a 16-byte block. One segment of 4 bytes gives 24 + 8 +
    // 4 = 36; 11 zeros make 47 and the checksum 48.
    while (out.size() % 16 != 15)
        out.push_back(0);
    out.push_back(checksum);

    out.insert(out.end(), SHA256_SIZE, 0);
    rehash(out);
    return out;
}

void rehash(std::vector<std::uint8_t>& image) {
    // The image must already end in 32 digest bytes, or this unsigned subtraction wraps. They stay
    // out of the hash, so the old digest cannot affect the new one.
    const std::size_t hashed = image.size() - SHA256_SIZE;
    QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(image.data()), qsizetype(hashed)), QCryptographicHash::Sha256);
    std::copy(digest.begin(), digest.end(), image.begin() + std::ptrdiff_t(hashed));
}

namespace {

// Registers a compiler favours: a0..a5, s0, s1, sp, ra far more than the rest.
std::uint32_t pick_register(Random& random) {
    // 10 and 11 are listed twice, so the table yields them twice as often as its other entries.
    static constexpr std::array<std::uint8_t, 12> common{10, 11, 12, 13, 14, 15, 8, 9, 2, 1, 10, 11};
    return random.below(8) == 0 ? random.below(32) : common[random.below(common.size())];
}

// Appends 2 bytes in about 30 of 100 cases, else 4. All three registers are drawn first, even
// where the form uses fewer.
void put_instruction(std::vector<std::uint8_t>& out, Random& random) {
    std::uint32_t rd = pick_register(random), rs1 = pick_register(random), rs2 = pick_register(random);
    std::uint32_t pick = random.below(100);
    if (pick < 30) {  // compressed: c.li / c.mv / c.addi / c.lwsp
        static constexpr std::array<std::uint16_t, 4> forms{0x4001, 0x8002, 0x0001, 0x4002};
        // rd goes to bits 7 to 11 and a second operand, mostly 1 to 4, to bits 2 to 6. Form 0x4001
        // with rd 10 and operand 1 gives 0x4505.
        auto word = static_cast<std::uint16_t>(forms[random.below(forms.size())] | rd << 7 |
                                               (random.below(4) == 0 ? random.below(32) : 1 + random.below(4)) << 2);
        put_u16(out, word);
        return;
    }
    std::uint32_t word;
    if (pick < 55)  // addi / andi / slli with a small immediate
        word = (random.below(16) << 20) | rs1 << 15 | std::array{0u, 7u, 1u}[random.below(3)] << 12 | rd << 7 | 0x13;
    else if (pick < 72)  // lw / sw at a small frame or struct offset
        word = random.below(2) ? (4 * random.below(16)) << 20 | 2u << 15 | 2u << 12 | rd << 7 | 0x03
                               : rs2 << 20 | rs1 << 15 | 2u << 12 | (4 * random.below(8)) << 7 | 0x23;
    else if (pick < 84)  // beq / bne a short way on
        word = rs2 << 20 | rs1 << 15 | random.below(2) << 12 | (2 * random.below(16)) << 8 | 0x63;
    else if (pick < 92)  // jal / auipc: targets all over the image
        word = static_cast<std::uint32_t>(random.next() & 0xFFFFF000u) | 1u << 7 | (random.below(2) ? 0x6F : 0x17);
    else  // add / sub / and / or
        word = (random.below(2) ? 0x20u << 25 : 0) | rs2 << 20 | rs1 << 15 | random.below(8) << 12 | rd << 7 | 0x33;
    put_u32(out, word);
}

}  // namespace

std::vector<std::uint8_t> code_like(Random& random, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size + 64);
    while (out.size() < size) {
        std::uint32_t frame = 16 * (1 + random.below(6));
        // The 12-bit immediate holds -frame in two's complement: for 16 it is 0xFF0, and the word
        // is 0xFF010113.
        put_u32(out, (0x1000 - frame) << 20 | 2u << 15 | 2u << 7 | 0x13);  // addi sp, sp, -frame
        put_u32(out, 1u << 20 | 2u << 15 | 2u << 12 | (frame - 4) << 7 | 0x23);
        for (std::uint32_t n = 4 + random.below(40); n > 0; --n)
            put_instruction(out, random);
        put_u32(out, (frame - 4) << 20 | 2u << 15 | 2u << 12 | 1u << 7 | 0x03);
        put_u32(out, frame << 20 | 2u << 15 | 2u << 7 | 0x13);
        put_u16(out, 0x8082);  // ret
    }
    // The last function may run past `size`; cutting it, even inside an instruction, gives exactly
    // the length asked for.
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> rodata_like(Random& random, std::size_t size, std::string_view product) {
    static constexpr std::array<std::string_view, 24> words{
        "gps",     "fix",    "satellites", "ble",     "notify", "failed", "timeout", "area",
        "polygon", "record", "nvs",        "uart",    "%d",     "%.6f",   "%s",      "ok",
        "sensor",  "init",   "state",      "connect", "lost",   "queue",  "flash",   "battery"};
    std::vector<std::uint8_t> out;
    out.reserve(size + 256);
    std::string tag(product);
    while (out.size() < size) {
        if (random.below(5) == 0) {  // a table of calibration words
            for (std::uint32_t n = 4 + random.below(24); n > 0; --n)
                put_u32(out, static_cast<std::uint32_t>(random.next()));
            continue;
        }
        std::string line = std::string(random.below(3) ? "I (%lu) " : "E (%lu) ") + tag + ": ";
        for (std::uint32_t n = 2 + random.below(6); n > 0; --n) {
            line += words[random.below(words.size())];
            line += ' ';
        }
        line.back() = '\n';
        out.insert(out.end(), line.begin(), line.end());
        out.push_back(0);
        // Each string is padded to a multiple of 4, so a word table after it starts aligned within
        // the buffer.
        while (out.size() % 4)
            out.push_back(0);
    }
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> data_like(Random& random, std::size_t size) {
    std::vector<std::uint8_t> out;
    out.reserve(size + 8);
    while (out.size() < size) {
        // A quarter of the words point into 1 MiB from 0x42000000 and a quarter into 256 KiB from
        // 0x40800000. Of the rest, two in three are zero and the others below 256.
        std::uint32_t pick = random.below(4);
        if (pick == 0)
            put_u32(out, 0x42000000 + 4 * random.below(0x40000));  // function pointers
        else if (pick == 1)
            put_u32(out, 0x40800000 + 4 * random.below(0x10000));
        else
            put_u32(out, random.below(3) ? 0 : random.below(256));
    }
    out.resize(size);
    return out;
}

}  // namespace sample_firmware
