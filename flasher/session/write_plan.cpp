/*
 * Decides which parts of an image must be written by comparing MD5s of flash ranges with the MD5s
 * the image would give there. Ranges that match are dropped, the others are joined into stretches,
 * and both planners finish by totalling the file bytes inside them. Flash is reached only through
 * the hash function the caller passes in, and no state is kept between calls.
 */
#include "flasher/session/write_plan.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>

#include "flasher/chip/chip_facts.h"
#include "flasher/include/flasher.h"
#include "flasher/protocol/protocol.h"

namespace flasher {
namespace {

// A stretch may run past the file to the end of its sector, and that tail is not counted: with a
// 5000-byte file, 4096 to 8192 counts 904.
std::size_t file_bytes_in(const Image& image, const Stretch& stretch) {
    const std::size_t end = std::min(stretch.end, image.file_size);
    return end > stretch.begin ? end - stretch.begin : 0;
}

// Joining looks only at the last stretch, so regions must come in ascending order.
void add_region(std::vector<Stretch>& stretches, std::size_t begin, std::size_t end) {
    if (!stretches.empty() && stretches.back().end == begin)
        stretches.back().end = end;
    else
        stretches.push_back({begin, end});
}

WritePlan finish(const Image& image, std::vector<Stretch> stretches) {
    WritePlan plan;
    plan.image_bytes = image.file_size;
    plan.stretches = std::move(stretches);
    for (const Stretch& stretch : plan.stretches)
        plan.written_bytes += file_bytes_in(image, stretch);
    return plan;
}

}  // namespace

std::string expected_md5(const Image& image, std::size_t begin, std::size_t end) {
    QCryptographicHash md5(QCryptographicHash::Md5);
    const std::size_t data_end = std::min(end, image.data.size());
    if (data_end > begin)
        md5.addData(QByteArrayView(reinterpret_cast<const char*>(image.data.data() + begin), static_cast<qsizetype>(data_end - begin)));
    // Past the image's data the hash takes 0xFF, as erased flash reads: for 5000 bytes of data,
    // 4096 to 8192 hashes 904 data bytes and 3192 of 0xFF.
    const std::size_t erased_from = std::max(begin, image.data.size());
    if (end > erased_from)
        md5.addData(QByteArray(static_cast<qsizetype>(end - erased_from), static_cast<char>(0xFF)));
    return md5.result().toHex().toStdString();
}

WritePlan whole_image_plan(const Image& image) { return finish(image, {{0, extent_of(image)}}); }

WritePlan plan_write(const Image& image, const FlashMd5& flash_md5, const CompareSettings& settings,
                     const std::optional<BrokenStream>& broken) {
    // Regions shorter than a sector could not be erased on their own.
    if (settings.region_size == 0 || settings.region_size % chip::SECTOR_SIZE != 0)
        throw Error(ErrorKind::protocol, "the compare region must be a whole number of sectors");
    const std::size_t extent = extent_of(image);
    std::size_t start = 0;
    if (broken && broken->begin < extent) {
        start = broken->begin / chip::SECTOR_SIZE * chip::SECTOR_SIZE;
        const std::size_t acked = std::min(broken->acked, extent) / chip::SECTOR_SIZE * chip::SECTOR_SIZE;
        // If this hash differs, `start` stays where the stream began and the loop below finds the
        // differing regions.
        if (acked > start && flash_md5(image.offset + static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(acked - start)) ==
                                 expected_md5(image, start, acked))
            start = acked;
    }
    std::vector<Stretch> stretches;
    int differing_in_a_row = 0;
    for (std::size_t begin = start, end = 0; begin < extent; begin = end) {
        // Regions end on multiples of the region size from the image's start, not from `start`:
        // with 64 KiB regions, one beginning at 69632 ends at 131072.
        end = std::min((begin / settings.region_size + 1) * settings.region_size, extent);
        const std::string held = flash_md5(image.offset + static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin));
        if (held == expected_md5(image, begin, end)) {
            differing_in_a_row = 0;
            continue;
        }
        add_region(stretches, begin, end);
        ++differing_in_a_row;
        if (settings.give_up_after > 0 && differing_in_a_row >= settings.give_up_after) {
            // The stretch just added ends at `end`, so this widens it to the image's extent.
            add_region(stretches, end, extent);
            break;
        }
    }
    return finish(image, std::move(stretches));
}

}  // namespace flasher
