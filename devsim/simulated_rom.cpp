#include "simulated_rom.h"

#include <algorithm>
#include <mutex>

#include "data_frame_faults.h"
#include "link_model.h"
#include "rom_loader.h"
#include "slip.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// EN rises slowly through the board's RC network, so the chip latches its boot pins a few
// milliseconds after RTS lets go; a host that releases DTR sooner gets a flash boot.
constexpr auto STRAP_SAMPLE_DELAY = std::chrono::milliseconds(5);

// How far into the first erase the cable is pulled when asked to: early enough that a host's
// wait for a long erase is what notices, not the reply.
constexpr auto DROP_INTO_ERASE = std::chrono::milliseconds(100);

constexpr std::uint8_t LINE_NOISE[] = {0x00, 0xFF, 0xF8, 0x80, 0x1E, 0xE0, 0xC0, 0x7F, 0x02, 0xFE, 0x00};

// The auto-reset transistor pair: EN is pulled low only by RTS alone, GPIO9 only by DTR alone.
bool holds_en_low(bool dtr, bool rts) { return rts && !dtr; }
bool holds_boot_pin_low(bool dtr, bool rts) { return dtr && !rts; }

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

RomLoader::Options loader_options(const Faults& faults, std::size_t flash_size) {
    RomLoader::Options options;
    options.chip_id = faults.chip_id;
    options.flash_size = flash_size;
    options.erase_time_per_block = faults.erase_time_per_block;
    options.md5_time_per_mb = faults.md5_time_per_mb;
    options.flip_bit_on_write = faults.flip_bit_on_write;
    options.flip_bit_on_every_write = faults.flip_bit_on_every_write;
    options.security_flags = faults.secure_boot ? RomLoader::SECURE_BOOT_EN : 0;
    options.flash_crypt_cnt = faults.flash_crypt_cnt;
    options.revision_word = RegisterFile::revision_word(faults.revision_major, faults.revision_minor);
    return options;
}

bool is_request(std::span<const std::uint8_t> frame, flasher::rom::Op op) {
    return frame.size() >= 2 && frame[0] == flasher::rom::DIR_REQUEST && frame[1] == std::uint8_t(op);
}

}  // namespace

class SimulatedRom::Impl {
public:
    enum class Mode { running_app, in_reset, download };

    Impl(const Faults& faults, std::size_t flash_size)
        : faults_(faults),
          loader_(loader_options(faults, flash_size)),
          link_(faults.limit_to_baud, flasher::rom::ROM_BAUD),
          frame_faults_(faults) {}

    std::mutex mutex;

    // Catches up with what the passing of time alone brings: the boot pins latched after a reset,
    // the cable pulled at a chosen moment, and the cable back.
    void settle(Clock::time_point now) {
        if (strap_sample_at_ && now >= *strap_sample_at_ && (!drop_at_ || *strap_sample_at_ <= *drop_at_)) {
            auto at = *strap_sample_at_;
            strap_sample_at_.reset();
            boot(at, holds_boot_pin_low(dtr_, rts_));
        }
        if (drop_at_ && now >= *drop_at_)
            pull_cable(*drop_at_);
        if (returns_at_ && now >= *returns_at_)
            plug_back(*returns_at_);
    }

    // The board is powered from the same cable, so the chip stops with the link.
    void pull_cable(Clock::time_point at) {
        dropped_ = true;
        ++drops_;
        drop_at_.reset();
        strap_sample_at_.reset();
        link_.clear();
        mode_ = Mode::in_reset;
        if (faults_.link_returns_after)
            returns_at_ = at + *faults_.link_returns_after;
    }

    // Powered up again: the chip comes up in its loader at 115200 with everything but its flash
    // forgotten. A host that drives the reset lines would put it there anyway, and one on a
    // pseudo-terminal has no lines to do it with.
    void plug_back(Clock::time_point at) {
        dropped_ = false;
        returns_at_.reset();
        dtr_ = rts_ = false;
        if (faults_.returns_as_chip_id)
            loader_.become(*faults_.returns_as_chip_id);
        boot(at, true);
    }

