/*
 * Turns one decoded frame, request or answer, into one line of text for a trace. The direction
 * byte and the header's length are checked first; then the op picks how the data is shown: as
 * named words from a table, as a summary of a data block, or as an op's own answer fields. Bytes
 * that fit no known form come out as a text or hex excerpt, so a damaged frame still gives a line.
 * The helpers append to the caller's string and share no state.
 */
#include "flasher/trace/frame_text.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "flasher/chip/little_endian.h"
#include "flasher/chip/security_info.h"
#include "flasher/protocol/protocol.h"
#include "flasher/protocol/requests.h"
#include "flasher/text/text_format.h"

namespace flasher::trace {
namespace {

// How a word's value is printed; `unless_zero` leaves out a word that is zero and prints any other
// value in hex.
enum class Shown { hex, number, unless_zero };

// One 32-bit little-endian word of a request. Its place in the table is its place in the data, so
// the order of the entries matters.
struct Word {
    std::string_view name;
    Shown shown;
};

// The header's own field is "size", so no data word is called that.
constexpr Word BEGIN_WORDS[] = {{"erase_size", Shown::hex}, {"blocks", Shown::number}, {"block_size", Shown::number},
                                {"offset", Shown::hex},     {"encrypted", Shown::number}};
constexpr Word DEFL_BEGIN_WORDS[] = {{"write_size", Shown::hex}, {"blocks", Shown::number}, {"block_size", Shown::number},
                                     {"offset", Shown::hex},     {"encrypted", Shown::number}};
constexpr Word MEM_BEGIN_WORDS[] = {
    {"total_size", Shown::hex}, {"blocks", Shown::number}, {"block_size", Shown::number}, {"address", Shown::hex}};
constexpr Word END_WORDS[] = {{"run_user_code", Shown::number}};
constexpr Word MEM_END_WORDS[] = {{"execute", Shown::number}, {"entry", Shown::hex}};
constexpr Word WRITE_REG_WORDS[] = {{"address", Shown::hex}, {"value", Shown::hex}, {"mask", Shown::hex}, {"delay_us", Shown::number}};
constexpr Word READ_REG_WORDS[] = {{"address", Shown::hex}};
constexpr Word SET_PARAMS_WORDS[] = {{"id", Shown::number},        {"total_size", Shown::hex}, {"block_size", Shown::hex},
                                     {"sector_size", Shown::hex},  {"page_size", Shown::hex},  {"status_mask", Shown::hex}};
constexpr Word ATTACH_WORDS[] = {{"config", Shown::hex}, {"legacy", Shown::number}};
constexpr Word BAUD_WORDS[] = {{"baud", Shown::number}, {"old_baud", Shown::number}};
constexpr Word MD5_WORDS[] = {{"offset", Shown::hex}, {"length", Shown::hex}, {"word2", Shown::unless_zero}, {"word3", Shown::unless_zero}};

// The data words each request is known to carry. WRITE_REG may carry several groups of its four;
// the loader sends two at most, and a line shows no more than a few.
constexpr int MOST_GROUPS = 4;

// The words of one request, in order. An empty span means that no layout is known, and `repeats`
// lets the whole group occur again while data remains.
struct Layout {
    std::span<const Word> words;
    bool repeats = false;
};

Layout layout_of(rom::Op op) {
    switch (op) {
    case rom::Op::flash_begin: return {BEGIN_WORDS};
    case rom::Op::flash_defl_begin: return {DEFL_BEGIN_WORDS};
    case rom::Op::mem_begin: return {MEM_BEGIN_WORDS};
    case rom::Op::flash_end:
    case rom::Op::flash_defl_end: return {END_WORDS};
    case rom::Op::mem_end: return {MEM_END_WORDS};
    case rom::Op::write_reg: return {WRITE_REG_WORDS, true};
    case rom::Op::read_reg: return {READ_REG_WORDS};
    case rom::Op::spi_set_params: return {SET_PARAMS_WORDS};
    case rom::Op::spi_attach: return {ATTACH_WORDS};
    case rom::Op::change_baudrate: return {BAUD_WORDS};
    case rom::Op::spi_flash_md5: return {MD5_WORDS};
    default: return {};
    }
}

// These requests carry a small header of their own and then raw bytes, so they are summarised
// rather than read as words.
bool is_data_block(rom::Op op) {
    return op == rom::Op::flash_data || op == rom::Op::flash_defl_data || op == rom::Op::mem_data;
}

// Reads bytes 2 and 3 of the header, so the caller must have checked the packet against the header
// size first.
std::uint16_t size_field(std::span<const std::uint8_t> packet) {
    return le::u16_at(packet, 2);
}

std::string name_of(std::uint8_t op) { return op_name(static_cast<rom::Op>(op)); }

// " (holds N)" where the header's size and the bytes that came differ: a frame cut or run together.
std::string holds_note(std::size_t said, std::size_t held) {
    return said == held ? std::string() : " (holds " + std::to_string(held) + ")";
}

// Walks the data four bytes at a time beside the table. What the table does not cover is counted
// at the end, so no byte goes unmentioned: a WRITE_REG of 80 bytes shows four groups of 16 and
// then "+16 bytes".
void put_words(std::string& out, rom::Op op, std::span<const std::uint8_t> data) {
    const Layout layout = layout_of(op);
    if (layout.words.empty()) {
        // The names of these two requests say enough, so their data is left out; for other ops
        // without a layout it is shown raw.
        if (op != rom::Op::sync && op != rom::Op::get_security_info && !data.empty())
            out += " data=" + hex_excerpt(data);
        return;
    }
    std::size_t at = 0;
    int groups = 0;
    do {
        for (const Word& word : layout.words) {
            // Data shorter than the table ends the words here. One to three bytes left over cannot
            // form a word and go into the count below.
            if (at + 4 > data.size())
                break;
            const std::uint32_t value = le::u32_at(data, at);
            // The position moves on before the zero check, so a word left out of the line still
            // counts as read.
            at += 4;
            if (word.shown == Shown::unless_zero && value == 0)
                continue;
            out += ' ';
            out += word.name;
            out += '=';
            out += word.shown == Shown::number ? std::to_string(value) : hex32(value);
        }
    } while (layout.repeats && ++groups < MOST_GROUPS && at + 4 <= data.size());
    if (at < data.size())
        out += " +" + std::to_string(data.size() - at) + " bytes";
}

void put_data_block(std::string& out, std::span<const std::uint8_t> packet, std::span<const std::uint8_t> data) {
    // The checksum is in the packet's header, not in the data, which is why the whole packet is
    // passed in too.
    out += " checksum=" + hex8(packet[4]);
    if (data.size() < rom::DATA_HEADER_SIZE) {
        out += " data=" + hex_excerpt(data);
        return;
    }
    const std::uint32_t length = le::u32_at(data, 0);
    const std::span<const std::uint8_t> block = data.subspan(rom::DATA_HEADER_SIZE);
    out += " seq=" + std::to_string(le::u32_at(data, 4)) + " length=" + std::to_string(length) + holds_note(length, block.size());
    // A hash stands in for the block's contents: the line stays short, and a block sent twice with
    // the same bytes shows the same value.
    out += " crc32=" + short_hash(block);
}

void put_security_info(std::string& out, std::span<const std::uint8_t> payload) {
    using chip::SecurityInfoLayout;
    // The answer may end early, so each part is printed only when the payload reaches past it.
    // Without the flags and the counter in full there is nothing to name, and the bytes are shown
    // as hex.
    if (payload.size() < offsetof(SecurityInfoLayout, key_purposes)) {
        out += " payload=" + hex_excerpt(payload);
        return;
    }
    out += " flags=" + hex32(le::u32_at(payload, offsetof(SecurityInfoLayout, flags)));
    out += " crypt_cnt=" + std::to_string(payload[offsetof(SecurityInfoLayout, flash_crypt_cnt)]);
    // A payload that reaches the offset of `chip_id` holds all the key purposes before it, so the
    // loop stays inside the payload.
    if (payload.size() >= offsetof(SecurityInfoLayout, chip_id)) {
        out += " key_purposes=";
        for (std::size_t i = 0; i < sizeof(SecurityInfoLayout::key_purposes); ++i) {
            if (i > 0)
                out += ',';
            out += std::to_string(payload[offsetof(SecurityInfoLayout, key_purposes) + i]);
        }
    }
    // Both fields are needed for this part: a payload that ends between them shows neither.
    if (payload.size() >= sizeof(SecurityInfoLayout)) {
        out += " chip_id=" + std::to_string(le::u32_at(payload, offsetof(SecurityInfoLayout, chip_id)));
        out += " api_version=" + std::to_string(le::u32_at(payload, offsetof(SecurityInfoLayout, api_version)));
    }
    if (payload.size() > sizeof(SecurityInfoLayout))
        out += " +" + std::to_string(payload.size() - sizeof(SecurityInfoLayout)) + " bytes";
}

void put_payload(std::string& out, rom::Op op, std::span<const std::uint8_t> payload) {
    if (payload.empty())
        return;
    // An MD5 may come as 32 hex characters, copied as they are, or as 16 raw bytes, turned into
    // hex. 32 bytes that are not all hex digits fall through to the plain payload form.
    if (op == rom::Op::spi_flash_md5 && payload.size() == 32 && rom::all_hex(payload))
        out += " md5=" + std::string(payload.begin(), payload.end());
    else if (op == rom::Op::spi_flash_md5 && payload.size() == 16)
        out += " md5=" + hex_excerpt(payload);
    else if (op == rom::Op::get_security_info)
        put_security_info(out, payload);
    else
        out += " payload=" + hex_excerpt(payload);
}

}  // namespace

std::string request_text(std::span<const std::uint8_t> packet) {
    if (packet.empty() || packet[0] != rom::DIR_REQUEST)
        return "text " + text_excerpt(packet);
    // This check must come before the op, size and checksum are read, since they are taken from
    // fixed places in the header.
    if (packet.size() < rom::HEADER_SIZE)
        return "short frame: " + hex_excerpt(packet);
    const auto op = static_cast<rom::Op>(packet[1]);
    const std::span<const std::uint8_t> data = packet.subspan(rom::HEADER_SIZE);
    std::string out = name_of(packet[1]) + " size=" + std::to_string(size_field(packet)) + holds_note(size_field(packet), data.size());
    if (is_data_block(op))
        put_data_block(out, packet, data);
    else
        put_words(out, op, data);
    return out;
}

// Reads an answer from both ends: the value from the header, the status from the end of the data,
// and whatever lies between as the payload.
std::string answer_text(std::span<const std::uint8_t> packet) {
    // The chip's own words between its frames (boot text after a restart, a line of noise) come
    // out of the decoder as a frame of their own, since every 0xC0 may open one.
    if (packet.empty() || packet[0] != rom::DIR_RESPONSE)
        return "text " + text_excerpt(packet);
    if (packet.size() < rom::HEADER_SIZE)
        return "short frame: " + hex_excerpt(packet);
    const std::span<const std::uint8_t> data = packet.subspan(rom::HEADER_SIZE);
    std::string out = name_of(packet[1]);
    // The status is found by counting back from the end, so with a wrong length it would be read
    // from the wrong place. Such a frame is shown as hex and not interpreted.
    if (size_field(packet) != data.size())
        return out + " damaged: size=" + std::to_string(size_field(packet)) + " (holds " + std::to_string(data.size()) +
               "): " + hex_excerpt(packet, 24);
    out += " value=" + hex32(le::u32_at(packet, 4));
    if (data.size() < 2)
        return out + " no status" + (data.empty() ? std::string() : " data=" + hex_excerpt(data));
    // The ROM ends its data with four status bytes; a stub ends it with two.
    const std::size_t status_size = data.size() >= rom::STATUS_SIZE ? rom::STATUS_SIZE : 2;
    // For an MD5 answer with 36 bytes of data the status begins at 32, which leaves the 32 hex
    // characters as payload.
    const std::size_t status_at = data.size() - status_size;
    out += " status=" + std::to_string(data[status_at]) + " error=" + hex8(data[status_at + 1]);
    put_payload(out, static_cast<rom::Op>(packet[1]), data.first(status_at));
    return out;
}

// Escapes whatever would break the line or its quotes, so the bytes A, 0x0A, 0xC0 come out as
// "A\n\xc0". A backslash is doubled to tell it from an escape. `most` limits the bytes read, not
// the characters written, and the count of the rest stands outside the quotes.
std::string text_excerpt(std::span<const std::uint8_t> bytes, std::size_t most) {
    std::string out = "\"";
    const std::span<const std::uint8_t> shown = bytes.first(std::min(most, bytes.size()));
    for (std::uint8_t byte : shown) {
        switch (byte) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte >= 0x20 && byte < 0x7F)
                out += static_cast<char>(byte);
            else
                out += format("\\x%02x", static_cast<unsigned>(byte));
        }
    }
    out += '"';
    if (shown.size() < bytes.size())
        out += " +" + std::to_string(bytes.size() - shown.size()) + " bytes";
    return out;
}

std::string hex_excerpt(std::span<const std::uint8_t> bytes, std::size_t most) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    const std::size_t shown = std::min(most, bytes.size());
    // Two digits a byte, with some room for the note on the bytes left out.
    out.reserve(shown * 2 + 16);
    for (std::size_t i = 0; i < shown; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 0x0F];
    }
    if (shown < bytes.size())
        out += " +" + std::to_string(bytes.size() - shown) + " bytes";
    return out;
}

// The CRC-32 in eight hex digits, leading zeros kept. An empty span gives "00000000".
std::string short_hash(std::span<const std::uint8_t> bytes) {
    // Every frame fits zlib's length type: the decoder drops any longer than slip::MAX_FRAME.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
    return format("%08lx", static_cast<unsigned long>(crc));
}

}  // namespace flasher::trace
