#include "commands.h"

#include <array>
#include <cstdio>

#include "text_format.h"

namespace flasher {
namespace {

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// A frame that is a well-formed answer to `op`; anything else is skipped, never fatal.
bool answers(const std::vector<std::uint8_t>& frame, rom::Op op) {
    if (frame.size() < rom::HEADER_SIZE || frame[0] != rom::DIR_RESPONSE || frame[1] != static_cast<std::uint8_t>(op))
        return false;
    const std::size_t size = static_cast<std::size_t>(frame[2]) | static_cast<std::size_t>(frame[3]) << 8;
    return size == frame.size() - rom::HEADER_SIZE;
}

Reply parse_answer(const std::vector<std::uint8_t>& frame, rom::Op op, std::size_t payload_size) {
    const std::span<const std::uint8_t> data = std::span(frame).subspan(rom::HEADER_SIZE);
    if (payload_size == VARIABLE_PAYLOAD)
        payload_size = data.size() >= rom::STATUS_SIZE ? data.size() - rom::STATUS_SIZE : data.size();
    // The status sits right after the payload; the ROM's last two bytes are reserved and always
    // read as success, so they are never the ones looked at.
    if (data.size() >= payload_size + 2) {
        if (data[payload_size] != 0)
            throw RomRefused(op, data[payload_size + 1]);
    } else if (data.size() >= 2 && data[0] != 0) {
        throw RomRefused(op, data[1]);
    } else {
        throw Error(ErrorKind::protocol, "the answer to " + op_name(op) + " was too short (" +
                                             std::to_string(data.size()) + " bytes of data)");
    }
    Reply reply;
    reply.value = get_u32(frame, 4);
    reply.payload.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(payload_size));
    return reply;
}

}  // namespace

RomRefused::RomRefused(rom::Op op, std::uint8_t code)
    : Error(ErrorKind::device, "the chip refused " + op_name(op) + ": " + rom_error_text(code)), code_(code) {}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::vector<std::uint8_t> build_request(rom::Op op, std::span<const std::uint8_t> data, std::uint32_t checksum) {
    if (data.size() > 0xFFFF)
        throw Error(ErrorKind::protocol, op_name(op) + " request too long");
    std::vector<std::uint8_t> packet{rom::DIR_REQUEST, static_cast<std::uint8_t>(op),
                                     static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    packet.reserve(rom::HEADER_SIZE + data.size());
    put_u32(packet, checksum);
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

std::string op_name(rom::Op op) {
    using rom::Op;
    switch (op) {
    case Op::flash_begin: return "FLASH_BEGIN";
    case Op::flash_data: return "FLASH_DATA";
    case Op::flash_end: return "FLASH_END";
    case Op::mem_begin: return "MEM_BEGIN";
    case Op::mem_end: return "MEM_END";
    case Op::mem_data: return "MEM_DATA";
    case Op::sync: return "SYNC";
    case Op::write_reg: return "WRITE_REG";
    case Op::read_reg: return "READ_REG";
    case Op::spi_set_params: return "SPI_SET_PARAMS";
    case Op::spi_attach: return "SPI_ATTACH";
    case Op::change_baudrate: return "CHANGE_BAUDRATE";
    case Op::flash_defl_begin: return "FLASH_DEFL_BEGIN";
    case Op::flash_defl_data: return "FLASH_DEFL_DATA";
    case Op::flash_defl_end: return "FLASH_DEFL_END";
    case Op::spi_flash_md5: return "SPI_FLASH_MD5";
    case Op::get_security_info: return "GET_SECURITY_INFO";
    }
    return "command " + hex_byte(static_cast<std::uint8_t>(op));
}

std::string rom_error_text(std::uint8_t code) {
    const char* meaning = nullptr;
    switch (static_cast<rom::RomError>(code)) {
    case rom::RomError::invalid_message: meaning = "request not understood (bad length or parameters)"; break;
    case rom::RomError::failed_to_act: meaning = "the chip could not carry out the request"; break;
    case rom::RomError::bad_checksum: meaning = "the data arrived damaged (checksum mismatch)"; break;
    case rom::RomError::flash_write: meaning = "writing the flash failed (read-back mismatch)"; break;
    case rom::RomError::flash_read: meaning = "reading the flash failed"; break;
    case rom::RomError::flash_read_length: meaning = "flash read too long"; break;
    case rom::RomError::deflate: meaning = "the compressed data could not be unpacked"; break;
    }
    return meaning ? std::string(meaning) + ", error " + hex_byte(code) : "unknown error " + hex_byte(code);
}

void CommandLink::send(rom::Op op, std::span<const std::uint8_t> data, std::uint32_t checksum, Deadline deadline) {
    const std::vector<std::uint8_t> frame = slip::encode(build_request(op, data, checksum));
    transport_.write(frame, deadline);
}

Reply CommandLink::execute(rom::Op op, std::span<const std::uint8_t> data, Deadline deadline, std::size_t payload_size,
                           std::uint32_t checksum) {
    send(op, data, checksum, deadline);
    return await_reply(op, deadline, payload_size);
}

Reply CommandLink::execute_data(rom::Op op, std::span<const std::uint8_t> data, std::chrono::milliseconds timeout,
                                std::uint32_t checksum, const RetryFn& on_retry) {
    for (int attempt = 1;; ++attempt) {
        try {
            return execute(op, data, deadline_after(timeout), 0, checksum);
        } catch (const RomRefused& refused) {
            if (refused.code() != static_cast<std::uint8_t>(rom::RomError::bad_checksum) || attempt >= DATA_BLOCK_ATTEMPTS)
                throw;
            if (on_retry) {
                const std::uint32_t seq = data.size() >= 8 ? get_u32(data, 4) : 0;
                on_retry(BlockRetry{op, seq, attempt + 1, DATA_BLOCK_ATTEMPTS});
            }
        }
    }
}

Reply CommandLink::await_reply(rom::Op op, Deadline deadline, std::size_t payload_size) {
    const auto waited_from = Clock::now();
    std::vector<std::uint8_t> frame;
    for (std::size_t skipped = 0; skipped <= MAX_SKIPPED_PACKETS; ++skipped) {
        if (!next_frame(frame, deadline))
            throw NoReply("no answer to " + op_name(op) + " within " +
                          seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from)));
        if (answers(frame, op))
            return parse_answer(frame, op, payload_size);
    }
    throw Error(ErrorKind::protocol, "the chip's answers did not match the request " + op_name(op));
}

