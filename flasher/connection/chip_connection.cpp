#include "flasher/connection/chip_connection.h"

#include "flasher/checks/chip_refusals.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

// Whether the chip that answers after a reconnect is the one the run started with; its MAC was read
// until two readings agreed, so one flipped bit does not make it another chip.
bool same_chip(const chip::ChipInfo& before, const chip::ChipInfo& now) {
    if (before.chip_id != now.chip_id)
        return false;
    return !before.details_read || !now.details_read || before.mac == now.mac;
}

}  // namespace

const chip::ChipInfo& ChipConnection::reach(const std::string& port) {
    report_.connecting(port, rom::ROM_BAUD);
    opened_ = false;
    transport_ = make_transport_();
    transport_->open(port, rom::ROM_BAUD);
    opened_ = true;
    connect_and_identify(port);
    return chip_;
}

void ChipConnection::connect_and_identify(const std::string& port) {
    activity_ = reached_ ? Activity::reconnecting : Activity::connecting;
    loader_ = std::make_unique<Loader>(*transport_);
    report_repeats(*loader_);
    const ConnectOutcome connected = loader_->connect(reaching_.reset_first, reaching_.connect);
    if (!connected.modem_lines)
        report_.no_modem_lines();
    report_.connected();
    if (reached_) {
        identify_again(port);
        return;
    }
    activity_ = Activity::identifying;
    chip_ = loader_->identify();
    reached_ = true;
    report_.chip(chip_);
    report_.security(chip_);
}

void ChipConnection::report_repeats(Loader& loader) {
    loader.on_request_repeated([this](const RequestRepeat& repeat) {
        if (repeat.op == rom::Op::change_baudrate)
            report_.baud_unclear(reaching_.baud, repeat.why);
        else
            report_.request_repeated(repeat.why, repeat.attempt, repeat.attempts);
    });
}

// After the first time, the chip that answers must be the run's chip: its MAC is read until two
// readings agree, and readings that disagree prove neither the same chip nor another one.
void ChipConnection::identify_again(const std::string& port) {
    const chip::ChipInfo chip = loader_->identify();
    check_identity(chip, reaching_.force, report_);
    if (!same_chip(chip_, chip))
        throw Error(ErrorKind::device, "the device that answered on " + port + " is not the one being " + reaching_.purpose +
                                           " (it is " + chip_name(chip) + (chip.details_read ? " with another MAC address" : "") +
                                           "); nothing more was written to it");
    // The same chip, but not necessarily the same locks.
    chip_.security = chip.security;
    report_.security(chip);
    if (reaching_.judge_locks)
        reaching_.judge_locks(chip);
}

void ChipConnection::set_up() {
    activity_ = Activity::changing_baud;
    if (loader_->change_baud(reaching_.baud))
        report_.baud_changed(reaching_.baud);
    else if (loader_->baud() != reaching_.baud)
        report_.baud_kept(loader_->baud(), reaching_.baud);
    attach_flash();
}

void ChipConnection::attach_flash() {
    activity_ = Activity::preparing_flash;
    const FlashChip flash = loader_->attach_flash();
    if (!flash.size)
        throw Error(ErrorKind::device, "the flash chip's size is unknown (JEDEC id " + hex32(flash.jedec_id) + "), so nothing was written");
    if (flash_size_ == 0) {
        flash_size_ = *flash.size;
        report_.flash_chip(flash.jedec_id, flash_size_);
    } else if (*flash.size != flash_size_) {
        throw Error(ErrorKind::device, "the flash now reads as " + size_text(*flash.size) + " instead of " + size_text(flash_size_) +
                                           ", so this is not the device being " + reaching_.purpose);
    }
    loader_->set_flash_size(flash_size_);
}

void ChipConnection::reach_again(const std::string& port, std::unique_ptr<Transport> opened) {
    close();
    activity_ = Activity::reconnecting;
    if (opened) {
        transport_ = std::move(opened);
    } else {
        transport_ = make_transport_();
        transport_->open(port, rom::ROM_BAUD);
    }
    connect_and_identify(port);
    set_up();
    report_.connected_again();
}

// A restarted chip answers a SYNC as ever, at the rate it takes from it, but has forgotten its
// flash set-up.
void ChipConnection::set_up_in_place(const std::string& port) {
    activity_ = Activity::reconnecting;
    identify_again(port);
    attach_flash();
    report_.connected_again();
}

void ChipConnection::close() noexcept {
    loader_.reset();
    if (!transport_)
        return;
    close_quietly(*transport_);
    transport_.reset();
}

}  // namespace flasher
