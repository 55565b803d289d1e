/*
 * Plays the chip's side of the line. Host bytes pass through a SLIP decoder when both ends use the
 * same rate, and otherwise through a second one that looks only for a SYNC; finished frames go to
 * dispatch, where the faults strike, the loader answers and the replies are put on the line with
 * their time. The current rate, the mode and the time the chip is busy until tie these steps
 * together. A boot resets all three, but not the request count, the muting or the memory of the
 * first erase.
 */
#include "devsim/simulated_chip.h"

#include <algorithm>
#include <span>
#include <string>

#include "flasher/chip/chip_facts.h"

namespace devsim {

namespace {

constexpr std::uint8_t LINE_NOISE[] = {0x00, 0xFF, 0xF8, 0x80, 0x1E, 0xE0, 0xC0, 0x7F, 0x02, 0xFE, 0x00};

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Carries over only the faults the loader acts out itself; silence, latency and lost frames are
// dealt with in SimulatedChip. A loader option not copied here keeps its default.
RomLoader::Options loader_options(const Faults& faults, std::size_t flash_size) {
    RomLoader::Options options;
    options.chip_id = faults.chip_id;
    options.flash_size = flash_size;
    options.erase_time_per_block = faults.erase_time_per_block;
    options.md5_time_per_mb = faults.md5_time_per_mb;
    options.program_time_per_page = faults.program_time_per_page;
    options.flip_bit_on_write = faults.flip_bit_on_write;
    options.flip_bit_on_every_write = faults.flip_bit_on_every_write;
    options.security_flags = faults.secure_boot ? flasher::chip::SECURE_BOOT_EN : 0;
    options.flash_crypt_cnt = faults.flash_crypt_cnt;
    options.revision_word = RegisterFile::revision_word(faults.revision_major, faults.revision_minor);
    options.slow_erase_every = faults.slow_erase_every;
    options.slow_erase_over = faults.slow_erase_over;
    options.programs_each_block = faults.programs_each_block;
    options.forgets_stream_on_request = faults.forgets_stream_on_request;
    options.feeds_repeated_blocks = faults.repeated_block == RepeatedBlock::fed_again;
    options.largest_data_block = faults.largest_data_block;
    return options;
}

bool is_request(std::span<const std::uint8_t> frame, flasher::rom::Op op) {
    return frame.size() >= 2 && frame[0] == flasher::rom::DIR_REQUEST && frame[1] == std::uint8_t(op);
}

}  // namespace

// The line is held by reference and must outlive the chip.
SimulatedChip::SimulatedChip(const Faults& faults, std::size_t flash_size, LinkModel& line)
    : faults_(faults),
      loader_(loader_options(faults, flash_size)),
      line_(line),
      frame_faults_(faults),
      request_faults_(faults),
      answer_faults_(faults),
      reply_faults_(faults) {}

FaultTally SimulatedChip::struck() const {
    FaultTally tally;
    tally.flipped_replies = reply_faults_.flipped();
    tally.chatters = reply_faults_.chatters();
    tally.lost_replies = frame_faults_.lost_replies();
    tally.lost_requests = frame_faults_.lost_requests();
    tally.restarts = frame_faults_.restarts();
    tally.slow_erases = loader_.slow_erases();
    tally.flipped_answers = answer_faults_.flipped();
    return tally;
}

void SimulatedChip::boot(Clock::time_point at, bool download) {
    loader_.reset();
    chip_baud_ = flasher::rom::ROM_BAUD;
    rate_held_ = false;
    // Half a frame from before the reset must not be joined to the first bytes after it.
    decoder_.reset();
    autobaud_.reset();
    busy_until_ = at;
    mode_ = download ? Mode::download : Mode::running_app;
    // The state has changed even for a silent or muted chip; only the banner is left out.
    if (faults_.silent || mute_)
        return;
    const ChipProfile& chip = loader_.chip();
    line_.send(as_bytes(download ? download_banner(chip) : flash_boot_banner(chip)), at, chip_baud_);
    if (download && faults_.noise_before_sync)
        line_.send(LINE_NOISE, at, chip_baud_);
}

void SimulatedChip::stop() { mode_ = Mode::in_reset; }

void SimulatedChip::become(std::uint32_t chip_id) { loader_.become(chip_id); }

std::optional<SimulatedChip::FirstErase> SimulatedChip::take_byte(std::uint8_t byte, Clock::time_point arrived) {
    if (mode_ != Mode::download || faults_.silent)
        return std::nullopt;
    frames_.clear();
    // At equal rates the byte is heard as sent, and whatever the autobaud decoder had gathered is
    // stale.
    if (line_.host_baud() == chip_baud_) {
        autobaud_.reset();
        decoder_.feed(std::span(&byte, 1), frames_);
    } else {
        // The ROM measures the bit time of a SYNC's 0x55 run and retunes to whatever rate
        // the host uses; any other request sent at a wrong rate is line noise to it.
        autobaud_.feed(std::span(&byte, 1), frames_);
        // A host at 460800 facing a chip at 115200 is followed as soon as its whole SYNC is in,
        // and that SYNC is answered at 460800. A held rate rules this out.
        if (!rate_held_ && !frames_.empty() && RomLoader::is_sync_request(frames_.back())) {
            chip_baud_ = line_.host_baud();
            decoder_.reset();
            autobaud_.reset();
            return dispatch(frames_.back(), arrived);
        }
        // Frames decoded from the clean bytes are dropped, because at the wrong rate the chip
        // hears only the garbled ones.
        frames_.clear();
        std::uint8_t heard = LinkModel::garble(byte);
        decoder_.feed(std::span(&heard, 1), frames_);
    }
    std::optional<FirstErase> first_erase;
    for (auto& frame : frames_) {
        if (auto erase = dispatch(frame, arrived))
            first_erase = erase;
    }
    return first_erase;
}

std::optional<SimulatedChip::FirstErase> SimulatedChip::dispatch(std::vector<std::uint8_t>& frame,
                                                                 Clock::time_point arrived) {
    // With a limit of 3 the first three requests are handled and the fourth mutes the chip for
    // good, resets included.
    if (faults_.mute_after_requests && ++requests_ > *faults_.mute_after_requests)
        mute_ = true;
    if (mute_)
        return std::nullopt;
    request_faults_.strike(frame);
    const DataFrameFaults::Fate fate = frame_faults_.strike(frame);
    if (fate == DataFrameFaults::Fate::request_lost)
        return std::nullopt;
    // A lost reply still lets the loader do the work, so flash and rate change although the host
    // hears nothing; a lost request never reaches the loader.
    const bool lose_reply = fate == DataFrameFaults::Fate::reply_lost;
    const bool first_erase = !erase_seen_ && is_request(frame, flasher::rom::Op::flash_defl_begin);
    LoaderReply reply = loader_.handle(frame);
    for (auto& packet : reply.packets)
        answer_faults_.strike(frame, packet);
    // Requests queue behind earlier work: one arriving at 10 ms while the chip is busy until 25
    // starts at 25, and with 2 ms latency and 30 ms work is answered at 57.
    Clock::time_point started = std::max(arrived, busy_until_);
    std::optional<FirstErase> erase;
    if (first_erase) {
        erase_seen_ = true;
        erase = FirstErase{started, reply.work};
    }
    Clock::time_point ready = started + faults_.reply_latency + reply.work;
    if (fate == DataFrameFaults::Fate::chip_restarts) {
        // The brown-out brings the chip back into its loader, not its firmware, so that a host can
        // find it again over the same port, which nothing took away.
        boot(ready, true);
        return erase;
    }
    if (reply.packets.empty())
        return erase;
    busy_until_ = ready;
    // Sent before the rate is touched below, so the answer to a baud change still goes out at the
    // old rate.
    for (const auto& packet : reply.packets) {
        if (!lose_reply)
            line_.send(reply_faults_.on_the_line(packet), ready, chip_baud_);
    }
    // Holding the rate also shuts off the autobaud in take_byte, so a host that has moved on is
    // not heard until a boot.
    if (reply.new_baud && faults_.keeps_old_rate_after_baud_change)
        rate_held_ = true;
    else if (reply.new_baud)
        chip_baud_ = *reply.new_baud;
    if (reply.exit == LoaderReply::Exit::reboot)
        boot(ready, false);
    else if (reply.exit == LoaderReply::Exit::run_user_code)
        mode_ = Mode::running_app;
    return erase;
}

}  // namespace devsim
