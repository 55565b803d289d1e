#include "session.h"

#include <algorithm>
#include <span>
#include <thread>

#include "images.h"
#include "port_error.h"
#include "write_checks.h"

namespace flasher {
namespace {

// The flash does not hold what was written: worth one more pass over the image before giving up.
class VerifyMismatch : public Error {
public:
    explicit VerifyMismatch(const Error& error) : Error(error.kind(), error.what()) {}
};

// The wait for a lost port is over: nothing is left to try.
class PortGone : public Error {
public:
    explicit PortGone(const std::string& message) : Error(ErrorKind::connection, message) {}
};

// A port that went away or a chip that stopped answering, as opposed to a chip that said no.
bool link_lost(const Error& error) {
    if (dynamic_cast<const PortGone*>(&error))
        return false;
    return error.kind() == ErrorKind::connection || dynamic_cast<const NoReply*>(&error) != nullptr;
}

// The sector right after an image's own sectors, and its MD5 before the image is written.
struct Neighbour {
    std::uint32_t offset;
    std::string md5;
};

// The write request that tells the chip how much to erase carries no checksum: a damaged size would
// erase past the image, unseen by the image's own MD5. Any such erase takes the next sector first,
// so that sector is hashed before and after.
std::optional<Neighbour> neighbour_of(Loader& loader, const Image& image, std::uint32_t flash_size) {
    const std::uint64_t next = erased_end(image);
    if (next + rom::SECTOR_SIZE > flash_size)
        return std::nullopt;
    const auto offset = static_cast<std::uint32_t>(next);
    return Neighbour{offset, loader.flash_md5(offset, rom::SECTOR_SIZE)};
}

void check_untouched(Loader& loader, const Image& image, const Neighbour& next_door) {
    if (loader.flash_md5(next_door.offset, rom::SECTOR_SIZE) != next_door.md5)
        throw Error(ErrorKind::device, "writing " + image.name + " also changed the flash after it, at " + hex32(next_door.offset) +
                                           ", which holds other data (a request damaged on its way over the cable does this); check the cable");
}

// Whether the chip that answers after a reconnect is the one the run started with.
bool same_chip(const ChipInfo& before, const ChipInfo& now) {
    if (before.chip_id != now.chip_id)
        return false;
    return !before.details_read || !now.details_read || before.mac == now.mac;
}

}  // namespace

Session::Session(const Job& job, Report& report, const TransportFactory& make_transport, const SessionSettings& settings)
    : port(job.port), job_(job), report_(report), make_transport_(make_transport), settings_(settings) {}

Session::~Session() { close_port(); }

void Session::close_port() noexcept {
    loader_.reset();
    if (!transport_)
        return;
    try {
        transport_->close();
    } catch (...) {
    }
    transport_.reset();
}

void Session::run() {
    std::vector<Image> images;
    std::optional<CompressionAhead> compressed;
    if (job_.command == Command::write_flash) {
        images = load_images(job_.images);
        std::vector<std::span<const std::uint8_t>> contents;
        for (const Image& image : images)
            contents.emplace_back(image.data);
        compressed.emplace(std::move(contents), rom::WRITE_BLOCK, settings_.write.compressor);
    }

    activity = Activity::opening_port;
    report_.connecting(port, rom::ROM_BAUD);
    transport_ = make_transport_();
    transport_->open(port, rom::ROM_BAUD);
    open_and_connect(port);
    report_.chip(chip_);
    report_.security(chip_);
    // Only one chip can be asked for; a different one is reported, and the caller decides.
    if (!chip_.is_esp32c6())
        report_.chip_not_asked_for();

    if (job_.command == Command::write_flash) {
        activity = Activity::checking_chip;
        if (!chip_.is_esp32c6())
            throw Error(ErrorKind::device, "the chip that answered is not the one asked for with --chip");
        check_write_allowed(chip_, images, job_.force, report_);
        report_apps(images, report_);
        write_images(images, *compressed);
    }

    activity = Activity::resetting;
    subject.clear();
    if (job_.after == ResetAfter::hard_reset)
        report_.hard_reset(loader_->hard_reset());
    else
        report_.staying_in_loader();
}

// Connects over the open transport and identifies the chip; the first time, that is the run's chip.
void Session::open_and_connect(const std::string& name) {
    activity = loader_ || reconnects_ > 0 ? Activity::reconnecting : Activity::connecting;
    loader_ = std::make_unique<Loader>(*transport_);
    loader_->on_block_retry([this](const BlockRetry& retry) { report_.block_resent(retry.seq, retry.attempt, retry.attempts); });
    const ConnectOutcome connected = loader_->connect(job_.before, settings_.connect);
    if (!connected.modem_lines)
        report_.no_modem_lines();
    report_.connected();

    if (activity == Activity::connecting)
        activity = Activity::identifying;
    const ChipInfo chip = loader_->identify();
    if (reconnects_ == 0) {
        chip_ = chip;
        return;
    }
    if (!same_chip(chip_, chip))
        throw Error(ErrorKind::device, "the device that answered on " + name + " is not the one being updated (it is " +
                                           chip_name(chip) + (chip.details_read ? " with another MAC address" : "") +
                                           "); nothing more was written to it");
}

// The link's rate and the flash's geometry: set once per connection.
void Session::prepare_flash() {
    activity = Activity::changing_baud;
    if (loader_->change_baud(job_.baud))
        report_.baud_changed(job_.baud);

    activity = Activity::preparing_flash;
    const FlashChip flash = loader_->attach_flash();
    if (!flash.size)
        throw Error(ErrorKind::device, "the flash chip's size is unknown (JEDEC id " + hex32(flash.jedec_id) + "), so nothing was written");
    if (flash_size_ == 0) {
        flash_size_ = *flash.size;
        report_.flash_chip(flash.jedec_id, flash_size_);
    } else if (*flash.size != flash_size_) {
        throw Error(ErrorKind::device, "the flash now reads as " + size_text(*flash.size) + " instead of " + size_text(flash_size_) +
                                           ", so this is not the device being updated");
    }
    loader_->set_flash_size(flash_size_);
}

void Session::write_images(const std::vector<Image>& images, CompressionAhead& compressed) {
    prepare_flash();
    check_images_fit(images, flash_size_);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        const std::string image_subject = image.name + " at " + hex32(image.offset);
        subject = image_subject;
        // The stream compressed ahead goes with the first pass; a later pass compresses what it needs.
        CompressionAhead* ahead = &compressed;
        bool verified_once_wrong = false;
        for (;;) {
            try {
                write_image(image, i, ahead);
                break;
            } catch (const VerifyMismatch& mismatch) {
                if (verified_once_wrong)
                    throw;
                verified_once_wrong = true;
                report_.writing_again(image.name, mismatch.what());
            } catch (const Error& error) {
                if (!link_lost(error))
                    throw;
                recover(error);
                report_.carrying_on(image.name);
            }
            ahead = nullptr;
            subject = image_subject;
        }
    }
}

