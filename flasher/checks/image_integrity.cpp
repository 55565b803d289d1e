/*
 * Tells whether a boot or application image is whole by walking its segments and recomputing the
 * checksum and, where the header asks for it, the SHA-256. check_images_whole goes over one set of
 * images, passes over those without the image magic or at an offset where chip_starts expects
 * nothing to be started, and gives the others to image_damage. Damage throws at the first bad
 * image, or with `force` is reported for each. The whole set is needed even to judge one image,
 * since a partition table among them settles where apps begin.
 */
#include "flasher/checks/image_integrity.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

#include "flasher/checks/image_header.h"
#include "flasher/checks/partition_table.h"
#include "flasher/chip/little_endian.h"
#include "flasher/include/flasher.h"
#include "flasher/include/phrases.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

// The checksum byte is the last of a 16-byte block (counted from the image's start) and XORs every
// segment's data onto this seed; the SHA-256, when the header asks for one, follows it.
constexpr std::uint8_t CHECKSUM_SEED = 0xEF;
constexpr std::size_t CHECKSUM_BLOCK = 16;
constexpr std::size_t SHA256_SIZE = 32;

// Where the chip looks for what it starts.
constexpr std::uint32_t BOOTLOADER_OFFSET = 0x0;
// Used only when no partition table is among the images: 0x10000 and 0x20000 then count as app
// starts, 0x8000 does not.
constexpr std::uint32_t APP_PARTITION_ALIGNMENT = 0x10000;

// Bytes of `data` past file_size stay out of the length checks and the hash. first() needs
// file_size to be no larger than data.size().
std::span<const std::uint8_t> file_of(const Image& image) {
    return std::span<const std::uint8_t>(image.data).first(image.file_size);
}

std::string ends_inside_segment(unsigned segment, unsigned count) {
    return "ends inside segment " + std::to_string(segment) + " of the " + std::to_string(count) + " its header counts";
}

std::uint8_t xor_onto(std::uint8_t checksum, std::span<const std::uint8_t> data) {
    for (const std::uint8_t byte : data)
        checksum ^= byte;
    return checksum;
}

bool sha256_matches(std::span<const std::uint8_t> hashed, std::span<const std::uint8_t> digest) {
    const QByteArray computed = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(hashed.data()), static_cast<qsizetype>(hashed.size())),
        QCryptographicHash::Sha256);
    return static_cast<std::size_t>(computed.size()) == digest.size() &&
           std::memcmp(computed.constData(), digest.data(), digest.size()) == 0;
}

// The offsets of the app partitions of every partition table among `images`; nullopt when none of
// them is a partition table.
std::optional<std::vector<std::uint32_t>> app_partition_offsets(const std::vector<Image>& images) {
    std::optional<std::vector<std::uint32_t>> offsets;
    for (const Image& image : images) {
        const std::vector<Partition> partitions = partition_entries(file_of(image));
        if (partitions.empty())
            continue;
        // A table without app partitions leaves an empty list rather than nullopt, so chip_starts
        // does not fall back to the alignment rule for it.
        if (!offsets)
            offsets.emplace();
        for (const Partition& partition : partitions)
            if (partition.type == PARTITION_APP)
                offsets->push_back(partition.offset);
    }
    return offsets;
}

}  // namespace

// The text returned is a predicate that check_images_whole puts after the image's name; nullopt
// means no damage was found. Each length is checked before the bytes it covers are read.
std::optional<std::string> image_damage(std::span<const std::uint8_t> file) {
    using namespace image_layout;
    if (file.size() < HEADER_SIZE)
        return "is " + std::to_string(file.size()) + " bytes long, too short even for an image header";
    if (file[0] != MAGIC)
        return "does not open with the image magic " + hex8(MAGIC);
    const unsigned count = file[SEGMENT_COUNT_AT];
    if (count == 0 || count > MAX_SEGMENTS)
        return "has a header that counts " + std::to_string(count) + " segments, where an image holds 1 to " +
               std::to_string(MAX_SEGMENTS);
    const unsigned hash_flag = file[HASH_FLAG_AT];
    if (hash_flag > 1)
        return "has a header whose SHA-256 flag is " + std::to_string(hash_flag) + ", neither 0 nor 1";

    // `at` never passes the end of the file, so the room left is a subtraction that cannot wrap.
    std::uint8_t checksum = CHECKSUM_SEED;
    std::size_t at = HEADER_SIZE;
    for (unsigned segment = 1; segment <= count; ++segment) {
        if (file.size() - at < SEGMENT_HEADER_SIZE)
            return ends_inside_segment(segment, count);
        const std::uint32_t length = le::u32_at(file, at + SEGMENT_LENGTH_AT);
        at += SEGMENT_HEADER_SIZE;
        if (file.size() - at < length)
            return ends_inside_segment(segment, count);
        checksum = xor_onto(checksum, file.subspan(at, length));
        at += length;
    }

    // Setting the low four bits gives the last byte of the 16-byte block that holds `at`: segments
    // ending at 40 or 47 put the checksum at 47, and those ending at 48 put it at 63.
    const std::size_t checksum_at = at | (CHECKSUM_BLOCK - 1);
    if (checksum_at >= file.size())
        return std::string("ends before its checksum byte");
    if (file[checksum_at] != checksum)
        return "has the checksum " + hex8(file[checksum_at]) + ", and its segments give " + hex8(checksum);
    if (hash_flag == 0)
        return std::nullopt;
    // The digest covers everything before it, header, padding and checksum byte included: with the
    // checksum at 47, 48 bytes are hashed and the digest fills 48 to 79.
    const std::size_t hashed = checksum_at + 1;
    if (file.size() - hashed < SHA256_SIZE)
        return std::string("ends inside its SHA-256");
    if (!sha256_matches(file.first(hashed), file.subspan(hashed, SHA256_SIZE)))
        return std::string("has a SHA-256 that does not match its contents");
    return std::nullopt;
}

// Limits the damage check to places the chip boots from, so other data that happens to begin with
// the magic byte is not refused as a broken image.
bool chip_starts(const Image& image, const std::vector<Image>& images) {
    if (image.offset == BOOTLOADER_OFFSET)
        return true;
    const std::optional<std::vector<std::uint32_t>> apps = app_partition_offsets(images);
    if (!apps)
        return image.offset % APP_PARTITION_ALIGNMENT == 0;
    return std::find(apps->begin(), apps->end(), image.offset) != apps->end();
}

void check_images_whole(const std::vector<Image>& images, bool force, Report& report) {
    for (const Image& image : images) {
        const std::span<const std::uint8_t> file = file_of(image);
        // The empty test has to come first, since file[0] on an empty span is undefined.
        if (file.empty() || file[0] != image_layout::MAGIC || !chip_starts(image, images))
            continue;
        const std::optional<std::string> damage = image_damage(file);
        if (!damage)
            continue;
        const std::string cause = "the image " + image.name + " " + *damage + ", so it is " + std::string(DAMAGED_IMAGE_PHRASE);
        if (!force)
            throw Error(ErrorKind::refused, cause);
        report.forced(cause);
    }
}

}  // namespace flasher
