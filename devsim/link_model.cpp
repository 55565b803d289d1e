/*
 * Works out when bytes cross a simulated serial line. send() gives each chip byte a due time and
 * queues it; take() hands over those already due, garbling any sent at a rate other than the
 * host's at that time. Callers pass in the current time, so no clock is read here.
 */
#include "devsim/link_model.h"

#include <algorithm>

namespace devsim {

LinkModel::LinkModel(bool limit_to_baud, int initial_host_baud)
    : limit_to_baud_(limit_to_baud), host_baud_(initial_host_baud), previous_host_baud_(initial_host_baud) {}

LinkModel::Clock::duration LinkModel::byte_time(int baud) const {
    if (!limit_to_baud_ || baud <= 0)
        return Clock::duration::zero();
    // At 115200 baud a byte takes 86805 ns.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / baud));
}

LinkModel::Clock::time_point LinkModel::host_byte_arrival(Clock::time_point now) {
    // An idle line starts at `now`, a busy one after the byte before.
    host_line_free_ = std::max(host_line_free_, now) + byte_time(host_baud_);
    return limit_to_baud_ ? host_line_free_ : now;
}

void LinkModel::send(std::span<const std::uint8_t> bytes, Clock::time_point earliest, int baud) {
    for (std::uint8_t byte : bytes) {
        chip_line_free_ = std::max(chip_line_free_, earliest) + byte_time(baud);
        queue_.push_back({byte, baud, limit_to_baud_ ? chip_line_free_ : earliest});
    }
}

std::vector<std::uint8_t> LinkModel::take(std::size_t max, Clock::time_point now) {
    std::vector<std::uint8_t> out;
    while (!queue_.empty() && out.size() < max && queue_.front().due <= now) {
        const Pending& next = queue_.front();
        // Judged at the due time, not when the host reads, so a byte that arrived before a rate
        // change stays intact.
        out.push_back(next.baud == host_baud_at(next.due) ? next.byte : garble(next.byte));
        queue_.pop_front();
    }
    return out;
}

void LinkModel::discard_due(Clock::time_point now) {
    while (!queue_.empty() && queue_.front().due <= now)
        queue_.pop_front();
}

void LinkModel::drop_in_flight(Clock::time_point now) {
    while (!queue_.empty() && queue_.back().due > now)
        queue_.pop_back();
    // Frees the line at once, so the next reply does not wait behind lost bytes.
    chip_line_free_ = std::min(chip_line_free_, now);
}

void LinkModel::clear() { queue_.clear(); }

std::optional<LinkModel::Clock::time_point> LinkModel::next_due() const {
    if (queue_.empty())
        return std::nullopt;
    return queue_.front().due;
}

void LinkModel::set_host_baud(int baud, Clock::time_point now) {
    if (baud == host_baud_)
        return;
    // Only one earlier rate is kept, so times before the latest change are all judged by it.
    previous_host_baud_ = host_baud_;
    host_baud_ = baud;
    host_baud_since_ = now;
}

int LinkModel::host_baud_at(Clock::time_point when) const {
    return when >= host_baud_since_ ? host_baud_ : previous_host_baud_;
}

}  // namespace devsim
