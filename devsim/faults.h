#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "flasher/chip/chip_facts.h"
#include "flasher/protocol/protocol.h"

namespace devsim {

// Bits of one BEGIN's offset or size flipped on the line. No checksum covers a BEGIN, so the chip
// takes it as it arrives: it erases and writes away from where it was asked to, or more or less
// than it was asked to.
struct BeginDamage {
    enum class Word { offset, size };
    std::size_t nth = 1;    // which FLASH_BEGIN or FLASH_DEFL_BEGIN the chip hears, counting from 1
    Word word = Word::offset;
    std::uint32_t mask = 1;  // XORed into the word; a bit from 0 to 31 is the mask 1 << bit

    BeginDamage() = default;
    // One bit; a bit outside 0 to 31 damages nothing.
    constexpr BeginDamage(std::size_t nth_begin, Word damaged, int bit)
        : nth(nth_begin), word(damaged), mask(bit >= 0 && bit < 32 ? 1u << bit : 0u) {}
    static constexpr BeginDamage flipping(std::size_t nth_begin, Word damaged, std::uint32_t bits) {
        BeginDamage damage;
        damage.nth = nth_begin;
        damage.word = damaged;
        damage.mask = bits;
        return damage;
    }
};

// One bit of the value in one of the chip's answers flipped on the line, inside a field no checksum
// covers: the frame stays whole, only the value the host reads changes.
struct AnswerFlip {
    enum class Answer { security_info, read_reg, flash_md5 };
    Answer answer = Answer::security_info;
    // Which answer to that request, counting from 1 over the chip's life; answers that refuse the
    // request carry no value and are not counted.
    std::size_t nth = 1;
    // READ_REG: only reads of this register are counted; any register when unset.
    std::optional<std::uint32_t> address;
    // GET_SECURITY_INFO: a bit of its 20-byte payload, byte bit / 8 (flags 0-3, crypt count 4, key
    // purposes 5-11, chip id 12-15, eco version 16-19); READ_REG: a bit of the value, 0 to 31;
    // SPI_FLASH_MD5: which of the 32 hex digits turns into another hex digit, as a flipped bit may
    // leave it (one that leaves no hex digit is a damaged answer, which the host sees at once).
    // A bit outside these flips nothing.
    int bit = 0;

    static AnswerFlip in_security_info(std::size_t nth, std::size_t byte, int bit_of_byte) {
        return {Answer::security_info, nth, std::nullopt, static_cast<int>(byte * 8) + bit_of_byte};
    }
    static AnswerFlip in_register(std::size_t nth, std::uint32_t address, int bit) {
        return {Answer::read_reg, nth, address, bit};
    }
    static AnswerFlip in_any_register(std::size_t nth, int bit) { return {Answer::read_reg, nth, std::nullopt, bit}; }
    static AnswerFlip in_md5_digit(std::size_t nth, int digit) { return {Answer::flash_md5, nth, std::nullopt, digit}; }
};

// GET_SECURITY_INFO requests that arrive damaged for as long as the chip lives.
inline constexpr std::size_t ALWAYS = static_cast<std::size_t>(-1);

// What the chip does with a data block whose sequence number its stream has already taken.
enum class RepeatedBlock {
    refused,    // refused as out of order (error 0x05), the stream going on as before: what a chip does unless told
    fed_again,  // answered as taken and fed to the inflater a second time
};

// Faults the simulated device can be told to show, each on its own or together.
struct Faults {
    bool silent = false;                                   // never answers anything
    std::uint32_t chip_id = flasher::chip::ESP32C6_CHIP_ID;  // another chip, e.g. ESP32C3_CHIP_ID
    std::optional<std::size_t> drop_link_after;            // the link dies after N bytes from the host
    std::optional<std::size_t> corrupt_host_byte_at;       // host byte N (0-based) arrives altered
    bool flip_bit_on_write = false;                        // one programmed bit silently flips
    bool flip_bit_on_every_write = false;                  // and again in every later write: worn-out flash
    bool limit_to_baud = false;                            // 10 bits a byte at the current baud
    std::chrono::microseconds reply_latency{0};            // before each reply
    std::chrono::microseconds erase_time_per_block{0};     // per 64 KiB erased at a BEGIN
    std::chrono::microseconds md5_time_per_mb{0};          // per 1,000,000 bytes an MD5 reads
    std::chrono::microseconds program_time_per_page{0};    // per 256-byte page the chip programs
    bool noise_before_sync = false;                        // stray bytes after the boot text

