#pragma once

#include <memory>
#include <utility>

#include "flasher/transport/transport.h"

// A transport that hands every call on to the one it wraps. Test transports derive from it and
// override only the call they watch or change, so each of them stays a faithful link otherwise.
class PassThroughTransport : public flasher::Transport {
public:
    explicit PassThroughTransport(std::unique_ptr<flasher::Transport> inner) : inner_(std::move(inner)) {}

    void open(const std::string& name, int baud) override { inner_->open(name, baud); }
    void close() override { inner_->close(); }
    void set_baud(int baud) override { inner_->set_baud(baud); }
    bool set_dtr(bool asserted) override { return inner_->set_dtr(asserted); }
    bool set_rts(bool asserted) override { return inner_->set_rts(asserted); }
    bool set_dtr_rts(bool dtr, bool rts) override { return inner_->set_dtr_rts(dtr, rts); }
    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override { inner_->write(bytes, deadline); }
    std::size_t read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) override { return inner_->read(buffer, deadline); }
    void discard_input() override { inner_->discard_input(); }

protected:
    flasher::Transport& inner() { return *inner_; }

private:
    std::unique_ptr<flasher::Transport> inner_;
};
