#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "images.h"
#include "loader.h"
#include "report.h"

namespace flasher {

// One stream a pass sent for an image: where in the image it starts, how many of the image's bytes
// its BEGIN told the chip to erase and write, and the MD5 the comparison read from its first region
// before the write (none when the pass wrote without comparing).
struct SentStream {
    std::size_t begin = 0;
    std::uint32_t size = 0;
    std::uint32_t region_size = 0;
    std::optional<std::string> region_md5_before;
};

// The run's account of the flash, for the claim at its end that every image is in place and
// nothing outside the images changed. No checksum covers a BEGIN, so its offset or size can arrive
// changed: the chip then erases one bit away from the image, or past its end. Each image's guard is
// the sector after it, hashed once before the image's first erase and compared with that after every
// read-back; a write that did not reach its place is looked for one bit away. What lies outside the
// images and changed fails the run at its end, after the images are written; an image that a
// misplaced write ran over is written again.
class FlashProof {
public:
    FlashProof(const std::vector<Image>& images, std::uint32_t flash_size);

    // Before each pass that erases part of image `index`; the guard's baseline is taken the first time only.
    void erasing(Loader& loader, std::size_t index);
    // Image `index` read back as written: its guard is compared with what it must hold. False when
    // the flash outside the images beside it changed.
    bool read_back(Loader& loader, std::size_t index, Report& report);
    // Image `index` did not read back as written after sending `sent`: where each stream went.
    void trace(Loader& loader, std::size_t index, const std::vector<SentStream>& sent, Report& report);
    // Images that read back earlier in the run and that a misplaced write has since run over.
    std::vector<std::size_t> take_run_over();

    // Whether anything has been found that only a read-back of the whole run can settle.
    bool noticed() const { return noticed_; }
    // Reads back every image the run erased and every guard outside the images; throws
    // Error(device) for an image that no longer holds what was written.
    void prove(Loader& loader, Report& report);
    // Throws Error(device) naming where the flash outside the images changed, if it did.
    void fail_if_outside_changed() const;

private:
    struct Guard {
        std::uint32_t offset = 0;
        std::string md5;
    };
    struct Change {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        bool open_ended = false;  // from `begin` on, how far is not known
    };

    static std::string where_text(const std::vector<Change>& changes);
    void landed(std::size_t index, std::uint32_t intended, std::uint32_t at, std::uint32_t size, bool certain, Report& report);
    void changed_outside(std::vector<Change> changes, Report& report);
    bool known_changed(std::uint64_t offset) const;
    std::optional<std::size_t> image_holding(std::uint64_t offset) const;
    bool outside_images(std::uint64_t offset) const { return !image_holding(offset); }
    std::string guard_expected(std::size_t index) const;

    const std::vector<Image>& images_;
    std::uint32_t flash_size_;
    std::vector<std::optional<Guard>> guards_;
    std::vector<bool> erased_;    // in this run
    std::vector<bool> in_place_;  // read back as written since its last erase, and not run over since
    std::vector<std::size_t> run_over_;
    std::vector<Change> outside_;
    bool lost_track_ = false;  // a write went to a place that could not be found
    bool noticed_ = false;
};

}  // namespace flasher
