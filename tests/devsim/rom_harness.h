#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "devsim/simulated_rom.h"
#include "flasher/protocol/protocol.h"
#include "flasher/protocol/slip.h"

// Speaks to the simulated ROM in raw packets, independently of the flasher's command layer.
namespace rom_test {

using flasher::rom::Op;
using flasher::rom::RomError;
using Bytes = std::vector<std::uint8_t>;

inline void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

inline Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (auto value : values)
        put_u32(out, value);
    return out;
}

inline Bytes packet(std::uint8_t op, std::span<const std::uint8_t> data, std::uint32_t checksum = 0) {
    Bytes out{0x00, op, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    put_u32(out, checksum);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes packet(Op op, std::span<const std::uint8_t> data, std::uint32_t checksum = 0) {
    return packet(static_cast<std::uint8_t>(op), data, checksum);
}

inline Bytes sync_payload() {
    Bytes data{0x07, 0x07, 0x12, 0x20};
    data.insert(data.end(), 32, 0x55);
    return data;
}

// How much output a zlib stream has given once each of its blocks of `block` bytes is in: what a
// chip that unpacks block by block holds after each, so that a test can say what must be in the flash.
inline std::vector<std::size_t> output_after_each_block(std::span<const std::uint8_t> stream, std::size_t block) {
    z_stream z{};
    std::vector<std::size_t> totals;
    if (inflateInit(&z) != Z_OK)
        return totals;
    Bytes out(64 * 1024);
    for (std::size_t at = 0; at < stream.size(); at += block) {
        const auto piece = stream.subspan(at, std::min(block, stream.size() - at));
        z.next_in = const_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        int status = Z_OK;
        while (z.avail_in > 0 && status == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = inflate(&z, Z_NO_FLUSH);
        }
        totals.push_back(z.total_out);
    }
    inflateEnd(&z);
    return totals;
}

// The 16-byte DATA header, the block, and the checksum the header carries.
struct DataPacket {
    Bytes data;
    std::uint32_t checksum;
};

inline DataPacket data_packet(std::uint32_t seq, std::span<const std::uint8_t> block) {
    Bytes data = words({static_cast<std::uint32_t>(block.size()), seq, 0, 0});
    data.insert(data.end(), block.begin(), block.end());
    return {data, flasher::rom::checksum(block)};
}

struct Reply {
    std::uint8_t direction;
    std::uint8_t op;
    std::uint32_t value;
    Bytes data;  // payload and the four status bytes

    std::uint8_t status() const { return data.size() >= 4 ? data[data.size() - 4] : 0xFF; }
    std::uint8_t error() const { return data.size() >= 4 ? data[data.size() - 3] : 0xFF; }
    bool ok() const { return status() == 0; }
    std::string text() const { return {data.begin(), data.end() - 4}; }
};

inline std::vector<Reply> parse_replies(std::span<const std::uint8_t> wire) {
    flasher::slip::Decoder decoder;
    std::vector<Bytes> frames;
    decoder.feed(wire, frames);
    std::vector<Reply> replies;
    for (const auto& frame : frames) {
        if (frame.size() < 8)
            continue;
        Reply reply{frame[0], frame[1], u32_at(frame, 4), Bytes(frame.begin() + 8, frame.end())};
        if (frame[2] + (frame[3] << 8) == int(reply.data.size()))
            replies.push_back(std::move(reply));
    }
    return replies;
}

// Everything the ROM has queued, waiting for bytes that are not due yet (a WRITE_REG delay, a
// throttled line); gives up after a few seconds rather than hang on a ROM that never stops.
inline Bytes drain(devsim::SimulatedRom& rom) {
    Bytes out;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::optional<std::chrono::steady_clock::time_point> next;
        auto bytes = rom.take_output(1 << 20, &next);
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (!next || *next > give_up)
            return out;
        std::this_thread::sleep_until(*next);
    }
}

// Sends one request and returns every reply it brought.
inline std::vector<Reply> round_trip(devsim::SimulatedRom& rom, std::span<const std::uint8_t> request) {
    rom.receive(flasher::slip::encode(request));
    return parse_replies(drain(rom));
}

inline Reply command(devsim::SimulatedRom& rom, std::span<const std::uint8_t> request) {
    auto replies = round_trip(rom, request);
    return replies.size() == 1 ? replies.front() : Reply{0xFF, 0xFF, 0, {}};
}

inline Reply command(devsim::SimulatedRom& rom, Op op, std::span<const std::uint8_t> data, std::uint32_t checksum = 0) {
    return command(rom, packet(op, data, checksum));
}

inline void attach(devsim::SimulatedRom& rom, std::uint32_t flash_size = 8 * 1024 * 1024) {
    command(rom, Op::spi_attach, words({0, 0}));
    command(rom, Op::spi_set_params, words({0, flash_size, 0x10000, 0x1000, 0x100, 0xFFFF}));
}

}  // namespace rom_test
