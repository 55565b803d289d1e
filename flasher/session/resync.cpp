#include <algorithm>
#include <utility>

#include "lost_link.h"
#include "phrases.h"
#include "session.h"

namespace flasher {
namespace {

// A chip may still be busy with the request whose answer went missing (an erase slower than its
// timeout): it gets half as long again to finish before it counts as silent, and never less than this.
constexpr std::chrono::milliseconds LEAST_PATIENCE{2000};

std::chrono::milliseconds patience_for(std::chrono::milliseconds allowed) { return std::max(LEAST_PATIENCE, allowed / 2); }

}  // namespace

void Session::count_repeats(Loader& loader) {
    loader.on_request_repeated([this](const RequestRepeat& repeat) {
        ++trouble_.requests_repeated;
        if (repeat.op == rom::Op::change_baudrate)
            report_.baud_unclear(job_.baud, repeat.why);
        else
            report_.request_repeated(repeat.why, repeat.attempt, repeat.attempts);
    });
}

Resync Session::resync_after(const std::string& why, std::optional<rom::Op> pending, std::chrono::milliseconds allowed) {
    ++trouble_.resyncs;
    report_.resyncing(port, why);
    const Resync found = loader_->resync(pending, patience_for(allowed));
    report_.in_step(found.took);
    return found;
}

void Session::begin_pass(const Image& image, const WritePlan& plan) {
    image_offset_ = image.offset;
    image_kept_bytes_ = plan.kept_bytes();
}

std::optional<BrokenStream> Session::take_broken_stream(const Image& image) {
    std::optional<BrokenStream> broken = std::exchange(broken_stream_, std::nullopt);
    if (!broken || image.offset != image_offset_ || broken->begin < image.offset)
        return std::nullopt;
    return BrokenStream{broken->begin - image.offset, broken->acked - image.offset};
}

// A stream whose BEGIN or block went without a clear answer is never sent on blindly: once the
// link is in step again, an answer that turned up late lets it carry on where it was; otherwise
// the image is compared again and what differs goes in a new stream.
WriteStats Session::write_stream(std::uint32_t offset, std::size_t size, const CompressedImage& stream, const ProgressFn& progress) {
    StreamPosition from;
    std::size_t acked = 0;
    const ProgressFn noting = [&](std::uint32_t address, std::size_t done) {
        acked = done;
        if (progress)
            progress(address, done);
    };
    for (;;) {
        try {
            return loader_->write(offset, size, stream, noting, from);
        } catch (const StreamBroken& broken) {
            const bool block = broken.op != rom::Op::flash_defl_begin;
            const std::string request = op_name(broken.op) + (block ? " block " + std::to_string(broken.at.next_block) : "");
            const std::string why = std::string(broken.what()) + (block ? " (block " + std::to_string(broken.at.next_block) + ")" : "");
            if (const auto stop = budget_.refuse(in_place()))
                throw Error(ErrorKind::protocol, why + "; " + std::string(NO_PROGRESS_PHRASE) + ": " + *stop);
            const auto started = Clock::now();
            Resync found;
            try {
                found = resync_after(why, broken.op, broken.allowed);
            } catch (const Error&) {
                budget_.spend(Clock::now() - started);
                throw;
            }
            budget_.spend(Clock::now() - started);
            if (found.late_answer != true) {
                broken_stream_ = BrokenStream{offset, offset + (broken.at.begun ? acked : 0)};
                throw Resynced(why);
            }
            report_.late_answer(request);
            from = StreamPosition{true, block ? broken.at.next_block + 1 : 0};
        }
    }
}

}  // namespace flasher
