#include "devsim/cable.h"

#include <algorithm>

namespace devsim {

namespace {

// EN rises slowly through the board's RC network, so the chip latches its boot pins a few
// milliseconds after RTS lets go; a host that releases DTR sooner gets a flash boot.
constexpr auto STRAP_SAMPLE_DELAY = std::chrono::milliseconds(5);

// How far into the first erase the cable is pulled when asked to: early enough that a host's
// wait for a long erase is what notices, not the reply.
constexpr auto DROP_INTO_ERASE = std::chrono::milliseconds(100);

// The auto-reset transistor pair: EN is pulled low only by RTS alone, GPIO9 only by DTR alone.
bool holds_en_low(bool dtr, bool rts) { return rts && !dtr; }
bool holds_boot_pin_low(bool dtr, bool rts) { return dtr && !rts; }

}  // namespace

Cable::Cable(const Faults& faults, LinkModel& line, SimulatedChip& chip)
    : faults_(faults), line_(line), chip_(chip) {}

void Cable::settle(Clock::time_point now) {
    if (strap_sample_at_ && now >= *strap_sample_at_ && (!drop_at_ || *strap_sample_at_ <= *drop_at_)) {
        auto at = *strap_sample_at_;
        strap_sample_at_.reset();
        chip_.boot(at, holds_boot_pin_low(dtr_, rts_));
    }
    if (drop_at_ && now >= *drop_at_)
        pull(*drop_at_);
    if (returns_at_ && now >= *returns_at_)
        plug_back(*returns_at_);
}

// The board is powered from the same cable, so the chip stops with the link.
void Cable::pull(Clock::time_point at) {
    dropped_ = true;
    ++drops_;
    drop_at_.reset();
    strap_sample_at_.reset();
    line_.clear();
    chip_.stop();
    if (faults_.link_returns_after)
        returns_at_ = at + *faults_.link_returns_after;
}

// Powered up again: the chip comes up in its loader at 115200 with everything but its flash
// forgotten. A host that drives the reset lines would put it there anyway, and one on a
// pseudo-terminal has no lines to do it with.
void Cable::plug_back(Clock::time_point at) {
    dropped_ = false;
    returns_at_.reset();
    dtr_ = rts_ = false;
    if (faults_.returns_as_chip_id)
        chip_.become(*faults_.returns_as_chip_id);
    if (faults_.returns_with_flash_crypt_cnt)
        chip_.set_flash_crypt_cnt(*faults_.returns_with_flash_crypt_cnt);
    chip_.boot(at, true);
}

void Cable::set_lines(bool dtr, bool rts, Clock::time_point now) {
    settle(now);
    if (dropped_)
        return;
    bool was_in_reset = holds_en_low(dtr_, rts_);
    dtr_ = dtr;
    rts_ = rts;
    bool now_in_reset = holds_en_low(dtr_, rts_);
    if (!was_in_reset && now_in_reset) {
        chip_.stop();
        strap_sample_at_.reset();
        line_.drop_in_flight(now);
    } else if (was_in_reset && !now_in_reset) {
        strap_sample_at_ = now + STRAP_SAMPLE_DELAY;
    }
}

void Cable::enter_download_mode(Clock::time_point now) {
    strap_sample_at_.reset();
    settle(now);
    if (dropped_)
        return;
    chip_.boot(now, true);
}

Cable::Clock::time_point Cable::receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    settle(now);
    Clock::time_point arrived = now;
    for (std::uint8_t byte : bytes) {
        if (dropped_)
            break;
        if (faults_.corrupt_host_byte_at && host_bytes_ == *faults_.corrupt_host_byte_at)
            byte ^= 0x01;
        ++host_bytes_;
        arrived = line_.host_byte_arrival(now);
        auto erase = chip_.take_byte(byte, arrived);
        if (erase && faults_.drop_during_first_erase && drops_ == 0)
            drop_at_ = erase->started + std::min<Clock::duration>(DROP_INTO_ERASE, erase->work / 2);
        if (drops_ == 0 && faults_.drop_link_after && host_bytes_ >= *faults_.drop_link_after)
            pull(arrived);
    }
    return arrived;
}

std::vector<std::uint8_t> Cable::take_output(std::size_t max, Clock::time_point now,
                                             std::optional<Clock::time_point>* next_ready) {
    settle(now);
    std::vector<std::uint8_t> bytes;
    if (!dropped_)
        bytes = line_.take(max, now);
    if (next_ready) {
        auto next = dropped_ ? std::nullopt : line_.next_due();
        for (const auto& event : {strap_sample_at_, drop_at_, returns_at_}) {
            if (event && (!next || *event < *next))
                next = event;
        }
        *next_ready = next;
    }
    return bytes;
}

void Cable::discard_output(Clock::time_point now) {
    settle(now);
    line_.discard_due(now);
}

bool Cable::dropped(Clock::time_point now) {
    settle(now);
    return dropped_;
}

std::size_t Cable::drops(Clock::time_point now) {
    settle(now);
    return drops_;
}

}  // namespace devsim
