#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol.h"
#include "transport.h"

namespace devsim {

inline constexpr std::size_t DEFAULT_FLASH_SIZE = 8 * 1024 * 1024;

// Faults the simulated device can be told to show, each on its own or together.
struct Faults {
    bool silent = false;                                   // never answers anything
    std::uint32_t chip_id = flasher::rom::ESP32C6_CHIP_ID;  // another chip, e.g. ESP32C3_CHIP_ID
    std::optional<std::size_t> drop_link_after;            // the link dies after N bytes from the host
    std::optional<std::size_t> corrupt_host_byte_at;       // host byte N (0-based) arrives altered
    bool flip_bit_on_write = false;                        // one programmed bit silently flips
    bool limit_to_baud = false;                            // 10 bits a byte at the current baud
    std::chrono::microseconds reply_latency{0};            // before each reply
    std::chrono::microseconds erase_time_per_block{0};     // per 64 KiB erased at a BEGIN
    std::chrono::microseconds md5_time_per_mb{0};          // per 1,000,000 bytes an MD5 reads
    bool noise_before_sync = false;                        // stray bytes after the boot text
};

// The ESP32-C6 ROM serial loader with its flash, driven byte by byte. Thread-safe: a transport
// on the host's thread feeds it and reads from it.
class SimulatedRom {
public:
    explicit SimulatedRom(Faults faults = {}, std::size_t flash_size = DEFAULT_FLASH_SIZE);
    ~SimulatedRom();

    // Host to device; returns when the last of these bytes has reached the chip (later than now
    // only when the link is throttled). Bytes past a dropped link are lost.
    std::chrono::steady_clock::time_point receive(std::span<const std::uint8_t> bytes);
    // Device to host: the bytes whose time has come (latency and baud limit applied), at most
    // `max` of them; `next_ready` tells when more will be due, if any are queued.
    std::vector<std::uint8_t> take_output(std::size_t max, std::optional<std::chrono::steady_clock::time_point>* next_ready = nullptr);

    // Modem lines as the host drives them (asserted = pin low): RTS holds EN, DTR holds GPIO9.
    void set_lines(bool dtr, bool rts);
    void set_host_baud(int baud);
    bool link_dropped() const;
    // Drops what has already reached the host's side of the line; bytes still in flight stay.
    void discard_output();
    bool in_download_mode() const;

    // Flash contents; copy in before a test, inspect after.
    std::vector<std::uint8_t> flash() const;
    void load_flash(std::span<const std::uint8_t> image);
    // Counts FLASH_DEFL_*/FLASH_* images whose last block was programmed, for write-back.
    std::size_t completed_writes() const;
    // Bytes erased by every BEGIN since power-up, counted in whole sectors as the chip erases them.
    std::size_t erased_bytes() const;
    // Puts the ROM into download mode as a reset with the boot pin held would, for tests that
    // bypass the host's reset sequence.
    void enter_download_mode();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The in-process link for tests: opening any name other than `port_name` fails as a missing port.
std::unique_ptr<flasher::Transport> make_in_process_transport(std::shared_ptr<SimulatedRom> rom,
                                                              std::string port_name = "SIM0");

}  // namespace devsim
