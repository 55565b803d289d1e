#include "flasher/session/session.h"

#include "flasher/checks/chip_refusals.h"
#include "flasher/checks/image_integrity.h"
#include "flasher/checks/images.h"
#include "flasher/include/phrases.h"
#include "flasher/session/lost_link.h"

namespace flasher {
namespace {

Reaching reaching_for(const Job& job, const SessionSettings& settings, std::function<void(const chip::ChipInfo&)> judge_locks) {
    Reaching reaching;
    reaching.reset_first = job.before == ResetBefore::default_reset;
    reaching.connect = settings.connect;
    reaching.baud = job.baud;
    reaching.force = job.force;
    reaching.purpose = "updated";
    reaching.judge_locks = std::move(judge_locks);
    return reaching;
}

}  // namespace

Session::Session(const Job& job, Report& report, const TransportFactory& make_transport, const SessionSettings& settings)
    : port(job.port), job_(job), report_(report), settings_(settings),
      connection_(report, make_transport, reaching_for(job, settings, [this](const chip::ChipInfo& chip) {
                      if (images_)
                          check_security(chip, *images_, job_.force, report_);
                  }), activity) {}

Session::~Session() { close_port(); }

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
        compressed.emplace(std::move(contents), settings_.write.stream_piece, job_.block_size, settings_.write.compressor);
        images_ = &images;
    }

    activity = Activity::opening_port;
    const chip::ChipInfo& chip = reach_first();
    // Only one chip can be asked for; a different one is reported, and the caller decides.
    if (!chip.is_esp32c6())
        report_.chip_not_asked_for();

    // Before the chip is judged by what it said: an identity that does not hold together is no chip
    // to write to, nor one to name as another.
    activity = Activity::checking_chip;
    check_identity(chip, job_.force, report_);
    if (job_.command == Command::write_flash) {
        if (!chip.is_esp32c6())
            throw Error(ErrorKind::device, "the chip that answered is not the one asked for with --chip");
        check_write_allowed(chip, images, job_.force, report_);
        report_apps(images, report_);
        write_images(images, *compressed);
    }

    activity = Activity::resetting;
    subject.clear();
    if (job_.after == ResetAfter::hard_reset)
        report_.hard_reset(loader().hard_reset());
    else
        report_.staying_in_loader();
}

// A chip that restarted into its loader behind the line's back (a brown-out, with the port still
// there) answers a SYNC as ever, at the rate it takes from it, but has forgotten its flash set-up,
// and new firmware may have locked it at the start in between: it is identified, judged and set up
// again before anything more is written.
void Session::set_up_again(const std::string& why) {
    resynced_ = false;
    const Activity was = activity;
    report_.chip_restarted(port, why);
    connection_.set_up_in_place(port);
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
