#include "flasher/session/session.h"

#include "flasher/checks/chip_refusals.h"
#include "flasher/checks/image_integrity.h"
#include "flasher/checks/images.h"
#include "flasher/include/phrases.h"
#include "flasher/session/lost_link.h"

namespace flasher {
namespace {

static_assert(DEFAULT_BLOCK_SIZE == rom::WRITE_BLOCK, "the default block is the one every host sends the ROM");

// Whether the chip that answers after a reconnect is the one the run started with; its MAC was read
// until two readings agreed, so one flipped bit does not make it another chip.
bool same_chip(const chip::ChipInfo& before, const chip::ChipInfo& now) {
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
    close_quietly(*transport_);
    transport_.reset();
}

void Session::run() {
    std::vector<Image> images;
    std::optional<CompressionAhead> compressed;
    if (job_.command == Command::write_flash) {
        std::vector<ImageFile> files;
        for (const ImageArgument& argument : job_.images)
            files.push_back({argument.offset, argument.path});
        images = load_images(files);
        check_images_whole(images, job_.force, report_);
        std::vector<std::span<const std::uint8_t>> contents;
        for (const Image& image : images)
            contents.emplace_back(image.data);
        compressed.emplace(std::move(contents), job_.block_size, settings_.write.compressor);
        images_ = &images;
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

    // Before the chip is judged by what it said: an identity that does not hold together is no chip
    // to write to, nor one to name as another.
    activity = Activity::checking_chip;
    check_identity(chip_, job_.force, report_);
    if (job_.command == Command::write_flash) {
        if (!chip_.is_esp32c6())
            throw Error(ErrorKind::device, "the chip that answered is not the one asked for with --chip");
        check_write_allowed(chip_, images, job_.force, report_);
        report_apps(images, report_);
        try {
            write_images(images, *compressed);
        } catch (const RomRefused& refused) {
            // Blocks larger than the ROM is known to take are only ever asked for on the bench: a
            // refusal of them, or of the BEGIN that named them, is the chip's answer to that size.
            const bool stream_request = refused.op() == rom::Op::flash_defl_begin || refused.op() == rom::Op::flash_defl_data;
            if (job_.block_size == DEFAULT_BLOCK_SIZE || !stream_request)
                throw;
            throw Error(ErrorKind::device, blocks_refused(refused.what(), job_.block_size));
        } catch (const Error& error) {
            // Blocks too large for the chip's buffer may be lost without an answer, which the run
            // cannot tell from a line that loses them.
            const bool lost = link_lost(error) || std::string_view(error.what()).find(NO_PROGRESS_PHRASE) != std::string_view::npos;
            if (job_.block_size != DEFAULT_BLOCK_SIZE && lost && !dynamic_cast<const PortGone*>(&error))
                report_.blocks_maybe_dropped(job_.block_size);
            throw;
        }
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
    count_repeats(*loader_);
    const ConnectOutcome connected = loader_->connect(job_.before == ResetBefore::default_reset, settings_.connect);
    if (!connected.modem_lines)
        report_.no_modem_lines();
    report_.connected();

    if (activity == Activity::connecting)
        activity = Activity::identifying;
    identify_chip(name);
}

// The first time, the chip that answers is the run's chip; after that it must be the same one.
void Session::identify_chip(const std::string& name) {
    const chip::ChipInfo chip = loader_->identify(reconnects_ > 0);
    if (reconnects_ == 0) {
        chip_ = chip;
        return;
    }
    // Readings that disagree prove neither the same chip nor another one.
    check_identity(chip, job_.force, report_);
    if (!same_chip(chip_, chip))
        throw Error(ErrorKind::device, "the device that answered on " + name + " is not the one being updated (it is " +
                                           chip_name(chip) + (chip.details_read ? " with another MAC address" : "") +
                                           "); nothing more was written to it");
    // The same chip, but not necessarily the same locks: new firmware may turn on flash encryption
    // at its first boot, so they are read and judged again before anything more is written.
    chip_.security = chip.security;
    report_.security(chip);
    if (images_)
        check_security(chip, *images_, job_.force, report_);
}

// The link's rate and the flash's geometry: set once per connection.
void Session::prepare_flash() {
    activity = Activity::changing_baud;
    if (loader_->change_baud(job_.baud))
        report_.baud_changed(job_.baud);
    else if (loader_->baud() != job_.baud)
        report_.baud_kept(loader_->baud(), job_.baud);
    attach_flash();
}

void Session::attach_flash() {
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

// A chip that restarted into its loader behind the line's back (a brown-out, with the port still
// there) answers a SYNC as ever, at the rate it takes from it, but has forgotten its flash set-up,
// and new firmware may have locked it at the start in between: it is identified, judged and set up
// again before anything more is written.
void Session::set_up_again(const std::string& why) {
    ++reconnects_;
    resynced_ = false;
    const Activity was = activity;
    report_.chip_restarted(port, why);
    activity = Activity::reconnecting;
    identify_chip(port);
    attach_flash();
    report_.connected_again();
    activity = was;
}

// A flash BEGIN or MD5 refused right after getting back in step is what a restarted chip does: its
// flash is no longer attached. Set up again once; a second refusal is the chip's own answer.
bool Session::restarted_behind(const RomRefused& refused) {
    if (!resynced_ || (refused.op() != rom::Op::flash_defl_begin && refused.op() != rom::Op::spi_flash_md5))
        return false;
    set_up_again(std::string(refused.what()) + " right after getting back in step");
    return true;
}

}  // namespace flasher
