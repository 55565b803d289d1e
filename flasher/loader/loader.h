#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "chip_info.h"
#include "commands.h"
#include "compression.h"
#include "transport.h"

namespace flasher {

// How hard to try before calling a device silent. Each attempt is one reset and up to five SYNCs,
// about a second; five attempts keep a silent device's failure well inside ten seconds.
struct ConnectSettings {
    int attempts = 5;
};

struct ConnectOutcome {
    int attempts = 0;
    bool modem_lines = true;  // false on a link without DTR/RTS, e.g. a pseudo-terminal
};

// Flash size from the JEDEC id's capacity byte, for the codes flash makers use.
std::optional<std::uint32_t> flash_size_from_jedec(std::uint32_t jedec_id);

// Called before each block with the block's flash address and the bytes of the stretch written
// so far, and once more at the end with the last block's address and the stretch's whole size.
using ProgressFn = std::function<void(std::uint32_t address, std::size_t done)>;

// The ROM loader's operations as a user would name them, on an open transport.
class Loader {
public:
    explicit Loader(Transport& transport) : transport_(transport), link_(transport) {}

    // Resets the chip into its loader first where `reset_first` says so and the lines allow it.
    ConnectOutcome connect(bool reset_first, const ConnectSettings& settings);
    ChipInfo identify();
    // Returns false when the link already runs at that rate.
    bool change_baud(int baud);

    FlashChip attach_flash();
    void set_flash_size(std::uint32_t size);
    // Erases from `offset` (a sector boundary) to the end of the sector holding the last of `size`
    // bytes, then writes the stream that inflates to those bytes.
    WriteStats write(std::uint32_t offset, std::size_t size, const CompressedImage& compressed, const ProgressFn& progress);
    // Throws Error(device) unless the chip's MD5 of the region is `expected_md5` (lowercase hex).
    void verify(std::uint32_t offset, std::uint32_t size, const std::string& expected_md5);
    // MD5 of a flash region as the chip computes it, in lowercase hex.
    std::string flash_md5(std::uint32_t offset, std::uint32_t size);

    // Pulses EN with the boot pin released; false where the link has no modem lines.
    bool hard_reset();

    // Told of each data block sent again because the chip said it arrived damaged.
    void on_block_retry(RetryFn fn) { on_retry_ = std::move(fn); }

private:
    bool try_sync();
    std::optional<chip::SecurityInfo> ask_security();
    std::uint32_t read_jedec_id();

    Transport& transport_;
    CommandLink link_;
    int baud_ = rom::ROM_BAUD;  // the run opens the port at the ROM's own rate
    RetryFn on_retry_;
};

}  // namespace flasher
