#include "proof.h"

#include <algorithm>
#include <utility>

#include "chip_facts.h"
#include "phrases.h"
#include "protocol.h"
#include "write_plan.h"

namespace flasher {
namespace {

constexpr std::uint64_t SECTOR = chip::SECTOR_SIZE;

std::uint64_t sector_floor(std::uint64_t offset) { return offset / SECTOR * SECTOR; }
std::uint64_t sector_ceil(std::uint64_t offset) { return (offset + SECTOR - 1) / SECTOR * SECTOR; }

std::uint32_t extent_of(const Image& image) { return static_cast<std::uint32_t>(erased_end(image) - image.offset); }

}  // namespace

std::string FlashProof::where_text(const std::vector<Change>& changes) {
    std::string where;
    for (const Change& change : changes) {
        const std::string begin = hex32(static_cast<std::uint32_t>(change.begin));
        where += (where.empty() ? "" : ", ") +
                 (change.open_ended ? "from " + begin + " on" : "at " + begin + "-" + hex32(static_cast<std::uint32_t>(change.end - 1)));
    }
    return where;
}

FlashProof::FlashProof(const std::vector<Image>& images, std::uint32_t flash_size)
    : images_(images),
      flash_size_(flash_size),
      guards_(images.size()),
      erased_(images.size()),
      in_place_(images.size()) {}

std::optional<std::size_t> FlashProof::image_holding(std::uint64_t offset) const {
    for (std::size_t i = 0; i < images_.size(); ++i)
        if (offset >= images_[i].offset && offset < erased_end(images_[i]))
            return i;
    return std::nullopt;
}

void FlashProof::erasing(Loader& loader, std::size_t index) {
    erased_[index] = true;
    in_place_[index] = false;
    const std::uint64_t next = erased_end(images_[index]);
    if (guards_[index] || next + SECTOR > flash_size_)
        return;
    const auto offset = static_cast<std::uint32_t>(next);
    guards_[index] = Guard{offset, loader.flash_md5(offset, chip::SECTOR_SIZE)};
}

// A guard inside another image holds that image's bytes once it is in place; anywhere else, what it
// held before this run first erased beside it.
std::string FlashProof::guard_expected(std::size_t index) const {
    const Guard& guard = *guards_[index];
    const std::optional<std::size_t> holder = image_holding(guard.offset);
    if (!holder)
        return guard.md5;
    const Image& image = images_[*holder];
    const std::size_t from = guard.offset - image.offset;
    return expected_md5(image, from, from + SECTOR);
}

bool FlashProof::read_back(Loader& loader, std::size_t index, Report& report) {
    in_place_[index] = true;
    if (!guards_[index])
        return true;
    const Guard& guard = *guards_[index];
    const std::optional<std::size_t> holder = image_holding(guard.offset);
    // An image not in place yet will be compared and written anyway; what it holds now proves nothing.
    if (holder && !in_place_[*holder])
        return true;
    if (loader.flash_unchanged(guard.offset, chip::SECTOR_SIZE, guard_expected(index)))
        return true;
    noticed_ = true;
    if (holder) {
        in_place_[*holder] = false;
        run_over_.push_back(*holder);
        report.erased_past(images_[index].name, guard.offset);
        report.lay_in_the_way(images_[*holder].name, images_[*holder].offset);
        return true;
    }
    if (!known_changed(guard.offset)) {
        report.erased_past(images_[index].name, guard.offset);
        changed_outside({{guard.offset, guard.offset + SECTOR, true}}, report);
    }
    return false;
}

// Each stream's first sector is looked for at every offset one bit away from where it was sent: a
// BEGIN's offset with one bit flipped is what the line does to it.
void FlashProof::trace(Loader& loader, std::size_t index, const std::vector<SentStream>& sent, Report& report) {
    const Image& image = images_[index];
    for (const SentStream& stream : sent) {
        const std::uint32_t intended = image.offset + static_cast<std::uint32_t>(stream.begin);
        const std::uint32_t erase_size = (stream.size + rom::WRITE_BLOCK - 1) / rom::WRITE_BLOCK * rom::WRITE_BLOCK;
        const std::uint32_t probe_size = std::min<std::uint32_t>(chip::SECTOR_SIZE, stream.size);
        const std::string first_sector = expected_md5(image, stream.begin, stream.begin + probe_size);
        const auto begin = image.data.begin() + static_cast<std::ptrdiff_t>(stream.begin);
        const bool blank = std::all_of(begin, begin + probe_size, [](std::uint8_t byte) { return byte == 0xFF; });
        const auto found_at = [&] {
            std::vector<std::uint32_t> spots;
            for (int bit = 0; bit < 32; ++bit) {
                const std::uint32_t spot = intended ^ (1u << bit);
                if (std::uint64_t{spot} + erase_size <= flash_size_ && loader.flash_md5(spot, probe_size) == first_sector)
                    spots.push_back(spot);
            }
            return spots;
        };
        if (!blank) {
            const std::vector<std::uint32_t> spots = found_at();
            for (std::uint32_t spot : spots)
                landed(index, intended, spot, erase_size, true, report);
            if (!spots.empty())
                continue;
        }
        // Not found elsewhere: if the flash under the stream changed, the write reached it, and only
        // a bit the flash did not keep is wrong, which the next pass mends.
        if (!stream.region_md5_before || loader.flash_md5(intended, stream.region_size) != *stream.region_md5_before)
            continue;
        noticed_ = true;
        const std::vector<std::uint32_t> spots = blank ? found_at() : std::vector<std::uint32_t>{};
        if (spots.empty()) {
            report.found_nowhere(image.name, intended);
            lost_track_ = true;
            continue;
        }
        std::string places;
        for (std::uint32_t spot : spots)
            places += (places.empty() ? "" : ", ") + hex32(spot);
        report.may_have_gone(image.name, intended, places);
        for (std::uint32_t spot : spots)
            landed(index, intended, spot, erase_size, false, report);
    }
}

// The chip erased the sectors under [at, at + size) and wrote there: images that had read back are
// written again, and what lies outside every image is lost.
void FlashProof::landed(std::size_t index, std::uint32_t intended, std::uint32_t at, std::uint32_t size, bool certain,
                        Report& report) {
    noticed_ = true;
    const std::uint64_t begin = sector_floor(at);
    const std::uint64_t end = std::min<std::uint64_t>(sector_ceil(std::uint64_t{at} + size), flash_size_);
    if (certain)
        report.went_elsewhere(images_[index].name, intended, at, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end));
    std::vector<const Image*> by_offset;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const Image& image = images_[i];
        if (image.offset >= end || erased_end(image) <= begin)
            continue;
        by_offset.push_back(&image);
        if (i != index && in_place_[i]) {
            in_place_[i] = false;
            run_over_.push_back(i);
            report.lay_in_the_way(image.name, image.offset);
        }
    }
    std::sort(by_offset.begin(), by_offset.end(), [](const Image* a, const Image* b) { return a->offset < b->offset; });
    std::vector<Change> outside;
    std::uint64_t from = begin;
    for (const Image* image : by_offset) {
        if (image->offset > from)
            outside.push_back({from, image->offset, false});
        from = std::max(from, erased_end(*image));
    }
    if (from < end)
        outside.push_back({from, end, false});
    if (!outside.empty())
        changed_outside(std::move(outside), report);
}

