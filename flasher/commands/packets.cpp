#include "flasher/commands/packets.h"

#include "flasher/chip/little_endian.h"
#include "flasher/text/text_format.h"

namespace flasher {

bool is_answer(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < rom::HEADER_SIZE || frame[0] != rom::DIR_RESPONSE)
        return false;
    return le::u16_at(frame, 2) == frame.size() - rom::HEADER_SIZE;
}

bool answers(const std::vector<std::uint8_t>& frame, rom::Op op) {
    return is_answer(frame) && frame[1] == static_cast<std::uint8_t>(op);
}

Reply parse_answer(const std::vector<std::uint8_t>& frame, rom::Op op, std::size_t payload_size) {
    const std::span<const std::uint8_t> data = std::span(frame).subspan(rom::HEADER_SIZE);
    if (payload_size == VARIABLE_PAYLOAD)
        payload_size = data.size() >= rom::STATUS_SIZE ? data.size() - rom::STATUS_SIZE : data.size();
    // The status sits right after the payload; the ROM's last two bytes are reserved and always
    // read as success, so they are never the ones looked at.
    std::uint8_t status = 0;
    std::uint8_t code = 0;
    if (data.size() >= payload_size + 2) {
        status = data[payload_size];
        code = data[payload_size + 1];
    } else if (data.size() >= 2 && data[0] != 0) {
        status = data[0];
        code = data[1];
    } else {
        throw DamagedAnswer("the answer to " + op_name(op) + " was too short (" + std::to_string(data.size()) +
                            " bytes of data)");
    }
    // A ROM says 0 or 1 and a failure always names its error: anything else is a flipped bit. A
    // success may carry the code of an earlier refusal, which the ROM keeps until a request that
    // clears it, so only the status byte says whether the request was carried out.
    if (status > 1)
        throw DamagedAnswer("the answer to " + op_name(op) + " was damaged on the line (status " + hex8(status) + ")");
    if (status == 1 && code == 0)
        throw DamagedAnswer("the answer to " + op_name(op) + " was damaged on the line (a failure without an error code)");
    if (status == 1)
        throw RomRefused(op, code);
    Reply reply;
    reply.value = le::u32_at(frame, 4);
    reply.payload.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(payload_size));
    if (op == rom::Op::spi_flash_md5 && !rom::all_hex(reply.payload))
        throw DamagedAnswer("the digest in the answer to " + op_name(op) + " was damaged on the line (not hex)");
    return reply;
}

RomRefused::RomRefused(rom::Op op, std::uint8_t code)
    : Error(ErrorKind::device, "the chip refused " + op_name(op) + ": " + rom_error_text(code)), op_(op), code_(code) {}

std::vector<std::uint8_t> build_request(rom::Op op, std::span<const std::uint8_t> data, std::uint32_t checksum) {
    if (data.size() > 0xFFFF)
        throw Error(ErrorKind::protocol, op_name(op) + " request too long");
    std::vector<std::uint8_t> packet{rom::DIR_REQUEST, static_cast<std::uint8_t>(op),
                                     static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    packet.reserve(rom::HEADER_SIZE + data.size());
    le::put_u32(packet, checksum);
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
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
    case rom::RomError::encrypted_write: meaning = "the chip will not write encrypted"; break;
    }
    return meaning ? std::string(meaning) + ", error " + hex8(code) : "unknown error " + hex8(code);
}

}  // namespace flasher
