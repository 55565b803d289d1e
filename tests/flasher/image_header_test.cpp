/*
 * Builds firmware images byte by byte and checks what the parser makes of them, then checks the
 * decision whether an image fits a given chip. app_descriptor() and image() lay out well-formed
 * files, with_byte(), with_u32() and first() damage or shorten copies, and parse_exact() hands the
 * result over. The parsing tests use fixed offsets, so a change in the layout helpers has to be
 * carried into the numbers of the case tables. The chip check fills its header by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "flasher/checks/image_header.h"

namespace image_header_test {

using Bytes = std::vector<std::uint8_t>;

// Low byte first: 99 in two bytes is 63 00. The size may be at most 4, since shifting a 32-bit
// value by 32 or more is undefined.
void put_le(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_field(Bytes& out, std::string_view text, std::size_t size) {
    Bytes field(text.begin(), text.end());
    // Pads a short text with zeros and cuts a long one. A text of exactly the field's size leaves
    // no NUL at all, which the descriptor text test uses.
    field.resize(size, 0);
    out.insert(out.end(), field.begin(), field.end());
}

struct Descriptor {
    std::string_view project = "torvanex_area", version = "2.3.1", time = "09:14:52", date = "Mar 11 2025",
                     idf = "v5.1.2";
    std::uint32_t secure_version = 2;
};

// The fields add up to 256 bytes: 16 before the version, 64 for version and project, 32 for time
// and date, 32 for the IDF version, 32 for the hash and 80 of zeros.
Bytes app_descriptor(const Descriptor& d) {
    Bytes out;
    put_le(out, 0xABCD5432, 4);
    put_le(out, d.secure_version, 4);
    out.insert(out.end(), 8, 0);
    put_field(out, d.version, 32);
    put_field(out, d.project, 32);
    put_field(out, d.time, 16);
    put_field(out, d.date, 16);
    put_field(out, d.idf, 32);
    out.insert(out.end(), 32, 0x5A);  // the ELF's SHA-256
    out.insert(out.end(), 80, 0);
    return out;
}

struct Header {
    std::uint8_t magic = 0xE9;
    std::uint8_t flash_mode = 2, size_freq = 0x30;
    std::uint32_t entry = 0x420005C0;
    std::uint16_t chip_id = 13, min_revision = 0, max_revision = 99;
    std::uint8_t hash_flag = 1;
    std::optional<std::uint8_t> segment_count{};  // unset: as many as there are
};

// An image laid out as the chip's build tools lay it out: header, segments, then the padding and
// checksum byte (left zero) and, when the flag says so, a SHA-256 (a filler of its length).
Bytes image(const Header& h, const std::vector<Bytes>& segments) {
    // The header takes 24 bytes, with the magic at 0, the segment count at 1 and the hash flag at
    // 23, where the tests damage them. The first segment's own header follows at 24 and its data
    // at 32.
    Bytes out{h.magic, h.segment_count.value_or(static_cast<std::uint8_t>(segments.size())), h.flash_mode, h.size_freq};
    put_le(out, h.entry, 4);
    out.insert(out.end(), {0xEE, 0, 0, 0});
    put_le(out, h.chip_id, 2);
    out.push_back(0);
    put_le(out, h.min_revision, 2);
    put_le(out, h.max_revision, 2);
    out.insert(out.end(), 4, 0);
    out.push_back(h.hash_flag);
    std::uint32_t load = 0x42000020;
    for (const Bytes& segment : segments) {
        // The address is raised before it is written, so the first segment loads at 0x42010020 and
        // each later one 0x10000 higher.
        put_le(out, load += 0x10000, 4);
        put_le(out, static_cast<std::uint32_t>(segment.size()), 4);
        out.insert(out.end(), segment.begin(), segment.end());
    }
    // Goes to the next multiple of 16, and adds a full 16 when already on one, because the
    // checksum byte needs room in any case: 796 bytes become 800, and 560 become 576.
    out.resize(out.size() / 16 * 16 + 16, 0);
    if (h.hash_flag == 1)
        out.insert(out.end(), 32, 0xAB);
    return out;
}

Bytes app_image(const Descriptor& d = {}) {
    // 256 bytes of descriptor and 300 of filler make the 556 used in the offsets below. With the
    // segments of 64 and 128 the data ends at 796 and the file at 832.
    Bytes drom = app_descriptor(d);
    drom.insert(drom.end(), 300, 0x11);
    return image({}, {drom, Bytes(64, 0x22), Bytes(128, 0x33)});
}

Bytes boot_image() { return image({.entry = 0x4086C410}, {{0x50, 0, 0, 1, 1, 0, 0, 0}, Bytes(512, 0x44)}); }

// The bytes in a buffer of exactly their size, so a read past the end is a sanitizer's report.
std::optional<flasher::ImageHeader> parse_exact(const Bytes& bytes) {
    // A vector may have spare room behind its last byte where a stray read goes unnoticed; this
    // buffer has none. Empty input still gets one byte of storage, but the span handed over keeps
    // length 0.
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return flasher::parse_image_header(std::span<const std::uint8_t>(copy.get(), bytes.size()));
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

Bytes with_u32(Bytes bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

Bytes first(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

constexpr std::size_t FIRST_LENGTH = 24 + 4;  // the first segment's data_len

TEST(ImageHeaderParse, ReadsWellFormedImagesAndRefusesWhatIsNotOne) {
    const Bytes app = app_image();
    Bytes descriptor_cut_short = app_descriptor({});
    descriptor_cut_short.pop_back();
    Bytes descriptor_later = app_descriptor({});
    struct Case {
        const char* name;
        Bytes bytes;
        bool parses;
        bool has_app = false;
    };
    // The app is 832 bytes with its first data at 32, so 800 remain and a length of 801 is one too
    // many. Length 0xFFFFFFFF added to 32 in 32-bit arithmetic would wrap to 31 and seem to fit.
    // With four segments counted, the fourth header falls at 796: four zero bytes of padding, then
    // hash filler read as length 0xABABABAB. A file cut at 796 parses, so the trailer is not
    // required, and a damaged or misplaced descriptor costs only the app, not the image.
    const Case cases[] = {
        {"an application", app, true, true},
        {"a bootloader: its descriptor is not an app's", boot_image(), true, false},
        {"no hash appended", image({.hash_flag = 0}, {Bytes(16, 1)}), true, false},
        {"16 segments", image({}, std::vector<Bytes>(16, Bytes(4, 7))), true, false},
        {"segments of no length", image({}, {Bytes{}, Bytes{}}), true, false},
        {"the last segment ends the file", first(app, 24 + 8 + 556 + 8 + 64 + 8 + 128), true, true},
        {"app descriptor one byte short", image({}, {descriptor_cut_short}), true, false},
        {"app descriptor in the second segment", image({}, {Bytes(64, 0), descriptor_later}), true, false},
        {"app descriptor magic wrong by a bit", with_byte(app, 32, 0x33), true, false},

        {"empty", {}, false},
        {"common header only", first(app, 8), false},
        {"extended header one byte short", first(app, 23), false},
        {"wrong magic", with_byte(app, 0, 0xE8), false},
        {"no segments", with_byte(app, 1, 0), false},
        {"17 segments", image({}, std::vector<Bytes>(17, Bytes(4, 7))), false},
        {"hash flag 2", with_byte(app, 23, 2), false},
        {"hash flag 0xFF", with_byte(app, 23, 0xFF), false},
        {"first segment one byte past the end", with_u32(app, FIRST_LENGTH, std::uint32_t(app.size()) - 32 + 1), false},
        {"segment length 0xFFFFFFFF", with_u32(app, FIRST_LENGTH, 0xFFFFFFFF), false},
        {"more segments counted than present", with_byte(app, 1, 4), false},
        {"cut inside the last segment's data", first(app, 24 + 8 + 556 + 8 + 64 + 8 + 127), false},
        {"cut inside a segment header", first(app, 24 + 8 + 556 + 4), false},
        {"OTA data", Bytes(0x2000, 0xFF), false},
        {"partition table", with_byte(with_byte(Bytes(0xC00, 0xFF), 0, 0xAA), 1, 0x50), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = parse_exact(c.bytes);
        ASSERT_EQ(header.has_value(), c.parses);
        if (header) {
            EXPECT_EQ(header->app.has_value(), c.has_app);
        }
    }
}

TEST(ImageHeaderParse, ReadsEveryFieldFromItsPlace) {
    // The multi-byte values have differing bytes, so a swapped order or a neighbouring field shows
    // up: 0x0105 is stored as 05 01. The hash flag is the opposite of its default.
    Header h{.flash_mode = 3, .size_freq = 0x4F, .entry = 0x40801234, .chip_id = 0x0105,
             .min_revision = 0x0203, .max_revision = 0x0406, .hash_flag = 0};
    Bytes drom = app_descriptor({.project = "ble_gps_bridge", .version = "1.0.4", .time = "23:59:01",
                                 .date = "Dec 31 2024", .idf = "v5.2-dev", .secure_version = 0x01020304});
    const auto header = parse_exact(image(h, {drom, Bytes(4, 0)}));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->segment_count, 2);
    EXPECT_EQ(header->flash_mode, 3);
    EXPECT_EQ(header->flash_size_freq, 0x4F);
    EXPECT_EQ(header->entry, 0x40801234u);
    EXPECT_EQ(header->chip_id, 0x0105);
    EXPECT_EQ(header->min_revision, 0x0203);
    EXPECT_EQ(header->max_revision, 0x0406);
    EXPECT_FALSE(header->hash_appended);
    ASSERT_TRUE(header->app);
    EXPECT_EQ(header->app->project_name, "ble_gps_bridge");
    EXPECT_EQ(header->app->version, "1.0.4");
    EXPECT_EQ(header->app->time, "23:59:01");
    EXPECT_EQ(header->app->date, "Dec 31 2024");
    EXPECT_EQ(header->app->idf_version, "v5.2-dev");
    EXPECT_EQ(header->app->secure_version, 0x01020304u);
    EXPECT_TRUE(parse_exact(app_image())->hash_appended);
}

// Only a file that holds every segment it announces is an image; any shorter piece of one is not,
// and no length makes the parser read past what it was given.
TEST(ImageHeaderParse, EveryPrefixShorterThanTheSegmentsIsRefused) {
    const Bytes whole = boot_image();
    // The segments end at 560 of 608 bytes. Each size from 0 to 559 is refused and each from 560
    // to 608 parses, even where the padding or hash is cut.
    const std::size_t segments_end = 24 + 8 + 8 + 8 + 512;
    for (std::size_t size = 0; size <= whole.size(); ++size)
        ASSERT_EQ(parse_exact(first(whole, size)).has_value(), size >= segments_end) << size << " bytes";
}

TEST(ImageHeaderParse, DescriptorTextReachesTheLogOnlyAsPrintableText) {
    const std::string full_field(32, 'x');
    struct Case {
        const char* name;
        std::string project;
        std::string expected;
    };
    // A byte that belongs to no valid UTF-8 sequence gives one question mark, so the overlong
    // slashes give five and the surrogate three. A valid character that must not be printed gives
    // one in all, so the three bytes of the override become a single mark. The explicit length 11
    // keeps the text behind the NUL. Literals are split after some hex escapes because a following
    // b or e would be read as another hex digit.
    const Case cases[] = {
        {"stops at the first NUL", std::string("area\0hidden", 11), "area"},
        {"a field with no NUL is read to its end", full_field, full_field},
        {"controls and escapes", "ok\x01\x1b[31m\x7f\n", "ok??[31m??"},
        {"Korean UTF-8 is kept", "측위-장치", "측위-장치"},
        {"bytes that are not UTF-8", "a\xff\xfe" "b\x80" "c", "a??b?c"},
        {"overlong slashes", "\xc0\xaf\xe0\x80\xaf", "?????"},
        {"a surrogate", "\xed\xa0\x80", "???"},
        {"a C1 control", "a\xc2\x85" "b", "a?b"},
        {"a right-to-left override", "gps\xe2\x80\xae" "exe.txt", "gps?exe.txt"},
        {"a line separator", "fix\xe2\x80\xa8" "ok", "fix?ok"},
        {"a sequence cut by the field's end", std::string(30, 'y') + "\xea\xb0", std::string(30, 'y') + "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = parse_exact(app_image({.project = c.project}));
        ASSERT_TRUE(header && header->app);
        EXPECT_EQ(header->app->project_name, c.expected);
        EXPECT_EQ(header->app->version, "2.3.1") << "the next field is untouched";
    }
}

TEST(ImageHeaderCheck, RefusesAnotherChipOrARevisionOutsideTheImagesRange) {
    struct Case {
        const char* name;
        std::uint16_t image_chip, min_revision, max_revision;
        std::uint32_t chip;
        int major, minor;
        std::string reason;  // empty: allowed
    };
    // Revisions are compared as major times 100 plus minor, so v1.0 is 100, and v0.99 is 99 and
    // falls below a minimum of 101. A maximum of 0 or 0xFFFF sets no limit.
    const Case cases[] = {
        {"within the range", 13, 0, 99, 13, 0, 1, ""},
        {"at the minimum", 13, 1, 99, 13, 0, 1, ""},
        {"at the maximum", 13, 0, 100, 13, 1, 0, ""},
        {"no upper limit (0xFFFF)", 13, 0, 0xFFFF, 13, 3, 1, ""},
        {"no upper limit (0, from a build before the field)", 13, 0, 0, 13, 0, 2, ""},
        {"built for an ESP32-C3", 5, 0, 99, 13, 0, 1,
         "bootloader.bin was built for an ESP32-C3 (chip id 5), and this chip is an ESP32-C6"},
        {"built for an ESP32 (an older header's zeros)", 0, 0, 0, 13, 0, 1,
         "bootloader.bin was built for an ESP32 (chip id 0), and this chip is an ESP32-C6"},
        {"built for a chip id we have no name for", 77, 0, 99, 13, 0, 1,
         "bootloader.bin was built for an unknown chip (chip id 77), and this chip is an ESP32-C6"},
        {"a chip we have no name for", 13, 0, 99, 40, 0, 1,
         "bootloader.bin was built for an ESP32-C6 (chip id 13), and this chip is a chip with chip id 40"},
        {"revision below the minimum", 13, 3, 99, 13, 0, 1,
         "bootloader.bin needs chip revision v0.3 or later, and this chip is v0.1"},
        {"a minor revision does not make up for the major", 13, 101, 199, 13, 0, 99,
         "bootloader.bin needs chip revision v1.1 or later, and this chip is v0.99"},
        {"revision above the maximum", 13, 0, 99, 13, 1, 0,
         "bootloader.bin supports chip revisions up to v0.99, and this chip is v1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flasher::ImageHeader header;
        header.chip_id = c.image_chip;
        header.min_revision = c.min_revision;
        header.max_revision = c.max_revision;
        const auto mismatch = flasher::check_image_for_chip("bootloader.bin", header, c.chip, c.major, c.minor);
        EXPECT_EQ(mismatch ? mismatch->reason : "", c.reason);
    }
}

// The number is split by 100 and the minor part is not padded: 101 is v1.1, not v1.01. 0xFFFF gets
// no special text here, and 65535 becomes 655 and 35.
TEST(ImageHeaderCheck, RevisionsAreWrittenAsMajorDotMinor) {
    EXPECT_EQ(flasher::revision_text(0), "v0.0");
    EXPECT_EQ(flasher::revision_text(3), "v0.3");
    EXPECT_EQ(flasher::revision_text(99), "v0.99");
    EXPECT_EQ(flasher::revision_text(101), "v1.1");
    EXPECT_EQ(flasher::revision_text(0xFFFF), "v655.35");
}

}  // namespace image_header_test
