/*
 * Makes repeatable test content from a seed, with its compressed stream and the digests that show
 * whether flash holds it. The constructor fills data before compressing it. The digests are taken
 * from that same data, so changing it later would part them from the stream.
 */
#include "flasher/probe/known_stream.h"

#include <QCryptographicHash>

#include "flasher/protocol/protocol.h"

namespace flasher {
namespace {

std::string hex_md5(const char* bytes, std::size_t size) {
    return QCryptographicHash::hash(QByteArray::fromRawData(bytes, static_cast<qsizetype>(size)), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

}  // namespace

KnownStream::KnownStream(std::size_t size, std::uint32_t seed, std::size_t block_size) : data(size) {
    std::uint32_t state = seed * 0x9E3779B9u + 1;
    for (std::uint8_t& byte : data) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles.
        byte = static_cast<std::uint8_t>(state >> 24);
        if (byte == 0xFF)
            byte = 0x7F;
    }
    stream = compress_image(data, block_size);
}

std::uint32_t KnownStream::write_size() const {
    // Rounds up: 8000 bytes are announced as 8192.
    return static_cast<std::uint32_t>((data.size() + rom::WRITE_BLOCK - 1) / rom::WRITE_BLOCK * rom::WRITE_BLOCK);
}

std::size_t KnownStream::output_before(std::size_t seq) const {
    std::size_t at = 0;
    // A seq past the last block gives the whole output.
    for (std::size_t i = 0; i < seq && i < stream.block_output.size(); ++i)
        at += stream.block_output[i];
    return at;
}

std::string KnownStream::md5(std::size_t from, std::size_t to) const {
    return hex_md5(reinterpret_cast<const char*>(data.data() + from), to - from);
}

std::string erased_md5(std::size_t size) {
    const std::vector<char> erased(size, static_cast<char>(0xFF));
    return hex_md5(erased.data(), erased.size());
}

}  // namespace flasher
