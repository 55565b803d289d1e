/*
 * Takes MD5s of the flash outside the images and compares them at the end, with a running erase
 * count telling which checks are out of date. The constructor cuts the gaps between images into
 * pieces; known() may fill in digests before erasing() hashes the remainder and raises the count.
 * verified() stamps an image with the current count, and check() reads back the pieces and the
 * images whose stamp differs. A changed piece stays marked, so check() can return no image to
 * rewrite and fail_if_outside_changed() still throw.
 */
#include "flasher/session/proof.h"

#include <algorithm>

#include "flasher/include/phrases.h"
#include "flasher/session/write_plan.h"

namespace flasher {

// Keeps a reference to `images`, which must outlive this object. The stamps start empty, and an
// empty stamp equals no count, so an image never verified is read back by check().
FlashProof::FlashProof(const std::vector<Image>& images, std::uint32_t flash_size)
    : images_(images), partitions_(partitions_in(images)), verified_at_(images.size()) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
    for (const Image& image : images)
        taken.emplace_back(image.offset, erased_end(image));
    std::sort(taken.begin(), taken.end());
    // The gaps between the images' sectors and after the last, cut on piece boundaries.
    std::uint64_t from = 0;
    // An empty range at the flash's end, added after the sort so it stays last, makes the loop
    // also cut the gap behind the last image.
    taken.emplace_back(flash_size, flash_size);
    for (const auto& [begin, end] : taken) {
        while (from < begin) {
            // Up to the next boundary or the next image, whichever is first: from 0x150000 with
            // nothing before 0x300000, the pieces are 0x150000-0x1fffff and 0x200000-0x2fffff.
            const std::uint64_t to = std::min<std::uint64_t>(begin, (from / PIECE + 1) * PIECE);
            outside_.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from), {}, false});
            from = to;
        }
        // The larger of the two, so a range ending inside an earlier one cannot move `from` back
        // into an image.
        from = std::max(from, end);
    }
}

void FlashProof::erasing(Loader& loader) {
    if (!recorded_) {
        for (Piece& piece : outside_) {
            // Already filled by known() or by a call that threw midway; a retry hashes only what
            // is still missing.
            if (!piece.before.empty())
                continue;
            piece.before = loader.flash_md5(piece.offset, piece.size);
        }
        recorded_ = true;
    }
    // Counted before the caller sends its erase, so earlier stamps are out of date even if that
    // erase fails halfway.
    ++erases_;
}

std::vector<PieceDigest> FlashProof::digests() const {
    std::vector<PieceDigest> digests;
    for (const Piece& piece : outside_)
        digests.push_back({piece.offset, piece.size, piece.before});
    return digests;
}

void FlashProof::known(const PieceDigest& digest) {
    if (recorded_)
        return;
    // Only an exact match of offset and size counts; a digest from a run with other gaps is
    // ignored and the piece hashed afresh.
    for (Piece& piece : outside_)
        if (piece.offset == digest.offset && piece.size == digest.size)
            piece.before = digest.md5;
}

void FlashProof::verified(std::size_t index) { verified_at_[index] = erases_; }

std::vector<std::size_t> FlashProof::check(Loader& loader, Report& report) {
    std::vector<const Piece*> changed_now;
    std::uint64_t outside_bytes = 0;
    for (Piece& piece : outside_) {
        outside_bytes += piece.size;
        if (piece.changed)
            continue;
        if (!loader.flash_unchanged(piece.offset, piece.size, piece.before)) {
            piece.changed = true;
            changed_now.push_back(&piece);
        }
    }
    checked_at_ = erases_;
    bool unused_only = true;
    if (!changed_now.empty())
        report.outside_changed(where_text(changed_now, unused_only));

    std::vector<std::size_t> again;
    std::size_t read_back = 0;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        // With two images each erased and then verified, the stamps are 1 and 2 and the count 2:
        // only the first is read back.
        if (verified_at_[i] == erases_)
            continue;
        const Image& image = images_[i];
        const std::string expected = expected_md5(image, 0, extent_of(image));
        ++read_back;
        if (loader.flash_md5_checked(image.offset, extent_of(image), expected) == expected) {
            verified_at_[i] = erases_;
        } else {
            report.no_longer_holds(image.name, image.offset);
            again.push_back(i);
        }
    }
    // Looks at the kept marks, not just this call's finds, so a later round cannot report the
    // flash proven after an earlier one found a change.
    const bool outside_whole = std::none_of(outside_.begin(), outside_.end(), [](const Piece& piece) { return piece.changed; });
    if (again.empty() && outside_whole)
        report.proven(read_back, outside_bytes);
    return again;
}

std::string FlashProof::where_text(const std::vector<const Piece*>& pieces, bool& unused_only) const {
    std::string where;
    // The inner loop advances `i` past each touching piece, which needs the pieces in ascending
    // order.
    for (std::size_t i = 0; i < pieces.size();) {
        const std::uint32_t begin = pieces[i]->offset;
        std::uint32_t end = begin + pieces[i]->size;
        for (++i; i < pieces.size() && pieces[i]->offset == end; ++i)
            end += pieces[i]->size;
        where += (where.empty() ? "at " : ", at ") + hex32(begin) + "-" + hex32(end - 1);
        const std::string held = held_in(partitions_, images_, begin, end, unused_only);
        if (!held.empty())
            where += " (" + held + ")";
    }
    return where;
}

std::string FlashProof::where_text(const std::vector<PieceDigest>& pieces) const {
    std::vector<Piece> copies;
    for (const PieceDigest& piece : pieces)
        copies.push_back({piece.offset, piece.size, {}, true});
    // Pointers are taken only once `copies` is full, since a growing vector would move its
    // elements.
    std::vector<const Piece*> pointers;
    for (const Piece& piece : copies)
        pointers.push_back(&piece);
    bool unused_only = true;
    return where_text(pointers, unused_only);
}

void FlashProof::fail_if_outside_changed() const {
    std::vector<const Piece*> changed;
    for (const Piece& piece : outside_)
        if (piece.changed)
            changed.push_back(&piece);
    if (changed.empty())
        return;
    bool unused_only = true;
    const std::string where = where_text(changed, unused_only);
    if (unused_only)
        throw Error(ErrorKind::device, std::string(OUTSIDE_CHANGED_PHRASE) + " " + std::string(UNUSED_END_ONLY_PHRASE) + ", " +
                                           where + " (a write request was damaged on its way over the cable): the device's "
                                           "settings and records are untouched; every image is in place and was read back");
    throw Error(ErrorKind::device, std::string(OUTSIDE_CHANGED_PHRASE) + " " + where +
                                       " (a write request was damaged on its way over the cable): the device's settings or records "
                                       "there may be lost; every image is in place and was read back");
}
}  // namespace flasher
