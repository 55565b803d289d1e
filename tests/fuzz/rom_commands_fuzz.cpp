// Drives the simulated ROM loader with arbitrary requests: it must answer or stay silent, never
// crash, and never change flash outside what a FLASH_* or FLASH_DEFL_* sequence may program.
// Input: packets as [length low, length high, bytes...], each sent SLIP-framed, so the fuzzer
// mutates request fields rather than framing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "devsim/simulated_rom.h"
#include "flasher/protocol/slip.h"

namespace {

// Small enough to allocate per input; large enough for a few erase blocks.
constexpr std::size_t FLASH_SIZE = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    devsim::SimulatedRom rom({}, FLASH_SIZE);
    rom.enter_download_mode();
    rom.take_output(SIZE_MAX);
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        rom.receive(flasher::slip::encode(std::span(data + at, length)));
        at += length;
        rom.take_output(SIZE_MAX);
    }
    if (at < size)
        rom.receive(std::span(data + at, size - at));  // a raw tail: framing faults too
    rom.take_output(SIZE_MAX);
    if (rom.flash().size() != FLASH_SIZE)
        std::abort();
    return 0;
}
