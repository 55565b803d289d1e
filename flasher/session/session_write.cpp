#include "flasher/session/lost_link.h"
#include "flasher/session/session.h"

namespace flasher {
namespace {

// The flash does not hold what was written: worth one more pass over the image before giving up.
class VerifyMismatch : public Error {
public:
    explicit VerifyMismatch(const Error& error) : Error(error.kind(), error.what()) {}
};

// How often the proof may find images to write again before the run gives up on them: each round
// writes only what no longer reads back, and a line that damages one BEGIN in a thousand is past
// its second round.
constexpr int PROOF_ROUNDS = 3;

}  // namespace

void Session::write_images(const std::vector<Image>& images, CompressionAhead& compressed) {
    // A cable knocked out and back while the rate changes or the flash is attached is waited for as
    // during a write; reaching the chip again sets it up.
    for (;;) {
        try {
            connection_.set_up();
            break;
        } catch (const Error& error) {
            mend(error);
        }
    }
    check_images_fit(images, connection_.flash_size());
    proof_.emplace(images, connection_.flash_size());
    finish_earlier_check();
    for (std::size_t i = 0; i < images.size(); ++i)
        write_whole(i, &compressed);
    prove_flash();
}

// Image `index` until it reads back as written: carried on after a lost link, and compared and
// written once more when it does not read back.
void Session::write_whole(std::size_t index, CompressionAhead* ahead) {
    const Image& image = (*images_)[index];
    const std::string image_subject = image.name + " at " + hex32(image.offset);
    subject = image_subject;
    bool verified_once_wrong = false;
    for (;;) {
        try {
            write_image(image, index, ahead);
            break;
        } catch (const VerifyMismatch& mismatch) {
            if (verified_once_wrong)
                throw;
            verified_once_wrong = true;
            report_.writing_again(image.name, mismatch.what());
        } catch (const Error& error) {
            if (mend(error))
                report_.carrying_on(image.name);
        }
        // The stream compressed ahead goes with the first pass; a later pass compresses what it needs.
        ahead = nullptr;
        subject = image_subject;
    }
    images_done_bytes_ += image.file_size;
    begin_pass(image, {});
}

void Session::write_image(const Image& image, std::size_t index, CompressionAhead* compressed) {
    if (loader().restarted())
        set_up_again("its boot text came over the line");
    Loader& loader = this->loader();
    activity = Activity::comparing;
    // Only now, with the flash's size set: the ROM's MD5 of regions above 2 MB is unreliable before.
    // A region that seems to differ is not asked about again: writing it is what that costs, and the
    // write is verified and proven like any other.
    const FlashMd5 chip_md5 = [&loader](std::uint32_t offset, std::uint32_t size) { return loader.flash_md5(offset, size); };
    const std::optional<BrokenStream> broken = take_broken_stream(image);
    const WritePlan plan =
        job_.write_all && !broken ? whole_image_plan(image) : plan_write(image, chip_md5, settings_.write.compare, broken);
    activity = Activity::writing;
    if (plan.writes_nothing()) {
        report_.already_there(image.name, image.offset, image.file_size);
    } else {
        if (plan.writes_everything())
            report_.writing(image.name, image.offset, image.file_size);
        else
            report_.writing_part(image.name, image.offset, image.file_size, plan.kept_bytes());
        erasing();
        write_stretches(image, plan, compressed, index);
    }
    activity = Activity::verifying;
    try {
        loader.verify(image.offset, static_cast<std::uint32_t>(image.data.size()), expected_md5(image, 0, image.data.size()));
    } catch (const RomRefused&) {
        throw;  // the chip would not hash: not a flash that holds something else
    } catch (const Error& error) {
        if (link_lost(error) || error.kind() != ErrorKind::device)
            throw;
        throw VerifyMismatch(error);
    }
    proof_->verified(index);
    resynced_ = false;
    report_.verified(image.name, image.offset);
}

// Called from a handler, for the error that ended a step: a chip that restarted behind the line's
// back is set up again, and a lost link recovered, so that the step can be tried again; any other
// error goes on up as it was thrown. True when the link was recovered.
bool Session::mend(const Error& error) {
    if (const auto* refused = dynamic_cast<const RomRefused*>(&error); refused && restarted_behind(*refused))
        return false;
    if (!link_lost(error))
        throw;
    recover(error);
    return true;
}

// A run that erased anything reads back, at its end, what it wrote and what it did not mean to
// touch. An image that no longer holds what was written is written again and the whole read back
// again; flash outside the images that changed fails the run once every image is in place, so the
// device can still start. A connection lost meanwhile is found again as during the write.
void Session::prove_flash() {
    if (!proof_->anything_erased())
        return;
    for (int round = 1;; ++round) {
        activity = Activity::proving;
        subject.clear();
        std::vector<std::size_t> again;
        for (;;) {
            try {
                again = proof_->check(loader(), report_);
                break;
            } catch (const Error& error) {
                mend(error);
            }
        }
        if (again.empty())
            break;
        if (round == PROOF_ROUNDS) {
            const Image& image = (*images_)[again.front()];
            throw Error(ErrorKind::device, image.name + " at " + hex32(image.offset) + " still did not hold what was written when "
                                           "read back at the end, after being written again " + std::to_string(round - 1) + " times");
        }
        for (const std::size_t index : again)
            write_whole(index, nullptr);
    }
    // Read back in full, a change outside included, which the failure below names.
    if (connection_.chip().details_read)
        records_.forget(connection_.chip().mac);
    proof_->fail_if_outside_changed();
}

// Before the pass's erase; before the first, the flash outside the images is taken and kept on
// this PC until it has been read back, in case the run does not get that far.
void Session::erasing() {
    const bool first = !proof_->recorded();
    proof_->erasing(loader());
    if (!first || !connection_.chip().details_read || !records_.enabled())
        return;
    std::string why;
    record_kept_ = records_.keep(connection_.chip().mac, proof_->digests(), why);
    if (!record_kept_)
        report_.check_record_not_kept(why);
}

// An earlier run on this chip that failed between its first erase and its read-back left what it
// took of the flash outside its images: that flash is read back now, before this run changes
// anything, and a change made back then is named. The record is forgotten once it is checked.
void Session::finish_earlier_check() {
    if (!connection_.chip().details_read)
        return;
    const std::vector<PieceDigest> earlier = records_.load(connection_.chip().mac);
    if (earlier.empty())
        return;
    activity = Activity::proving;
    subject.clear();
    report_.checking_earlier_run();
    std::vector<PieceDigest> changed;
    for (const PieceDigest& piece : earlier) {
        for (;;) {
            try {
                if (loader().flash_unchanged(piece.offset, piece.size, piece.md5))
                    proof_->known(piece);
                else
                    changed.push_back(piece);
                break;
            } catch (const Error& error) {
                mend(error);
            }
        }
    }
    if (changed.empty())
        report_.earlier_run_unchanged();
    else
        report_.earlier_change(proof_->where_text(changed));
    records_.forget(connection_.chip().mac);
}

}  // namespace flasher
