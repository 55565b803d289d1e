#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flasher/checks/images.h"

namespace flasher {

// A run of an image's sectors to erase and write, in bytes from the image's offset. `begin` is on
// a sector boundary; `end` is one too, or the end of the image's last sector.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const Stretch&) const = default;
};

// What a write of one image has to do, after the flash was compared with it.
struct WritePlan {
    std::vector<Stretch> stretches;  // in order, none touching the next
    std::size_t image_bytes = 0;     // the file's size
    std::size_t written_bytes = 0;   // file bytes inside the stretches

    std::size_t kept_bytes() const { return image_bytes - written_bytes; }
    bool writes_everything() const { return written_bytes == image_bytes; }
    bool writes_nothing() const { return stretches.empty(); }
};

// How the flash is compared before writing. A region costs one MD5 request: about 1.5 ms of wire
// time and a reply latency, on top of the chip's own hashing, which is the same per byte whatever
// the region size. Once `give_up_after` regions in a row differ, the rest of the image is taken
// to differ too: a new image rarely matches the old one again after that, and writing is what
// such a run does anyway, so it stops paying for hashes it would not use.
struct CompareSettings {
    std::size_t region_size = 64 * 1024;
    int give_up_after = 2;  // 0: compare every region
};

// The MD5 of a stretch of flash, as the chip computes it, in lowercase hex.
using FlashMd5 = std::function<std::string(std::uint32_t offset, std::uint32_t size)>;

// Where a stream that broke off left the image, in bytes from its start: everything before `begin`
// was in place before the stream began, and the chip acknowledged the blocks up to `acked`.
struct BrokenStream {
    std::size_t begin = 0;
    std::size_t acked = 0;
};

// Everything of the image, the way a write without comparing does it.
WritePlan whole_image_plan(const Image& image);

// Compares the flash under the image, region by region from its start, with what a whole write
// would leave there (the image, then 0xFF to the end of its last sector), and plans to write only
// the regions that differ. Neighbouring differing regions become one stretch. After a broken
// stream, the comparing starts where that stream began, or where its acknowledged blocks end when
// one hash shows them in place (to the sector), so a recovery costs a few hashes, not the image's.
WritePlan plan_write(const Image& image, const FlashMd5& flash_md5, const CompareSettings& settings,
                     const std::optional<BrokenStream>& broken = std::nullopt);

// What a whole write leaves in [begin, end) of the image's sectors, in lowercase hex MD5.
std::string expected_md5(const Image& image, std::size_t begin, std::size_t end);

}  // namespace flasher
