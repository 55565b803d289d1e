// Feeds arbitrary bytes, in arbitrary pieces, to the SLIP decoder: it must never crash, never
// return an empty or oversized frame, and re-encoding a frame must decode to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "flasher/protocol/slip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 17;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    flasher::slip::Decoder decoder;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        decoder.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)), frames);
    decoder.take_stray_text();
    for (const auto& frame : frames) {
        if (frame.empty() || frame.size() > flasher::slip::MAX_FRAME)
            std::abort();
        flasher::slip::Decoder again;
        std::vector<std::vector<std::uint8_t>> round;
        again.feed(flasher::slip::encode(frame), round);
        if (round.size() != 1 || round[0] != frame)
            std::abort();
    }
    return 0;
}