void FlashProof::changed_outside(std::vector<Change> changes, Report& report) {
    noticed_ = true;
    report.outside_changed(where_text(changes));
    outside_.insert(outside_.end(), changes.begin(), changes.end());
}

bool FlashProof::known_changed(std::uint64_t offset) const {
    return std::any_of(outside_.begin(), outside_.end(),
                       [offset](const Change& change) { return offset >= change.begin && offset < change.end; });
}

std::vector<std::size_t> FlashProof::take_run_over() { return std::exchange(run_over_, {}); }

void FlashProof::prove(Loader& loader, Report& report) {
    std::size_t images = 0;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        if (!erased_[i])
            continue;
        const Image& image = images_[i];
        const std::string expected = expected_md5(image, 0, extent_of(image));
        const std::string held = loader.flash_md5_checked(image.offset, extent_of(image), expected);
        if (held != expected)
            throw Error(ErrorKind::device, image.name + " at " + hex32(image.offset) +
                                               " no longer holds what was written when read back at the end (MD5 " + held +
                                               ", expected " + expected + ")");
        ++images;
    }
    std::size_t areas = 0;
    for (const std::optional<Guard>& guard : guards_) {
        if (!guard || !outside_images(guard->offset))
            continue;
        ++areas;
        if (!loader.flash_unchanged(guard->offset, chip::SECTOR_SIZE, guard->md5) && !known_changed(guard->offset))
            changed_outside({{guard->offset, guard->offset + SECTOR, false}}, report);
    }
    if (outside_.empty() && !lost_track_)
        report.proven(images, areas);
}

void FlashProof::fail_if_outside_changed() const {
    if (outside_.empty() && !lost_track_)
        return;
    std::string where = where_text(outside_);
    if (lost_track_)
        where += (where.empty() ? "" : ", and ") + std::string("at a place that could not be found");
    throw Error(ErrorKind::device, std::string(OUTSIDE_CHANGED_PHRASE) + " " + where +
                                       " (a write request was damaged on its way over the cable): the device's settings or records "
                                       "there may be lost; every image is in place and was read back");
}

}  // namespace flasher
