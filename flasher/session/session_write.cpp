#include <algorithm>
#include <deque>
#include <map>
#include <span>

#include "chip_facts.h"
#include "lost_link.h"
#include "session.h"

namespace flasher {
namespace {

// The flash does not hold what was written: worth one more pass over the image before giving up,
// once it is known where the streams of the pass went.
class VerifyMismatch : public Error {
public:
    VerifyMismatch(const Error& error, std::vector<SentStream> sent) : Error(error.kind(), error.what()), sent(std::move(sent)) {}

    std::vector<SentStream> sent;
};

}  // namespace

void Session::write_images(const std::vector<Image>& images, CompressionAhead& compressed) {
    prepare_flash();
    check_images_fit(images, flash_size_);
    proof_.emplace(images, flash_size_);
    // The images in order, then any that a misplaced write ran over after it had read back.
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < images.size(); ++i)
        queue.push_back(i);
    std::vector<bool> begun(images.size());
    while (!queue.empty()) {
        const std::size_t i = queue.front();
        queue.pop_front();
        const Image& image = images[i];
        const std::string image_subject = image.name + " at " + hex32(image.offset);
        subject = image_subject;
        // The stream compressed ahead goes with the first pass; a later pass compresses what it needs.
        CompressionAhead* ahead = begun[i] ? nullptr : &compressed;
        begun[i] = true;
        bool verified_once_wrong = false;
        std::optional<VerifyMismatch> untraced;
        for (;;) {
            try {
                // Where the last pass's streams went is settled before anything is written again.
                if (untraced) {
                    proof_->trace(*loader_, i, untraced->sent, report_);
                    untraced.reset();
                }
                write_image(image, i, ahead);
                break;
            } catch (const VerifyMismatch& mismatch) {
                if (verified_once_wrong)
                    throw;
                verified_once_wrong = true;
                ++trouble_.images_rewritten;
                report_.writing_again(image.name, mismatch.what());
                untraced = mismatch;
            } catch (const Error& error) {
                if (!link_lost(error))
                    throw;
                recover(error);
                report_.carrying_on(image.name);
            }
            ahead = nullptr;
            subject = image_subject;
        }
        for (const std::size_t run_over : proof_->take_run_over())
            if (std::find(queue.begin(), queue.end(), run_over) == queue.end())
                queue.push_back(run_over);
        images_done_bytes_ += image.file_size;
        begin_pass(image, {});
    }
    if (trouble_.any() || proof_->noticed())
        prove_flash();
    proof_->fail_if_outside_changed();
}

void Session::write_image(const Image& image, std::size_t index, CompressionAhead* compressed) {
    Loader& loader = *loader_;
    activity = Activity::comparing;
    // What each compared region held before the write, so that a write that did not reach its place
    // can be told from one that did.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> compared;
    // Only now, with the flash's size set: the ROM's MD5 of regions above 2 MB is unreliable before.
    const FlashMd5 chip_md5 = [&loader, &compared](std::uint32_t offset, std::uint32_t size) {
        std::string md5 = loader.flash_md5(offset, size);
        compared[offset] = {size, md5};
        return md5;
    };
    const std::optional<BrokenStream> broken = take_broken_stream(image);
    const WritePlan plan =
        job_.write_all && !broken ? whole_image_plan(image) : plan_write(image, chip_md5, settings_.write.compare, broken);
    activity = Activity::writing;
    std::vector<SentStream> sent;
    if (plan.writes_nothing()) {
        report_.already_there(image.name, image.offset, image.file_size);
    } else {
        if (plan.writes_everything())
            report_.writing(image.name, image.offset, image.file_size);
        else
            report_.writing_part(image.name, image.offset, image.file_size, plan.kept_bytes());
        proof_->erasing(loader, index);
        for (const Stretch& stretch : plan.stretches) {
            SentStream stream;
            stream.begin = stretch.begin;
            stream.size = static_cast<std::uint32_t>(std::min(stretch.end, image.data.size()) - stretch.begin);
            if (const auto before = compared.find(image.offset + static_cast<std::uint32_t>(stretch.begin)); before != compared.end()) {
                stream.region_size = before->second.first;
                stream.region_md5_before = before->second.second;
            }
            sent.push_back(std::move(stream));
        }
        write_stretches(image, plan, compressed, index);
    }
    activity = Activity::verifying;
    try {
        loader.verify(image.offset, static_cast<std::uint32_t>(image.data.size()), expected_md5(image, 0, image.data.size()));
    } catch (const Error& error) {
        if (link_lost(error) || error.kind() != ErrorKind::device)
            throw;
        throw VerifyMismatch(error, std::move(sent));
    }
    // An image whose write reached past it is in place, but the write was not what it should have been.
    if (proof_->read_back(loader, index, report_))
        report_.verified(image.name, image.offset);
}

// After any trouble the run reads back what it wrote, and the flash beside it, before it may say it
// is done; a connection lost meanwhile is found again as during the write.
void Session::prove_flash() {
    activity = Activity::proving;
    subject.clear();
    for (;;) {
        try {
            proof_->prove(*loader_, report_);
            return;
        } catch (const Error& error) {
            if (!link_lost(error))
                throw;
            recover(error);
        }
    }
}

// Each stretch is a stream of its own, so the chip erases only that stretch. The whole image was
// compressed ahead; a part of it is compressed when it turns out to be needed.
void Session::write_stretches(const Image& image, const WritePlan& plan, CompressionAhead* compressed, std::size_t index) {
    begin_pass(image, plan);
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
        stats.compressed += write_stream(image, stretch.begin, size, stream, progress).compressed;
        before += size;
    }
    report_.progress(last_block, 100);
    stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    report_.written(image.offset + static_cast<std::uint32_t>(plan.stretches.front().begin), stats);
}

}  // namespace flasher
