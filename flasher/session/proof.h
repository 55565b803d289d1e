#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/checks/images.h"
#include "flasher/loader/loader.h"
#include "flasher/report/report.h"
#include "flasher/session/check_record.h"
#include "flasher/session/flash_layout.h"

namespace flasher {

// The run's claim at its end: every image holds what was written, and every byte outside the images
// holds what it held before the run's first erase.
//
// No checksum covers a BEGIN, so its offset or size can arrive changed, and the chip then erases
// and writes where nothing else in the run looks: past an image, one bit away from it, or over
// another image already in place. What lies beside an image is often erased flash, where such an
// erase leaves no trace, so no check near the images can stand for the rest. Instead, before the
// first erase, the flash outside the images is hashed in a few large pieces; after the last write
// those pieces are hashed again, and every image is read back that an erase since its own
// verification could have reached. A run that erases nothing reads nothing more: its comparison
// and its verifications are the proof.
class FlashProof {
public:
    // Outside the images, the flash is hashed in pieces of at most this, on boundaries of it: ten
    // or so in an 8 MB flash, so that the requests' own cost (a few milliseconds each, more through
    // a USB adapter) stays small beside the hashing, and a change is still named to within a megabyte.
    static constexpr std::uint32_t PIECE = 1024 * 1024;

    FlashProof(const std::vector<Image>& images, std::uint32_t flash_size);

    // Before every pass that erases: the first time, the flash outside the images is hashed. Safe to
    // call again after it was cut short by a lost link, since nothing has been erased yet.
    void erasing(Loader& loader);
    bool recorded() const { return recorded_; }
    // What was taken of the flash outside the images, for this PC's record until it is read back.
    std::vector<PieceDigest> digests() const;
    // A piece's digest taken since the run began and before anything was erased, which the record
    // need not take again.
    void known(const PieceDigest& digest);
    // Image `index` read back as written.
    void verified(std::size_t index);
    bool anything_erased() const { return erases_ > 0; }
    // Whether the flash outside the images has been read back since the run's last erase.
    bool outside_checked() const { return checked_at_ == erases_; }

    // After the last write: the images that no longer hold what was written, to be written again
    // (empty when all do). A change outside the images is reported, and kept for the run's end.
    std::vector<std::size_t> check(Loader& loader, Report& report);
    // Throws Error(device) naming where the flash outside the images changed, if it did.
    void fail_if_outside_changed() const;
    // Where these pieces lie, as the report names a change: "at 0x…-0x… (what the partition table
    // being written puts there), at …", touching ones joined.
    std::string where_text(const std::vector<PieceDigest>& pieces) const;

private:
    struct Piece {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::string before;
        bool changed = false;
    };

    // `unused_only` is cleared unless every change lies in the unused end of an application's partition.
    std::string where_text(const std::vector<const Piece*>& pieces, bool& unused_only) const;

    const std::vector<Image>& images_;
    std::vector<Partition> partitions_;
    std::vector<Piece> outside_;
    bool recorded_ = false;
    std::size_t erases_ = 0;
    std::optional<std::size_t> checked_at_;  // the erase count when the outside was last read back
    // The erase count when each image last read back as written: an image read back since the run's
    // last erase holds what was written, whatever happened before.
    std::vector<std::optional<std::size_t>> verified_at_;
};

}  // namespace flasher
