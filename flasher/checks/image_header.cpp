#include "flasher/checks/image_header.h"

#include <cstddef>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"

namespace flasher {
namespace {

// The image layout as the chip maker publishes it, little-endian throughout. The structs are made
// of bytes only, so they have no padding and their offsets can be pinned to the published tables
// below; the parser reads a file at these offsets and never lays a struct over its bytes.
struct CommonHeader {
    std::uint8_t magic;
    std::uint8_t segment_count;
    std::uint8_t flash_mode;
    std::uint8_t flash_size_freq;
    std::uint8_t entry[4];
};

struct ExtendedHeader {
    std::uint8_t wp_pin;
    std::uint8_t spi_drive[3];
    std::uint8_t chip_id[2];
    std::uint8_t min_revision_legacy;
    std::uint8_t min_revision_full[2];
    std::uint8_t max_revision_full[2];
    std::uint8_t reserved[4];
    std::uint8_t hash_appended;
};

struct SegmentHeader {
    std::uint8_t load_address[4];
    std::uint8_t data_length[4];
};

struct AppDescriptorLayout {
    std::uint8_t magic[4];
    std::uint8_t secure_version[4];
    std::uint8_t reserved_words[8];
    std::uint8_t version[32];
    std::uint8_t project_name[32];
    std::uint8_t time[16];
    std::uint8_t date[16];
    std::uint8_t idf_version[32];
    std::uint8_t app_elf_sha256[32];
    std::uint8_t reserved[80];
};

constexpr std::size_t HEADER_SIZE = sizeof(CommonHeader) + sizeof(ExtendedHeader);
constexpr std::size_t extended_at(std::size_t field) { return sizeof(CommonHeader) + field; }

static_assert(sizeof(CommonHeader) == 8);
static_assert(offsetof(CommonHeader, entry) == 4);
static_assert(sizeof(ExtendedHeader) == 16 && HEADER_SIZE == 24);
static_assert(extended_at(offsetof(ExtendedHeader, chip_id)) == 12);
static_assert(extended_at(offsetof(ExtendedHeader, min_revision_legacy)) == 14);
static_assert(extended_at(offsetof(ExtendedHeader, min_revision_full)) == 15);
static_assert(extended_at(offsetof(ExtendedHeader, max_revision_full)) == 17);
static_assert(extended_at(offsetof(ExtendedHeader, reserved)) == 19);
static_assert(extended_at(offsetof(ExtendedHeader, hash_appended)) == 23);
static_assert(sizeof(SegmentHeader) == 8);
static_assert(HEADER_SIZE == image_layout::HEADER_SIZE && sizeof(SegmentHeader) == image_layout::SEGMENT_HEADER_SIZE);
static_assert(offsetof(CommonHeader, segment_count) == image_layout::SEGMENT_COUNT_AT);
static_assert(extended_at(offsetof(ExtendedHeader, hash_appended)) == image_layout::HASH_FLAG_AT);
static_assert(offsetof(SegmentHeader, data_length) == image_layout::SEGMENT_LENGTH_AT);
static_assert(sizeof(AppDescriptorLayout) == 256);
static_assert(offsetof(AppDescriptorLayout, version) == 16);
static_assert(offsetof(AppDescriptorLayout, project_name) == 48);
static_assert(offsetof(AppDescriptorLayout, time) == 80);
static_assert(offsetof(AppDescriptorLayout, date) == 96);
static_assert(offsetof(AppDescriptorLayout, idf_version) == 112);
static_assert(offsetof(AppDescriptorLayout, app_elf_sha256) == 144);

using image_layout::MAX_SEGMENTS;
constexpr std::uint32_t APP_DESCRIPTOR_MAGIC = 0xABCD5432;
constexpr std::uint16_t NO_UPPER_LIMIT = 0xFFFF;

// Code points that are valid text yet could disguise a log line: C1 controls, line and paragraph
// separators, and the marks that reorder text around them.
bool hidden_or_reordering(std::uint32_t code_point) {
    return code_point < 0xA0 || code_point == 0x2028 || code_point == 0x2029 || code_point == 0x200E ||
           code_point == 0x200F || (code_point >= 0x202A && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

// A UTF-8 sequence at the start of some bytes: how long it is (0 when it is malformed: a stray or
// truncated sequence, an overlong form, a surrogate) and whether its character may be shown.
struct Utf8Sequence {
    std::size_t length = 0;
    bool visible = false;
};

Utf8Sequence utf8_sequence(std::span<const std::uint8_t> bytes) {
    const std::uint8_t lead = bytes[0];
    std::size_t length = 0;
    std::uint32_t code_point = 0, smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code_point = lead & 0x1F, smallest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code_point = lead & 0x0F, smallest = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code_point = lead & 0x07, smallest = 0x10000;
    else
        return {};
    if (bytes.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return {};
        code_point = code_point << 6 | (bytes[i] & 0x3F);
    }
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return {};
    return {length, !hidden_or_reordering(code_point)};
}

// A NUL-padded text field of the descriptor, cut at its first NUL, with one '?' for each control,
// each hidden or reordering character and each byte that is not part of well-formed UTF-8.
std::string printable_text(std::span<const std::uint8_t> field) {
    std::string text;
    std::size_t at = 0;
    while (at < field.size() && field[at] != 0) {
        const std::uint8_t byte = field[at];
        if (byte < 0x80) {
            text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
            ++at;
            continue;
        }
        const Utf8Sequence sequence = utf8_sequence(field.subspan(at));
        if (sequence.length == 0) {
            text.push_back('?');
            ++at;
        } else {
            if (sequence.visible)
                text.append(reinterpret_cast<const char*>(field.data() + at), sequence.length);
            else
                text.push_back('?');
            at += sequence.length;
        }
    }
    return text;
}

AppDescriptor read_app_descriptor(std::span<const std::uint8_t> descriptor) {
    const auto field = [&](std::size_t offset, std::size_t size) {
        return printable_text(descriptor.subspan(offset, size));
    };
    AppDescriptor app;
    app.project_name = field(offsetof(AppDescriptorLayout, project_name), sizeof(AppDescriptorLayout::project_name));
    app.version = field(offsetof(AppDescriptorLayout, version), sizeof(AppDescriptorLayout::version));
    app.idf_version = field(offsetof(AppDescriptorLayout, idf_version), sizeof(AppDescriptorLayout::idf_version));
    app.date = field(offsetof(AppDescriptorLayout, date), sizeof(AppDescriptorLayout::date));
    app.time = field(offsetof(AppDescriptorLayout, time), sizeof(AppDescriptorLayout::time));
    app.secure_version = le::u32_at(descriptor, offsetof(AppDescriptorLayout, secure_version));
    return app;
}

std::string image_chip_text(std::uint32_t chip_id) {
    const std::string name = chip::name_of(chip_id);
    const std::string id = "(chip id " + std::to_string(chip_id) + ")";
    return name.empty() ? "an unknown chip " + id : "an " + name + " " + id;
}

std::string connected_chip_text(std::uint32_t chip_id) {
    const std::string name = chip::name_of(chip_id);
    return name.empty() ? "a chip with chip id " + std::to_string(chip_id) : "an " + name;
}

// Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about a literal + a temporary string.
std::string major_minor(int major, int minor) {
    std::string text = "v";
    text += std::to_string(major);
    text += '.';
    text += std::to_string(minor);
    return text;
}

}  // namespace

std::optional<ImageHeader> parse_image_header(std::span<const std::uint8_t> file) {
    if (file.size() < HEADER_SIZE || file[offsetof(CommonHeader, magic)] != image_layout::MAGIC)
        return std::nullopt;
    ImageHeader header;
    header.segment_count = file[offsetof(CommonHeader, segment_count)];
    header.flash_mode = file[offsetof(CommonHeader, flash_mode)];
    header.flash_size_freq = file[offsetof(CommonHeader, flash_size_freq)];
    header.entry = le::u32_at(file, offsetof(CommonHeader, entry));
    header.chip_id = le::u16_at(file, extended_at(offsetof(ExtendedHeader, chip_id)));
    // The legacy minimum revision byte is left alone: what it counts differs between chip families,
    // and the full fields took its place.
    header.min_revision = le::u16_at(file, extended_at(offsetof(ExtendedHeader, min_revision_full)));
    header.max_revision = le::u16_at(file, extended_at(offsetof(ExtendedHeader, max_revision_full)));
    const std::uint8_t hash_flag = file[extended_at(offsetof(ExtendedHeader, hash_appended))];
    if (header.segment_count == 0 || header.segment_count > MAX_SEGMENTS || hash_flag > 1)
        return std::nullopt;
    header.hash_appended = hash_flag == 1;

    // `at` never passes the end of the file, so the room left is a subtraction that cannot wrap.
    std::size_t at = HEADER_SIZE;
    std::span<const std::uint8_t> first_segment;
    for (int segment = 0; segment < header.segment_count; ++segment) {
        if (file.size() - at < sizeof(SegmentHeader))
            return std::nullopt;
        const std::uint32_t length = le::u32_at(file, at + offsetof(SegmentHeader, data_length));
        at += sizeof(SegmentHeader);
        if (file.size() - at < length)
            return std::nullopt;
        if (segment == 0)
            first_segment = file.subspan(at, length);
        at += length;
    }

    // A descriptor cut short by its segment is not one to trust; the header still says whom the
    // image is for.
    if (first_segment.size() >= sizeof(AppDescriptorLayout) &&
        le::u32_at(first_segment, offsetof(AppDescriptorLayout, magic)) == APP_DESCRIPTOR_MAGIC)
        header.app = read_app_descriptor(first_segment.first(sizeof(AppDescriptorLayout)));
    return header;
}

std::optional<ImageMismatch> check_image_for_chip(const std::string& file_name, const ImageHeader& header,
                                                  std::uint32_t chip_id, int revision_major, int revision_minor) {
    if (header.chip_id != chip_id)
        return ImageMismatch{file_name + " was built for " + image_chip_text(header.chip_id) + ", and this chip is " +
                             connected_chip_text(chip_id)};
    const long long revision = static_cast<long long>(revision_major) * 100 + revision_minor;
    const std::string chip_revision = major_minor(revision_major, revision_minor);
    if (revision < header.min_revision)
        return ImageMismatch{file_name + " needs chip revision " + revision_text(header.min_revision) +
                             " or later, and this chip is " + chip_revision};
    const bool has_upper_limit = header.max_revision != 0 && header.max_revision != NO_UPPER_LIMIT;
    if (has_upper_limit && revision > header.max_revision)
        return ImageMismatch{file_name + " supports chip revisions up to " + revision_text(header.max_revision) +
                             ", and this chip is " + chip_revision};
    return std::nullopt;
}

std::string revision_text(std::uint16_t full) { return major_minor(full / 100, full % 100); }

}  // namespace flasher