    // Line noise on the host's data blocks: a FLASH_DATA / FLASH_DEFL_DATA frame is damaged (one payload
    // byte altered after SLIP decoding, so its checksum fails and the ROM answers error 0x07, having
    // counted the block all the same) only the FIRST time a given block (known by where its stream
    // begins and its seq) is sent: a stream taken up again from the same place is not struck again.
    std::size_t noise_every_data_frame = 0;        // every Nth first-sent data block is damaged; 0 = off
    std::vector<std::uint32_t> damage_block_seqs;  // these seqs of every stream, first send only
    bool damage_last_block = false;                // seq == num_blocks-1 of every stream, first send only
    // The Nth DATA frame (1-based, counting every data frame received) is carried out by the chip but
    // its reply never reaches the host.
    std::optional<std::size_t> lose_reply_to_data_frame;
    bool secure_boot = false;           // GET_SECURITY_INFO flags bit 0 (SECURE_BOOT_EN)
    std::uint8_t flash_crypt_cnt = 0;   // GET_SECURITY_INFO byte 4, as burnt: an odd number of set bits = encryption on
    int revision_major = 0;             // chip revision in the eFuse word at 0x600B0850
    int revision_minor = 1;             //   (minor bits 18..21, major bits 22..23); today's chip is v0.1
    // The link goes away like a pulled cable (after drop_link_after host bytes, or drop_during_first_erase) and,
    // when this is set, comes back after this long: in-process, opening the port fails as a missing
    // port until then and succeeds after; on the pty the symlink disappears and the same path appears
    // again on a fresh pseudo-terminal. On its return the chip has been power-cycled into its loader
    // (download mode, 115200, flash attach and params cleared, any unfinished write forgotten), flash
    // contents kept as they were, and it answers as `returns_as_chip_id` when set (e.g. 5 = ESP32-C3).
    // The link goes away once at most in the device's life, at whichever trigger comes first; once
    // back it stays up, so a host that carries on after a reconnect is not pulled a second time.
    std::optional<std::chrono::milliseconds> link_returns_after;
    std::optional<std::uint32_t> returns_as_chip_id;
    // The link goes away 100 ms into the erase of the first FLASH_DEFL_BEGIN the chip receives
    // (halfway through a shorter one, at once when erasing takes no time); its reply never arrives.
    // The sectors are erased already: the simulated flash erases at the start of the wait.
    bool drop_during_first_erase = false;
    // Each strikes its BEGIN; two naming the same BEGIN both strike it.
    std::vector<BeginDamage> damage_begins;
    // The first N GET_SECURITY_INFO requests (ALWAYS: every one) arrive with one bit of their length
    // flipped, so the ROM refuses them as malformed (error 0x05), as it refuses any damaged request.
    std::size_t security_info_refusals = 0;
    // The chip that comes back after the link went away reports this flash-crypt count: firmware may
    // burn the count at its first boot, so the chip may be locked when it returns.
    std::optional<std::uint8_t> returns_with_flash_crypt_cnt;
    // Each strikes once; several may strike the same answer.
    std::vector<AnswerFlip> flip_answers;

    // Faults of the chip's answers and of its pace, counted in reply packets as they go onto the
    // line (a SYNC's eight answers are eight) or in data frames (FLASH_DATA, FLASH_DEFL_DATA,
    // resends included), from 1; 0 is off.
    std::size_t flip_reply_bit_every = 0;        // one bit of every Nth reply flipped on the line, SLIP bytes and all
    std::uint32_t reply_noise_seed = 1;          // picks each of those bits
    std::size_t lose_data_reply_every = 0;       // every Nth data frame is carried out, but its reply is lost
    std::size_t lose_data_request_every = 0;     // every Nth data frame never reaches the chip
    std::size_t chatter_before_reply_every = 0;  // the device's own log text, holding a 0xC0, just before every Nth reply
    // Every Nth BEGIN erases for this much longer than the chip maker's documented timeout for its
    // size (40 s per 1,000,000 bytes, at least 3 s), as a worn flash does; its answer comes after that.
    std::size_t slow_erase_every = 0;
    std::chrono::milliseconds slow_erase_over{500};
    // The chip browns out just after the data frame of each of these counts (FLASH_DATA and
    // FLASH_DEFL_DATA frames that reach it, from 1, resends included), once the block is carried
    // out and before its answer goes: it restarts into its loader at 115200 behind the same port,
    // prints its boot text, and forgets what a reset clears (attach, flash parameters, the
    // unfinished write, the rate it was switched to, registers). Its flash keeps what was programmed;
    // a SYNC at whatever rate the host is still at is answered at that rate, as at any reset.
    std::vector<std::size_t> restart_after_data_frames;
    // After this many requests the chip answers nothing more, not even after a reset, while its
    // port stays: a hung or broken chip behind a working adapter.
    std::optional<std::size_t> mute_after_requests;

    // What the flasher's recoveries take on trust of the chip, each broken on its own, as a chip that
    // behaves otherwise would; `torvanex-flash probe` tells them apart.
    // Each data block's output is programmed before the block is answered, as a later ROM or another
    // loader may do, instead of waiting in the ROM's 32 KiB buffer until that is full.
    bool programs_each_block = false;
    // A SYNC or an SPI_FLASH_MD5 in the middle of a compressed stream starts its inflater afresh, so
    // that the stream's next block cannot be unpacked.
    bool forgets_stream_on_request = false;
    // CHANGE_BAUDRATE is answered, but the chip keeps its rate and stops taking one from a SYNC
    // until it is reset: a SYNC at the new rate goes unheard, one at the old rate is answered.
    bool keeps_old_rate_after_baud_change = false;
    RepeatedBlock repeated_block = RepeatedBlock::refused;
    // The longest data block the chip takes, in bytes, whatever its BEGIN named: a longer FLASH_DATA or
    // FLASH_DEFL_DATA block is refused as malformed (error 0x05) and its stream goes on as before, as
    // a ROM whose request buffer holds no more would answer. 0 takes every block whole, up to the
    // size its BEGIN named, as devsim always has: nobody knows yet which of the two a real chip is.
    std::size_t largest_data_block = 0;
};

// How often the faults above struck, for a test to set against what the host reports.
struct FaultTally {
    std::size_t flipped_replies = 0;
    std::size_t lost_replies = 0;
    std::size_t lost_requests = 0;
    std::size_t chatters = 0;
    std::size_t slow_erases = 0;
    std::size_t restarts = 0;
    std::size_t flipped_answers = 0;  // answers whose value a flip_answers entry changed
};

}  // namespace devsim
