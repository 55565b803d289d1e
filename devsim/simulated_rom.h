#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devsim/faults.h"
#include "flasher/protocol/protocol.h"
#include "flasher/transport/transport.h"

namespace devsim {

inline constexpr std::size_t DEFAULT_FLASH_SIZE = 8 * 1024 * 1024;

// The ESP32-C6 ROM serial loader with its flash, driven byte by byte. Thread-safe: a transport
// on the host's thread feeds it and reads from it.
class SimulatedRom {
public:
    // Throws std::invalid_argument for a flash size or chip revision no real part has.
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
    // True while the link is away: from its drop until it returns, if it does.
    bool link_dropped() const;
    // How often the link has gone away (at most once), so a port opened before a drop can tell
    // that the link it had is gone even after a new one has come back.
    std::size_t link_drops() const;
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
    // Data blocks the line noise faults have damaged so far.
    std::size_t damaged_blocks() const;
    // How often each fault of the chip's answers and pace has struck so far.
    FaultTally struck() const;
    // Puts the ROM into download mode as a reset with the boot pin held would, for tests that
    // bypass the host's reset sequence.
    void enter_download_mode();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The in-process link for tests: opening any name other than `port_name` fails as a missing port,
// and so does `port_name` while the link is away. A port that was open when the link went away
// stays broken (every call but close() throws) until it is closed and opened again.
std::unique_ptr<flasher::Transport> make_in_process_transport(std::shared_ptr<SimulatedRom> rom,
                                                              std::string port_name = "SIM0");

}  // namespace devsim