    void boot(Clock::time_point at, bool download) {
        loader_.reset();
        chip_baud_ = flasher::rom::ROM_BAUD;
        decoder_.reset();
        autobaud_.reset();
        busy_until_ = at;
        mode_ = download ? Mode::download : Mode::running_app;
        if (faults_.silent)
            return;
        const ChipProfile& chip = loader_.chip();
        link_.send(as_bytes(download ? download_banner(chip) : flash_boot_banner(chip)), at, chip_baud_);
        if (download && faults_.noise_before_sync)
            link_.send(LINE_NOISE, at, chip_baud_);
    }

    void set_lines(bool dtr, bool rts, Clock::time_point now) {
        settle(now);
        if (dropped_)
            return;
        bool was_in_reset = holds_en_low(dtr_, rts_);
        dtr_ = dtr;
        rts_ = rts;
        bool now_in_reset = holds_en_low(dtr_, rts_);
        if (!was_in_reset && now_in_reset) {
            mode_ = Mode::in_reset;
            strap_sample_at_.reset();
            link_.drop_in_flight(now);
        } else if (was_in_reset && !now_in_reset) {
            strap_sample_at_ = now + STRAP_SAMPLE_DELAY;
        }
    }

    void enter_download_mode(Clock::time_point now) {
        strap_sample_at_.reset();
        settle(now);
        if (dropped_)
            return;
        boot(now, true);
    }

    Clock::time_point receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
        settle(now);
        Clock::time_point arrived = now;
        for (std::uint8_t byte : bytes) {
            if (dropped_)
                break;
            if (faults_.corrupt_host_byte_at && host_bytes_ == *faults_.corrupt_host_byte_at)
                byte ^= 0x01;
            ++host_bytes_;
            arrived = link_.host_byte_arrival(now);
            if (mode_ == Mode::download && !faults_.silent)
                take_byte(byte, arrived);
            if (drops_ == 0 && faults_.drop_link_after && host_bytes_ >= *faults_.drop_link_after)
                pull_cable(arrived);
        }
        return arrived;
    }

    std::vector<std::uint8_t> take_output(std::size_t max, Clock::time_point now,
                                          std::optional<Clock::time_point>* next_ready) {
        settle(now);
        std::vector<std::uint8_t> bytes;
        if (!dropped_)
            bytes = link_.take(max, now);
        if (next_ready) {
            auto next = dropped_ ? std::nullopt : link_.next_due();
            for (const auto& event : {strap_sample_at_, drop_at_, returns_at_}) {
                if (event && (!next || *event < *next))
                    next = event;
            }
            *next_ready = next;
        }
        return bytes;
    }

    void set_host_baud(int baud, Clock::time_point now) { link_.set_host_baud(baud, now); }
    void discard_output(Clock::time_point now) {
        settle(now);
        link_.discard_due(now);
    }
    bool dropped(Clock::time_point now) {
        settle(now);
        return dropped_;
    }
    std::size_t drops(Clock::time_point now) {
        settle(now);
        return drops_;
    }
    std::size_t damaged_blocks() const { return frame_faults_.damaged_blocks(); }
    bool in_download_mode(Clock::time_point now) {
        settle(now);
        return mode_ == Mode::download;
    }
    RomLoader& loader() { return loader_; }

