#pragma once

#include <chrono>

// The pace the benches, the campaign and the demo give the simulated chip: an assumption, since no
// real chip was timed, taken from the flash makers' datasheet typicals and the ROM's own way of
// working. A probe of a real chip (`torvanex-flash probe`'s JSON) replaces what it measured.
namespace devsim::modelled_pace {

using std::chrono::microseconds;

// Before each answer: the loader's own turnaround.
inline constexpr microseconds REPLY_LATENCY{1000};
// Per 64 KiB erased at a BEGIN: between one 64 KiB block erase (150 ms typical) and sixteen 4 KiB
// sector erases (45 ms each), as the ROM mixes them.
inline constexpr microseconds ERASE_PER_64K{290000};
// Per 1,000,000 bytes SPI_FLASH_MD5 reads, charged per 128-byte read as the ROM reads.
inline constexpr microseconds MD5_PER_MB{250000};
// Per 256-byte page programmed, charged where the ROM programs: each full 32 KiB piece of a
// compressed stream and what is left at its end.
inline constexpr microseconds PROGRAM_PER_PAGE{500};

}  // namespace devsim::modelled_pace
