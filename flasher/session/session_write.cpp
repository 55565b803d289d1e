#include <algorithm>
#include <span>

#include "chip_facts.h"
#include "lost_link.h"
#include "session.h"

namespace flasher {
namespace {

// The flash does not hold what was written: worth one more pass over the image before giving up.
class VerifyMismatch : public Error {
public:
    explicit VerifyMismatch(const Error& error) : Error(error.kind(), error.what()) {}
};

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
    if (next + chip::SECTOR_SIZE > flash_size)
        return std::nullopt;
    const auto offset = static_cast<std::uint32_t>(next);
    return Neighbour{offset, loader.flash_md5(offset, chip::SECTOR_SIZE)};
}

void check_untouched(Loader& loader, const Image& image, const Neighbour& next_door) {
    if (!loader.flash_unchanged(next_door.offset, chip::SECTOR_SIZE, next_door.md5))
        throw Error(ErrorKind::device, "writing " + image.name + " also changed the flash after it, at " + hex32(next_door.offset) +
                                           ", which holds other data (a request damaged on its way over the cable does this); check the cable");
}

}  // namespace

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
                ++trouble_.images_rewritten;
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
        images_done_bytes_ += image.file_size;
        begin_pass(image, {});
    }
}

void Session::write_image(const Image& image, std::size_t index, CompressionAhead* compressed) {
    Loader& loader = *loader_;
    activity = Activity::comparing;
    // Only now, with the flash's size set: the ROM's MD5 of regions above 2 MB is unreliable before.
    const FlashMd5 chip_md5 = [&loader](std::uint32_t offset, std::uint32_t size) { return loader.flash_md5(offset, size); };
    const std::optional<BrokenStream> broken = take_broken_stream(image);
    const WritePlan plan =
        job_.write_all && !broken ? whole_image_plan(image) : plan_write(image, chip_md5, settings_.write.compare, broken);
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
        loader.verify(image.offset, static_cast<std::uint32_t>(image.data.size()), expected_md5(image, 0, image.data.size()));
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
