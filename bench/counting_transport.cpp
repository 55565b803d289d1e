/*
 * Wraps a transport and tallies what passes through it, without changing the bytes. Reads and
 * writes go to the inner transport first, then their bytes are counted under the current baud rate
 * and decoded into frames. Each request frame also goes through note_request, which works out the
 * blocks, hashing, erasing and programming it asks for. The tally is shared, so it outlives the
 * transport and adds up over several of them.
 */
#include "bench/counting_transport.h"

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"
#include "flasher/protocol/protocol.h"

namespace bench {

namespace {

namespace le = flasher::le;
namespace rom = flasher::rom;

std::uint64_t sum(const std::map<int, std::uint64_t>& by_baud) {
    std::uint64_t total = 0;
    for (const auto& [baud, bytes] : by_baud)
        total += bytes;
    return total;
}

// Runs `step` and adds the time it took to `spent`, also when it throws.
template <typename Step>
auto timed(std::chrono::nanoseconds& spent, Step step) {
    struct Stopwatch {
        std::chrono::nanoseconds& spent;
        flasher::Clock::time_point began = flasher::Clock::now();
        // The destructor runs on return and on a throw alike, so a read that ends in an exception
        // still has its waiting time counted.
        ~Stopwatch() { spent += flasher::Clock::now() - began; }
    } stopwatch{spent};
    return step();
}

}  // namespace

std::uint64_t WireTally::total_to_device() const { return sum(to_device); }
std::uint64_t WireTally::total_to_host() const { return sum(to_host); }

// Ten bits a byte, each group at its own rate: 11520 bytes at 115200 baud and 46080 at 460800 take
// 1 s each, 2 s in all. The two directions are added up as if they never overlapped.
double WireTally::link_seconds() const {
    double seconds = 0;
    for (const auto* direction : {&to_device, &to_host})
        for (const auto& [baud, bytes] : *direction)
            seconds += double(bytes) * 10.0 / double(baud);
    return seconds;
}

CountingTransport::CountingTransport(std::unique_ptr<flasher::Transport> inner, std::shared_ptr<WireTally> tally)
    : inner_(std::move(inner)), tally_(std::move(tally)) {}

// The state changes only after the inner open succeeds, so a failed attempt counts as no run.
void CountingTransport::open(const std::string& port_name, int baud) {
    inner_->open(port_name, baud);
    baud_ = baud;
    open_ = true;
    opened_at_ = flasher::Clock::now();
    ++tally_->runs;
}

void CountingTransport::close() {
    inner_->close();
    // A second close, or one without an open, adds no time.
    if (open_)
        tally_->port_open += flasher::Clock::now() - opened_at_;
    open_ = false;
}

void CountingTransport::set_baud(int baud) {
    inner_->set_baud(baud);
    baud_ = baud;
}

void CountingTransport::write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) {
    timed(tally_->writing, [&] { inner_->write(bytes, deadline); });
    // Reached only if the write did not throw; the bytes of a failed write are neither counted nor
    // decoded.
    tally_->to_device[baud_] += bytes.size();
    frames_.clear();
    requests_.feed(bytes, frames_);
    for (const auto& frame : frames_)
        note_request(frame);
}

std::size_t CountingTransport::read(std::span<std::uint8_t> buffer, flasher::Deadline deadline) {
    const std::size_t got = timed(tally_->reading, [&] { return inner_->read(buffer, deadline); });
    tally_->to_host[baud_] += got;
    frames_.clear();
    // Only the first `got` bytes came from this read; the rest of the buffer must not reach the
    // decoder.
    replies_.feed(buffer.first(got), frames_);
    tally_->reply_packets += frames_.size();
    return got;
}

void CountingTransport::note_request(const std::vector<std::uint8_t>& frame) {
    ++tally_->requests;
    // Short frames count as requests, but have no fields to read here. The check also keeps the
    // reads below in range, as the furthest ends 16 bytes behind the header.
    if (frame.size() < rom::HEADER_SIZE + 16)
        return;
    const auto op = rom::Op(frame[1]);
    if (op == rom::Op::flash_data || op == rom::Op::flash_defl_data)
        ++tally_->data_blocks;
    if (op == rom::Op::spi_flash_md5) {
        tally_->hashed_bytes += le::u32_at(frame, rom::HEADER_SIZE + 4);
        return;
    }
    if (op != rom::Op::flash_begin && op != rom::Op::flash_defl_begin)
        return;
    // BEGIN names the size to erase, then the block count and size, then the offset.
    const std::uint64_t size = le::u32_at(frame, rom::HEADER_SIZE);
    const std::uint64_t offset = le::u32_at(frame, rom::HEADER_SIZE + 12);
    if (size == 0)
        return;
    // Erasing works on whole sectors, so the start goes down and the end goes up. With sectors of
    // 0x1000, offset 0x1800 and size 0x1000 cover 0x1000 to 0x3000, which is 0x2000 bytes. The
    // 64-bit sums cannot wrap for 32-bit fields.
    const std::uint64_t first = offset / flasher::chip::SECTOR_SIZE * flasher::chip::SECTOR_SIZE;
    const std::uint64_t end = (offset + size + flasher::chip::SECTOR_SIZE - 1) / flasher::chip::SECTOR_SIZE * flasher::chip::SECTOR_SIZE;
    tally_->erased_bytes += end - first;
    constexpr std::uint64_t PAGE = 256;
    // Counted in whole pages from the size alone: 1000 bytes make 1024.
    tally_->programmed_bytes += (size + PAGE - 1) / PAGE * PAGE;
}

flasher::TransportFactory counting(flasher::TransportFactory inner, std::shared_ptr<WireTally> tally) {
    // Each call makes a new inner transport but hands on the same tally, so the counts carry on
    // when a port is opened anew.
    return [inner = std::move(inner), tally = std::move(tally)] {
        return std::make_unique<CountingTransport>(inner(), tally);
    };
}

}  // namespace bench
