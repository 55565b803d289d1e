#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace flasher {

// Where a boot or application image keeps what a reader needs to walk it, as the chip maker publishes
// the layout (little-endian throughout): the header, then each segment's header and data.
namespace image_layout {
inline constexpr std::uint8_t MAGIC = 0xE9;
inline constexpr std::size_t SEGMENT_COUNT_AT = 1;
inline constexpr std::size_t HASH_FLAG_AT = 23;
inline constexpr std::size_t HEADER_SIZE = 24;  // the common and the extended header
inline constexpr std::size_t SEGMENT_HEADER_SIZE = 8;
inline constexpr std::size_t SEGMENT_LENGTH_AT = 4;  // inside a segment's header
inline constexpr std::uint8_t MAX_SEGMENTS = 16;
}  // namespace image_layout

// What an application image says about itself, from the descriptor that opens its first segment.
// The text is the image's own, cut at its first NUL and with anything that is not printable text
// replaced by '?', since it comes from a file and goes into the log.
struct AppDescriptor {
    std::string project_name;
    std::string version;
    std::string idf_version;
    std::string date;
    std::string time;
    std::uint32_t secure_version = 0;
};

// What a boot or application image says about the chip it was built for.
struct ImageHeader {
    std::uint8_t segment_count = 0;
    std::uint8_t flash_mode = 0;
    std::uint8_t flash_size_freq = 0;  // size code in the high nibble, frequency code in the low
    std::uint32_t entry = 0;
    std::uint16_t chip_id = 0;
    std::uint16_t min_revision = 0;  // major*100 + minor
    // major*100 + minor. 0xFFFF and 0 both mean no upper limit: these bytes were reserved, and so
    // zero, before the field existed, and a real limit of v0.0 would shut out every chip that
    // shipped after the first.
    std::uint16_t max_revision = 0;
    bool hash_appended = false;
    std::optional<AppDescriptor> app;  // when the first segment opens with a whole app descriptor
};

// The header of a boot or application image, or nullopt when the bytes are not such an image:
// too short for the common and extended header, no 0xE9 magic, no segments or more than 16, a
// hash flag other than 0 or 1, or a segment that runs past the end of the file. A partition table
// or OTA data gives nullopt. The segments are walked but not checksummed, since the header alone
// says whom the image is for; image_damage (image_integrity.h) checks the rest. Reads only inside
// `file`.
std::optional<ImageHeader> parse_image_header(std::span<const std::uint8_t> file);

// Why an image must not go to this chip: it was built for another chip, or for revisions the chip
// is not. `file_name` names the image in the reason.
struct ImageMismatch {
    std::string reason;
};

// nullopt when `header` allows a chip with this id and revision.
std::optional<ImageMismatch> check_image_for_chip(const std::string& file_name, const ImageHeader& header,
                                                  std::uint32_t chip_id, int revision_major, int revision_minor);

// A revision as major*100 + minor, the way the chip maker writes it: 3 -> "v0.3", 101 -> "v1.1".
std::string revision_text(std::uint16_t full);

}  // namespace flasher
