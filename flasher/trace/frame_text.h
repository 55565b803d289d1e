#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// How one frame of the link reads in the trace. A second reader of the packet layout beside the
// commands layer, on purpose: the trace shows what went over the wire, also what the commands
// layer would turn down, so it judges nothing and never throws on what it is given.
namespace flasher::trace {

// A request as the host sent it (SLIP already taken off): its name, the header's size (and the
// checksum, for a data block), the data words the request is known to carry; for a data block its
// sequence number, length and CRC32 instead of the bytes. Bytes that cannot be a request are
// quoted as text.
std::string request_text(std::span<const std::uint8_t> packet);

// An answer as the chip sent it: its name, the header's value, the status and error code, and
// the payload in short form (an MD5 digest, GET_SECURITY_INFO's fields, a few bytes of anything
// else). Bytes that cannot be an answer are quoted as text; an answer too short for its header,
// or whose size field does not fit it, is shown as it came.
std::string answer_text(std::span<const std::uint8_t> packet);

// Bytes outside any frame, quoted: printable ASCII as it is, the rest escaped, at most `most`
// bytes of it (enough for the ROM's boot lines up to its reset reason) and a count of the rest.
std::string text_excerpt(std::span<const std::uint8_t> bytes, std::size_t most = 120);

// The first `most` bytes as hex digits, and a count of the rest.
std::string hex_excerpt(std::span<const std::uint8_t> bytes, std::size_t most = 16);

// A data block's fingerprint: its CRC32 as eight hex digits, enough to tell two blocks apart.
std::string short_hash(std::span<const std::uint8_t> bytes);

}  // namespace flasher::trace