private:
    void take_byte(std::uint8_t byte, Clock::time_point arrived) {
        frames_.clear();
        if (link_.host_baud() == chip_baud_) {
            autobaud_.reset();
            decoder_.feed(std::span(&byte, 1), frames_);
        } else {
            // The ROM measures the bit time of a SYNC's 0x55 run and retunes to whatever rate
            // the host uses; any other request sent at a wrong rate is line noise to it.
            autobaud_.feed(std::span(&byte, 1), frames_);
            if (!frames_.empty() && RomLoader::is_sync_request(frames_.back())) {
                chip_baud_ = link_.host_baud();
                decoder_.reset();
                autobaud_.reset();
                dispatch(frames_.back(), arrived);
                return;
            }
            frames_.clear();
            std::uint8_t heard = LinkModel::garble(byte);
            decoder_.feed(std::span(&heard, 1), frames_);
        }
        for (auto& frame : frames_)
            dispatch(frame, arrived);
    }

    void dispatch(std::vector<std::uint8_t>& frame, Clock::time_point arrived) {
        const bool lose_reply = frame_faults_.strike(frame);
        const bool first_erase = !erase_seen_ && is_request(frame, flasher::rom::Op::flash_defl_begin);
        LoaderReply reply = loader_.handle(frame);
        Clock::time_point started = std::max(arrived, busy_until_);
        if (first_erase) {
            erase_seen_ = true;
            if (faults_.drop_during_first_erase && drops_ == 0)
                drop_at_ = started + std::min<Clock::duration>(DROP_INTO_ERASE, reply.work / 2);
        }
        if (reply.packets.empty())
            return;
        Clock::time_point ready = started + faults_.reply_latency + reply.work;
        busy_until_ = ready;
        for (const auto& packet : reply.packets) {
            if (!lose_reply)
                link_.send(flasher::slip::encode(packet), ready, chip_baud_);
        }
        if (reply.new_baud)
            chip_baud_ = *reply.new_baud;
        if (reply.exit == LoaderReply::Exit::reboot)
            boot(ready, false);
        else if (reply.exit == LoaderReply::Exit::run_user_code)
            mode_ = Mode::running_app;
    }

    Faults faults_;
    RomLoader loader_;
    LinkModel link_;
    flasher::slip::Decoder decoder_;
    flasher::slip::Decoder autobaud_;
    std::vector<std::vector<std::uint8_t>> frames_;
    Mode mode_ = Mode::running_app;
    bool dtr_ = false;
    bool rts_ = false;
    std::optional<Clock::time_point> strap_sample_at_;
    int chip_baud_ = flasher::rom::ROM_BAUD;
    std::size_t host_bytes_ = 0;
    DataFrameFaults frame_faults_;
    bool erase_seen_ = false;
    bool dropped_ = false;
    std::size_t drops_ = 0;
    std::optional<Clock::time_point> drop_at_;
    std::optional<Clock::time_point> returns_at_;
    Clock::time_point busy_until_{};
};

SimulatedRom::SimulatedRom(Faults faults, std::size_t flash_size)
    : impl_(std::make_unique<Impl>(faults, flash_size)) {}

SimulatedRom::~SimulatedRom() = default;

Clock::time_point SimulatedRom::receive(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(impl_->mutex);
    return impl_->receive(bytes, Clock::now());
}

std::vector<std::uint8_t> SimulatedRom::take_output(std::size_t max, std::optional<Clock::time_point>* next_ready) {
    std::lock_guard lock(impl_->mutex);
    return impl_->take_output(max, Clock::now(), next_ready);
}

void SimulatedRom::set_lines(bool dtr, bool rts) {
    std::lock_guard lock(impl_->mutex);
    impl_->set_lines(dtr, rts, Clock::now());
}

void SimulatedRom::set_host_baud(int baud) {
    std::lock_guard lock(impl_->mutex);
    impl_->set_host_baud(baud, Clock::now());
}

bool SimulatedRom::link_dropped() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->dropped(Clock::now());
}

std::size_t SimulatedRom::link_drops() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->drops(Clock::now());
}

void SimulatedRom::discard_output() {
    std::lock_guard lock(impl_->mutex);
    impl_->discard_output(Clock::now());
}

bool SimulatedRom::in_download_mode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->in_download_mode(Clock::now());
}

std::vector<std::uint8_t> SimulatedRom::flash() const {
    std::lock_guard lock(impl_->mutex);
    auto bytes = impl_->loader().flash().bytes();
    return {bytes.begin(), bytes.end()};
}

void SimulatedRom::load_flash(std::span<const std::uint8_t> image) {
    std::lock_guard lock(impl_->mutex);
    impl_->loader().flash().load(image);
}

std::size_t SimulatedRom::completed_writes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->loader().completed_writes();
}

std::size_t SimulatedRom::erased_bytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->loader().erased_bytes();
}

std::size_t SimulatedRom::damaged_blocks() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->damaged_blocks();
}

void SimulatedRom::enter_download_mode() {
    std::lock_guard lock(impl_->mutex);
    impl_->enter_download_mode(Clock::now());
}

}  // namespace devsim
