#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>

#include "flasher/chip/chip_info.h"
#include "flasher/commands/commands.h"
#include "flasher/loader/compression.h"
#include "flasher/loader/readings.h"
#include "flasher/loader/write_stats.h"
#include "flasher/transport/transport.h"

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

// How far a compressed stream has got: its BEGIN answered, and the blocks before `next_block` taken.
struct StreamPosition {
    bool begun = false;
    std::size_t next_block = 0;
    // The answer to block `next_block` went missing, so the chip may have counted it. Sent again, it
    // is taken if the first copy never arrived, and refused as out of order (0x05) if it did.
    bool unsure = false;
    // Set when that copy was refused so: the chip had counted the first one, which may have arrived
    // damaged, so what it unpacked is unproven until its piece of the flash reads back.
    bool counted_unseen = false;
};

// A stream that cannot simply go on: a BEGIN or a block went without a clear answer (the chip may or
// may not have taken it), or the chip refused a block. `at` is what is known to be taken.
class StreamBroken : public NoReply {
public:
    enum class Kind {
        no_answer,  // the answer went missing
        damaged,    // refused with 0x07: the ROM counts a damaged block, so its stream cannot take it again
        refused,    // refused otherwise; `code` says how
    };
    StreamBroken(const NoReply& why, rom::Op op, StreamPosition at, std::chrono::milliseconds allowed,
                 Kind kind = Kind::no_answer, std::uint8_t code = 0)
        : NoReply(why.what()), op(op), at(at), allowed(allowed), kind(kind), code(code) {}
    rom::Op op;
    StreamPosition at;
    std::chrono::milliseconds allowed;  // how long the chip was given to answer it
    Kind kind;
    std::uint8_t code;
};

// What getting back in step with the chip found, once the line had gone quiet and a SYNC was answered.
struct Resync {
    std::chrono::milliseconds took{0};
    // The answer that went missing turned up late: true when it said the request was carried out.
    std::optional<bool> late_answer;
    // The chip's boot text was on the line: it restarted into its loader and forgot its set-up.
    bool restarted = false;
};

// The chip answers nothing, not even SYNC, though the port is still there.
class ChipSilent : public NoReply {
public:
    using NoReply::NoReply;
};

// The flash chip behind the SPI interface.
struct FlashChip {
    std::uint32_t jedec_id = 0;
    std::optional<std::uint32_t> size;  // empty when the capacity code means nothing to us
};

// The ROM loader's operations as a user would name them, on an open transport.
class Loader {
public:
    explicit Loader(Transport& transport) : transport_(transport), link_(transport) {}

    // Resets the chip into its loader first where `reset_first` says so and the lines allow it.
    ConnectOutcome connect(bool reset_first, const ConnectSettings& settings);
    // Every value that identifies the chip, decides a refusal or files a record is read until two
    // readings agree, three times at most, and held against a second source where the chip has one;
    // what does not agree goes into `doubts`.
    chip::ChipInfo identify();
    // Returns false when the link already runs at that rate.
    bool change_baud(int baud);

    FlashChip attach_flash();
    void set_flash_size(std::uint32_t size);
    // Erases from `offset` (a sector boundary) to the end of the sector holding the last of `size`
    // bytes, then writes the stream that inflates to those bytes, from `at` on for a stream that was
    // begun before, and up to block `until` (all of them by default); `at` follows. Throws
    // StreamBroken when an answer in it goes missing or a block is refused.
    WriteStats write(std::uint32_t offset, std::size_t size, const CompressedImage& compressed, const ProgressFn& progress,
                     StreamPosition& at, std::size_t until = SIZE_MAX);
    // Throws Error(device) unless the chip's MD5 of the region is `expected_md5` (lowercase hex).
    void verify(std::uint32_t offset, std::uint32_t size, const std::string& expected_md5);
    // MD5 of a flash region as the chip computes it, in lowercase hex.
    std::string flash_md5(std::uint32_t offset, std::uint32_t size);
    // The same, asked once more when it is not `expected`: a digest damaged on the line can still
    // look like one, and a disagreement is only believed when the chip says it twice.
    std::string flash_md5_checked(std::uint32_t offset, std::uint32_t size, const std::string& expected);
    // Whether a region still holds what it held when its MD5 read `before`. Asked once more when
    // it seems not to; a reading one flipped bit away from `before` is the same flash, one of the
    // two readings damaged on the line: a change of content changes the whole digest.
    bool flash_unchanged(std::uint32_t offset, std::uint32_t size, const std::string& before);

    // After an answer went missing with the port still there: lets the line go quiet, then SYNCs
    // until the chip answers, for up to `patience` (a chip still busy with a slow erase answers
    // late), and drains what queued meanwhile. An answer to `pending` that turns up on the way is
    // reported. Throws ChipSilent when no SYNC is answered.
    Resync resync(std::optional<rom::Op> pending, std::chrono::milliseconds patience);

    // Whether the chip's boot text has come over the line since the last asking (or the connection):
    // a chip that restarts into its loader, as after a brown-out, says nothing else of it.
    bool restarted();

    // Pulses EN with the boot pin released; false where the link has no modem lines.
    bool hard_reset();

    // Single steps of the story above, for measuring the chip rather than updating it: each is sent
    // once as asked, whatever the chip made of the one before (loader_steps.cpp).
    // A compressed stream's BEGIN, the erase inside it, with `blocks` blocks of `block_size` to follow.
    void begin_stream(std::uint32_t offset, std::uint32_t write_size, std::uint32_t blocks,
                      std::uint32_t block_size = rom::WRITE_BLOCK);
    // One block of that stream with the sequence number given; `output` is what it inflates to.
    void send_block(std::uint32_t seq, std::span<const std::uint8_t> block, std::size_t output);
    // The same block once, its bytes intact but its checksum wrong, as a block damaged on the line
    // would arrive; throws RomRefused when the chip refuses it, as it should with 0x07.
    void send_damaged_block(std::uint32_t seq, std::span<const std::uint8_t> block, std::size_t output);
    // SYNC at the rate the link is at, its extra answers drained: whether the chip answered.
    bool sync();
    // CHANGE_BAUDRATE sent, and its answer let go by unread as if lost; the host keeps its rate.
    void request_baud_unheard(int baud);
    // The host's end of the link moved to `baud`, then SYNC there: whether the chip answered.
    bool sync_at(int baud);
    int baud() const { return baud_; }

    // Told of each request asked again because its answer was missing, damaged or implausible.
    void on_request_repeated(RepeatFn fn);

private:
    bool try_sync();
    std::optional<chip::SecurityInfo> ask_security();
    std::uint32_t read_word(std::uint32_t address);
    void read_details(chip::ChipInfo& chip);
    void hold_locks_against_efuses(chip::ChipInfo& chip);
    std::uint32_t read_jedec_id();
    std::uint32_t run_rdid();
    std::uint32_t agreed_register(std::uint32_t address);
    void answered_readings(Readings<std::optional<chip::SecurityInfo>>& security);
    void repeated(rom::Op op, int attempt, const std::string& why);

    Transport& transport_;
    CommandLink link_;
    int baud_ = rom::ROM_BAUD;  // the run opens the port at the ROM's own rate
    RepeatFn on_repeat_;
};

}  // namespace flasher
