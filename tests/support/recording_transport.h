/*
 * Decodes the SLIP frames the host writes into a log the test owns, while the original bytes go on
 * unchanged. Each call is logged before it is forwarded, so an entry shows what was attempted even
 * if the inner transport throws. The log is held by reference, so it outlives a closed port and
 * can gather several connections.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "flasher/protocol/protocol.h"
#include "flasher/protocol/slip.h"
#include "tests/support/pass_through_transport.h"

// Passes everything through to the simulated chip and keeps what the host asked for, so a test
// can tell which commands reached the chip and whether the port was opened at all.
class RecordingTransport : public PassThroughTransport {
public:
    struct Log {
        bool opened = false;
        std::vector<std::vector<std::uint8_t>> requests;
        std::vector<int> bauds;

        std::size_t count(flasher::rom::Op op) const {
            return std::count_if(requests.begin(), requests.end(), [op](const auto& r) { return r[1] == static_cast<std::uint8_t>(op); });
        }
        // The pointer leads into requests: a later write or a reset of the log can invalidate it.
        // Null means no such request.
        const std::vector<std::uint8_t>* first(flasher::rom::Op op) const {
            for (const auto& r : requests)
                if (r[1] == static_cast<std::uint8_t>(op))
                    return &r;
            return nullptr;
        }
    };

    RecordingTransport(std::unique_ptr<flasher::Transport> inner, Log& log) : PassThroughTransport(std::move(inner)), log_(log) {}

    void open(const std::string& name, int baud) override {
        log_.opened = true;
        PassThroughTransport::open(name, baud);
    }
    void set_baud(int baud) override {
        // Holds later changes only; the rate given to open is not recorded.
        log_.bauds.push_back(baud);
        PassThroughTransport::set_baud(baud);
    }
    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override {
        std::vector<std::vector<std::uint8_t>> frames;
        decoder_.feed(bytes, frames);
        // Dropping short frames is what lets count and first read r[1] unchecked.
        for (auto& frame : frames)
            if (frame.size() >= flasher::rom::HEADER_SIZE)
                log_.requests.push_back(std::move(frame));
        PassThroughTransport::write(bytes, deadline);
    }

private:
    Log& log_;
    // Kept between writes, so a frame split over two calls can still be completed.
    flasher::slip::Decoder decoder_;
};
