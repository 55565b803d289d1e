#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flasher/chip/little_endian.h"
#include "flasher/commands/commands.h"
#include "flasher/protocol/protocol.h"
#include "flasher/protocol/slip.h"
#include "tests/support/pass_through_transport.h"

// One bit of one answer flipped on its way to the flasher, as a noisy line flips it: nothing in an
// answer's frame would tell. `bit` counts from the first bit of the decoded frame, so value_bit and
// payload_bit below name the field.
struct AnswerFlip {
    static constexpr std::size_t EVERY = 0;

    flasher::rom::Op op;
    std::optional<std::uint32_t> address;  // READ_REG: only the answers to reads of this register
    std::size_t nth = 1;                   // of those answers, from 1; EVERY: each of them
    std::size_t bit = 0;
};

// Bit n of the header's value field, where READ_REG puts the register.
inline std::size_t value_bit(std::size_t n) { return 4 * 8 + n; }
// Bit n of byte `byte` of the answer's payload (GET_SECURITY_INFO: flags at 0, crypt count at 4, chip id at 12).
inline std::size_t payload_bit(std::size_t byte, std::size_t n) { return (flasher::rom::HEADER_SIZE + byte) * 8 + n; }

// The flips for each connection a run makes, the first connection's first: a run that reconnects
// makes a transport for every try at the port, and only the ones that open count.
struct FlipPlan {
    std::vector<std::vector<AnswerFlip>> connections;
    std::size_t opened = 0;
};

// Hands everything through, except that it takes the chip's answers apart, flips the chosen bits
// and puts them together again; the requests it sees tell it which register each READ_REG answer
// is for, since the chip answers in order.
class AnswerFlipTransport : public PassThroughTransport {
public:
    AnswerFlipTransport(std::unique_ptr<flasher::Transport> inner, std::shared_ptr<FlipPlan> plan)
        : PassThroughTransport(std::move(inner)), plan_(std::move(plan)) {}

    void open(const std::string& name, int baud) override {
        PassThroughTransport::open(name, baud);
        if (plan_->opened < plan_->connections.size())
            flips_ = plan_->connections[plan_->opened];
        ++plan_->opened;
        seen_.assign(flips_.size(), 0);
    }

    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override {
        std::vector<std::vector<std::uint8_t>> requests;
        requests_.feed(bytes, requests);
        for (const auto& request : requests)
            if (request.size() >= flasher::rom::HEADER_SIZE + 4 && request[1] == std::uint8_t(flasher::rom::Op::read_reg))
                reads_.push_back(flasher::le::u32_at(request, flasher::rom::HEADER_SIZE));
        PassThroughTransport::write(bytes, deadline);
    }

    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) override {
        while (out_.empty()) {
            std::uint8_t chunk[256];
            const std::size_t got = PassThroughTransport::read(chunk, deadline);
            if (got == 0)
                return 0;
            for (std::size_t i = 0; i < got; ++i)
                take(chunk[i]);
        }
        const std::size_t count = std::min(buffer.size(), out_.size());
        std::copy_n(out_.begin(), count, buffer.begin());
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }

    void discard_input() override {
        out_.clear();
        body_.clear();
        in_frame_ = false;
        PassThroughTransport::discard_input();
    }

private:
    // Bytes outside frames (boot text) go through as they come; a frame goes once its closing 0xC0 is in.
    void take(std::uint8_t byte) {
        if (byte != flasher::slip::END) {
            if (in_frame_)
                body_.push_back(byte);
            else
                out_.push_back(byte);
            return;
        }
        if (!in_frame_ || body_.empty()) {
            if (in_frame_)
                out_.push_back(flasher::slip::END);  // an empty frame: this 0xC0 opens the next one
            in_frame_ = true;
            return;
        }
        pass_frame();
        body_.clear();
        in_frame_ = false;
    }

    void pass_frame() {
        std::vector<std::uint8_t> wrapped{flasher::slip::END};
        wrapped.insert(wrapped.end(), body_.begin(), body_.end());
        wrapped.push_back(flasher::slip::END);
        std::vector<std::vector<std::uint8_t>> frames;
        flasher::slip::Decoder decoder;
        decoder.feed(wrapped, frames);
        if (frames.size() != 1 || frames.front().size() < flasher::rom::HEADER_SIZE || frames.front()[0] != flasher::rom::DIR_RESPONSE) {
            out_.insert(out_.end(), wrapped.begin(), wrapped.end());
            return;
        }
        std::vector<std::uint8_t>& frame = frames.front();
        const auto op = static_cast<flasher::rom::Op>(frame[1]);
        std::optional<std::uint32_t> address;
        if (op == flasher::rom::Op::read_reg && !reads_.empty()) {
            address = reads_.front();
            reads_.pop_front();
        }
        for (std::size_t i = 0; i < flips_.size(); ++i) {
            const AnswerFlip& flip = flips_[i];
            if (flip.op != op || (flip.address && flip.address != address))
                continue;
            ++seen_[i];
            if ((flip.nth == AnswerFlip::EVERY || flip.nth == seen_[i]) && flip.bit / 8 < frame.size())
                frame[flip.bit / 8] ^= static_cast<std::uint8_t>(1u << (flip.bit % 8));
        }
        const std::vector<std::uint8_t> encoded = flasher::slip::encode(frame);
        out_.insert(out_.end(), encoded.begin(), encoded.end());
    }

    std::shared_ptr<FlipPlan> plan_;
    std::vector<AnswerFlip> flips_;
    std::vector<std::size_t> seen_;  // answers each flip has matched so far
    flasher::slip::Decoder requests_;
    std::deque<std::uint32_t> reads_;  // registers asked for, whose answers have not come yet
    std::deque<std::uint8_t> out_;
    std::vector<std::uint8_t> body_;
    bool in_frame_ = false;
};