void Session::write_image(const Image& image, std::size_t index, CompressionAhead* compressed) {
    Loader& loader = *loader_;
    activity = Activity::comparing;
    // Only now, with the flash's size set: the ROM's MD5 of regions above 2 MB is unreliable before.
    const FlashMd5 chip_md5 = [&loader](std::uint32_t offset, std::uint32_t size) { return loader.flash_md5(offset, size); };
    const WritePlan plan = job_.write_all ? whole_image_plan(image) : plan_write(image, chip_md5, settings_.write.compare);
    activity = Activity::writing;
    std::optional<Neighbour> next_door;
    if (plan.writes_nothing()) {
        report_.already_there(image.name, image.offset, image.file_size);
    } else {
        if (plan.writes_everything())
            report_.writing(image.name, image.offset, image.file_size);
        else
            report_.writing_part(image.name, image.offset, image.file_size, plan.kept_bytes());
        next_door = neighbour_of(loader, image, flash_size_);
        write_stretches(image, plan, compressed, index);
    }
    activity = Activity::verifying;
    try {
        loader.verify(image);
    } catch (const Error& error) {
        if (link_lost(error) || error.kind() != ErrorKind::device)
            throw;
        throw VerifyMismatch(error);
    }
    if (next_door)
        check_untouched(loader, image, *next_door);
    report_.verified(image.name, image.offset);
}

