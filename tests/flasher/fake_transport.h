#pragma once

#include <vector>

#include "transport.h"

// A link whose chip has said everything in `incoming` already, handed out a few bytes per read so
// that frames arrive split; when it is used up, a read reports its deadline gone at once.
class FakeTransport : public flasher::Transport {
public:
    std::vector<std::uint8_t> incoming;
    std::vector<std::uint8_t> written;
    std::size_t chunk = 5;

    void open(const std::string&, int) override {}
    void close() override {}
    void set_baud(int) override {}
    bool set_dtr(bool) override { return true; }
    bool set_rts(bool) override { return true; }
    void write(std::span<const std::uint8_t> bytes, flasher::Deadline) override {
        written.insert(written.end(), bytes.begin(), bytes.end());
    }
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline) override {
        std::size_t count = std::min({chunk, buffer.size(), incoming.size() - at_});
        std::copy_n(incoming.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer.begin());
        at_ += count;
        return count;
    }
    void discard_input() override { at_ = incoming.size(); }

private:
    std::size_t at_ = 0;
};