std::size_t CommandLink::drain(rom::Op op, std::size_t most, Deadline deadline) {
    std::size_t drained = 0;
    std::vector<std::uint8_t> frame;
    while (drained < most && next_frame(frame, deadline)) {
        if (answers(frame, op))
            ++drained;
    }
    return drained;
}

void CommandLink::discard_input() {
    transport_.discard_input();
    decoder_.reset();
    frames_.clear();
}

void CommandLink::soak(Deadline deadline) {
    while (pull(deadline)) {
    }
}

std::uint32_t CommandLink::read_reg(std::uint32_t address, Deadline deadline) {
    std::vector<std::uint8_t> data;
    put_u32(data, address);
    return execute(rom::Op::read_reg, data, deadline).value;
}

void CommandLink::write_reg(std::uint32_t address, std::uint32_t value, Deadline deadline) {
    std::vector<std::uint8_t> data;
    put_u32(data, address);
    put_u32(data, value);
    put_u32(data, 0xFFFFFFFF);
    put_u32(data, 0);
    execute(rom::Op::write_reg, data, deadline);
}

bool CommandLink::pull(Deadline deadline) {
    std::array<std::uint8_t, 4096> buffer;
    const std::size_t got = transport_.read(buffer, deadline);
    if (got == 0)
        return false;
    std::vector<std::vector<std::uint8_t>> completed;
    decoder_.feed(std::span(buffer.data(), got), completed);
    for (auto& frame : completed)
        frames_.push_back(std::move(frame));
    return true;
}

bool CommandLink::next_frame(std::vector<std::uint8_t>& frame, Deadline deadline) {
    while (frames_.empty()) {
        if (!pull(deadline))
            return false;
    }
    frame = std::move(frames_.front());
    frames_.pop_front();
    return true;
}

}  // namespace flasher
