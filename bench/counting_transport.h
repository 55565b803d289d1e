#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "flasher/protocol/slip.h"
#include "flasher/transport/transport.h"

namespace bench {

// What crossed the wire during one or more flasher runs, as the host saw it, and where the
// host's time went. Filled by CountingTransport; read once the runs are over.
struct WireTally {
    // Bytes after SLIP, by the line rate they travelled at.
    std::map<int, std::uint64_t> to_device;
    std::map<int, std::uint64_t> to_host;
    std::uint64_t requests = 0;       // frames the host sent
    std::uint64_t reply_packets = 0;  // frames the device sent
    std::uint64_t data_blocks = 0;    // FLASH_DATA and FLASH_DEFL_DATA frames among the requests
    std::uint64_t erased_bytes = 0;   // whole sectors under every flash BEGIN, as the ROM erases them
    std::uint64_t hashed_bytes = 0;   // flash bytes every SPI_FLASH_MD5 asked the chip to read
    // The bytes every BEGIN says its stream will write, in whole 256-byte pages: the wire cannot
    // see what the chip programmed, and a stream cut short counts as if it had finished.
    std::uint64_t programmed_bytes = 0;
    int runs = 0;                     // port openings
    std::chrono::nanoseconds port_open{};  // from each open to its close
    std::chrono::nanoseconds writing{};
    std::chrono::nanoseconds reading{};

    std::uint64_t total_to_device() const;
    std::uint64_t total_to_host() const;
    // Both directions at 10 bits a byte of the rate each byte was sent at; the protocol takes
    // turns, so the two directions add up rather than overlap.
    double link_seconds() const;
};

// A transport that passes everything to another one and counts it into a tally.
class CountingTransport final : public flasher::Transport {
public:
    CountingTransport(std::unique_ptr<flasher::Transport> inner, std::shared_ptr<WireTally> tally);

    void open(const std::string& port_name, int baud) override;
    void close() override;
    void set_baud(int baud) override;
    bool set_dtr(bool asserted) override { return inner_->set_dtr(asserted); }
    bool set_rts(bool asserted) override { return inner_->set_rts(asserted); }
    bool set_dtr_rts(bool dtr, bool rts) override { return inner_->set_dtr_rts(dtr, rts); }
    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override;
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) override;
    void discard_input() override { inner_->discard_input(); }

private:
    void note_request(const std::vector<std::uint8_t>& frame);

    std::unique_ptr<flasher::Transport> inner_;
    std::shared_ptr<WireTally> tally_;
    int baud_ = 0;
    bool open_ = false;
    flasher::Clock::time_point opened_at_{};
    flasher::slip::Decoder requests_;
    flasher::slip::Decoder replies_;
    std::vector<std::vector<std::uint8_t>> frames_;
};

flasher::TransportFactory counting(flasher::TransportFactory inner, std::shared_ptr<WireTally> tally);

}  // namespace bench