// Each stretch is a stream of its own, so the chip erases only that stretch. The whole image was
// compressed ahead; a part of it is compressed when it turns out to be needed.
void Session::write_stretches(const Image& image, const WritePlan& plan, CompressionAhead* compressed, std::size_t index) {
    const auto bytes_of = [&image](const Stretch& stretch) { return std::min(stretch.end, image.data.size()) - stretch.begin; };
    std::size_t total = 0;
    for (const Stretch& stretch : plan.stretches)
        total += bytes_of(stretch);

    const auto started = Clock::now();
    WriteStats stats;
    stats.bytes = plan.written_bytes;
    stats.pieces = static_cast<int>(plan.stretches.size());
    std::size_t before = 0;
    int tenths_reported = -1;
    std::uint32_t last_block = image.offset;
    for (const Stretch& stretch : plan.stretches) {
        const std::size_t size = bytes_of(stretch);
        const CompressedImage stream = size == image.data.size() && compressed
                                           ? compressed->take(index)
                                           : compress_image(std::span(image.data).subspan(stretch.begin, size), rom::WRITE_BLOCK,
                                                            settings_.write.compressor);
        const auto progress = [&](std::uint32_t address, std::size_t done) {
            last_block = address;
            const int percent = static_cast<int>((before + done) * 100 / total);
            if (done < size && percent / 10 > tenths_reported) {
                tenths_reported = percent / 10;
                report_.progress(address, percent);
            }
        };
        stats.compressed += loader_->write(image.offset + static_cast<std::uint32_t>(stretch.begin), size, stream, progress).compressed;
        before += size;
    }
    report_.progress(last_block, 100);
    stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    report_.written(image.offset + static_cast<std::uint32_t>(plan.stretches.front().begin), stats);
}

// Reconnects until a connection holds, as long as the run has reconnections left; a link lost
// again while connecting counts as one more.
void Session::recover(const Error& lost) {
    const Activity lost_while = activity;
    const std::string lost_on = subject;
    Error last = lost;
    for (;;) {
        if (reconnects_ >= settings_.reconnect.most)
            throw last;
        try {
            reconnect(last);
            return;
        } catch (const PortGone& gone) {
            // As a run without waiting would have ended, with the wait added to the reason.
            activity = lost_while;
            subject = lost_on;
            throw Error(ErrorKind::connection, std::string(last.what()) + ", and " + gone.what());
        } catch (const Error& error) {
            if (!link_lost(error))
                throw;
            last = error;
        }
    }
}

void Session::reconnect(const Error& lost) {
    ++reconnects_;
    report_.link_lost(port, lost.what(), settings_.reconnect.wait);
    close_port();
    activity = Activity::reconnecting;
    subject.clear();
    const std::string lost_port = port;
    transport_ = wait_for_port();
    report_.port_back(port, lost_port);
    open_and_connect(port);
    prepare_flash();
}

// Tries the port (or the one the finder names) until it opens or the wait is over. A port that is
// there but refuses to open counts as not back yet: the system may still be setting it up. One that
// another program still holds when the wait is over did come back, and the run ends saying who has
// it, so the technician closes that program rather than looking for the cable.
std::unique_ptr<Transport> Session::wait_for_port() {
    const Deadline deadline = deadline_after(settings_.reconnect.wait);
    std::string held;  // the last try's refusal, when it said another program has the port
    for (;;) {
        const std::optional<std::string> name =
            settings_.reconnect.find_port ? settings_.reconnect.find_port(job_.port) : std::optional<std::string>(job_.port);
        held.clear();
        if (name) {
            std::unique_ptr<Transport> transport = make_transport_();
            try {
                transport->open(*name, rom::ROM_BAUD);
                port = *name;
                return transport;
            } catch (const Error& refused) {
                if (std::string_view(refused.what()).find(IN_USE_PHRASE) != std::string_view::npos)
                    held = *name + " is back, but " + refused.what();
            }
        }
        if (Clock::now() >= deadline)
            throw PortGone(!held.empty() ? held : "the port did not come back within " + seconds_text(settings_.reconnect.wait));
        std::this_thread::sleep_for(std::min(settings_.reconnect.poll, time_left(deadline)));
    }
}

}  // namespace flasher
