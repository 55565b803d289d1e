#pragma once

#include <functional>
#include <vector>

#include "flasher/protocol/slip.h"
#include "flasher/transport/transport.h"

// A link to a chip that has already said everything in `incoming`, plus whatever `respond` says
// to each request frame the host writes. Bytes are handed out a few per read so that frames
// arrive split; once they are used up, a read reports its deadline gone at once.
class FakeTransport : public flasher::Transport {
public:
    using Responder = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& request)>;

    std::vector<std::uint8_t> incoming;
    // Bytes that arrive only once a read has found the line silent, as an answer that comes late does.
    std::vector<std::uint8_t> after_silence;
    std::vector<std::uint8_t> written;
    Responder respond;
    std::size_t chunk = 5;
    int baud = 0;  // the last rate set

    void open(const std::string&, int) override {}
    void close() override {}
    void set_baud(int rate) override { baud = rate; }
    bool set_dtr(bool) override { return true; }
    bool set_rts(bool) override { return true; }
    void write(std::span<const std::uint8_t> bytes, flasher::Deadline) override {
        written.insert(written.end(), bytes.begin(), bytes.end());
        if (!respond)
            return;
        std::vector<std::vector<std::uint8_t>> requests;
        requests_.feed(bytes, requests);
        for (const auto& request : requests) {
            const std::vector<std::uint8_t> answer = respond(request);
            incoming.insert(incoming.end(), answer.begin(), answer.end());
        }
    }
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline) override {
        std::size_t count = std::min({chunk, buffer.size(), incoming.size() - at_});
        if (count == 0 && !after_silence.empty()) {
            incoming.insert(incoming.end(), after_silence.begin(), after_silence.end());
            after_silence.clear();
        }
        std::copy_n(incoming.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer.begin());
        at_ += count;
        return count;
    }
    void discard_input() override { at_ = incoming.size(); }

private:
    std::size_t at_ = 0;
    flasher::slip::Decoder requests_;
};
