/*
 * Builds firmware images in memory, damages them one byte or one cut at a time, and compares the
 * exact text returned for each. The byte helpers derive every variant from one small image, so a
 * case differs from a whole image only in the defect it names. The later tests wrap such bytes as
 * flasher::Image entries in a set, first to settle which entries count as started by the chip,
 * then to see that the set check refuses only damage in those entries.
 */
#include <gtest/gtest.h>

#include "flasher/checks/image_integrity.h"
#include "flasher/include/flasher.h"
#include "flasher/text/text_format.h"
#include "tools/image_builder.h"
#include "tools/sample_firmware.h"

// Whether an image the chip will start is whole, as the chip checks it when it boots. The whole
// write is refused on the simulated chip in field_faults_sim_test.cpp; here are the reasons it
// names and which files are held to them.
namespace image_integrity_test {

using Bytes = std::vector<std::uint8_t>;

// Two segments give the cases a boundary to cut at: the first header starts at byte 24 and the
// second at 24 + 8 + 100 = 132. The offsets used in the cases depend on these sizes.
Bytes small_image() {
    return sample_firmware::build_image({.entry_point = 0x42000020},
                                        {{0x42000020, Bytes(100, 0x11)}, {0x40800000, Bytes(36, 0x22)}});
}

// The same image as a build without the appended SHA-256 lays it out.
Bytes without_sha256() {
    // Clearing byte 23 turns the SHA-256 flag off and the resize drops the 32 digest bytes,
    // leaving 192. Both steps are needed: with the flag still set, the checker would look for a
    // digest. The checksum at byte 191 stays valid because it is taken over the segments, not the
    // header.
    Bytes image = small_image();
    image[23] = 0;
    image.resize(image.size() - 32);
    return image;
}

// Takes its bytes by value, so the caller's image stays whole for the next case; at() throws if an
// offset falls outside the image.
Bytes with(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// The size must not exceed bytes.size(), since the iterator range is not checked.
Bytes first(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)); }

Bytes appended(Bytes bytes, std::size_t count) {
    bytes.insert(bytes.end(), count, 0x5A);
    return bytes;
}

TEST(ImageDamage, NamesWhatKeepsAnImageFromStartingAndNothingInAWholeOne) {
    const Bytes image = small_image();  // 24 + 8 + 100 + 8 + 36 = 176 bytes, checksum at 191, SHA-256 to 224
    ASSERT_EQ(image.size(), 224u);
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> damage;
    };
    // The cuts follow the layout. 24 + 8 + 100 + 4 = 136 bytes leaves only half of segment 2's
    // header, which runs from 132 to 140. Byte 24 + 4 + 2 is the third byte of segment 1's
    // little-endian length, so setting it to 1 turns 100 into 65636. At 190 bytes both segments
    // are complete but the checksum byte at 191 is gone. Changing header byte 2 leaves the segment
    // checksum right, so only the SHA-256 can reveal it.
    const Case cases[] = {
        {"whole, with its SHA-256", image, std::nullopt},
        {"whole, without a SHA-256", without_sha256(), std::nullopt},
        {"whole, with a signature block after it", appended(image, 68), std::nullopt},
        {"shorter than a header", first(image, 23), "is 23 bytes long, too short even for an image header"},
        {"no image magic", with(image, 0, 0xEA), "does not open with the image magic 0xE9"},
        {"no segments counted", with(image, 1, 0), "has a header that counts 0 segments, where an image holds 1 to 16"},
        {"17 segments counted", with(image, 1, 17), "has a header that counts 17 segments, where an image holds 1 to 16"},
        {"a SHA-256 flag of 2", with(image, 23, 2), "has a header whose SHA-256 flag is 2, neither 0 nor 1"},
        {"cut inside a segment's header", first(image, 24 + 8 + 100 + 4), "ends inside segment 2 of the 2 its header counts"},
        {"a segment longer than the file", with(image, 24 + 4 + 2, 0x01), "ends inside segment 1 of the 2 its header counts"},
        {"cut in the padding", first(without_sha256(), 190), "ends before its checksum byte"},
        {"the checksum byte changed", with(without_sha256(), 191, without_sha256()[191] ^ 0x80),
         "has the checksum " + flasher::hex8(without_sha256()[191] ^ 0x80) + ", and its segments give " +
             flasher::hex8(without_sha256()[191])},
        {"cut inside its SHA-256", first(image, 223), "ends inside its SHA-256"},
        {"a header byte changed after the SHA-256 was taken", with(image, 2, 3), "has a SHA-256 that does not match its contents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flasher::image_damage(c.bytes), c.damage);
    }
}

// Pads the data with 0xFF to whole 4-byte words, while file_size keeps the unpadded length: 223
// bytes would give 224 bytes of data and a file_size of 223.
flasher::Image image_at(std::uint32_t offset, const std::string& name, const Bytes& bytes) {
    flasher::Image image{offset, name, bytes.size(), bytes, std::nullopt};
    image.data.resize((bytes.size() + 3) / 4 * 4, 0xFF);
    return image;
}

std::vector<flasher::Image> sample_set() {
    std::vector<flasher::Image> images;
    for (const sample_firmware::Image& image : sample_firmware::make_set())
        images.push_back(image_at(image.offset, image.file_name, image.bytes));
    return images;
}

// The chip starts its bootloader at 0x0 and an app where the partition table puts one; a data
// partition may hold anything, a first byte of 0xE9 included.
TEST(ChipStarts, TheBootloaderAndTheAppPartitionsOfTheTableInTheRun) {
    std::vector<flasher::Image> set = sample_set();
    // Both added files are whole images opening with 0xE9, so a check that went by content instead
    // of by partition would wrongly count them as started.
    set.push_back(image_at(0x9000, "settings.bin", small_image()));
    set.push_back(image_at(0x620000, "records.bin", small_image()));
    for (const flasher::Image& image : set)
        EXPECT_EQ(flasher::chip_starts(image, set), image.offset == 0x0 || image.offset == 0x10000 || image.offset == 0x310000)
            << image.name;

    // Without a table in the run, any 64 KiB boundary may start an app partition.
    const std::vector<flasher::Image> no_table{image_at(0x20000, "app.bin", small_image()),
                                               image_at(0x9000, "nvs.bin", small_image())};
    EXPECT_TRUE(flasher::chip_starts(no_table[0], no_table));
    EXPECT_FALSE(flasher::chip_starts(no_table[1], no_table));
}

TEST(CheckImagesWhole, RefusesADamagedImageTheChipStartsUnlessForcedAndLeavesDataAlone) {
    std::vector<flasher::Image> set = sample_set();
    set.push_back(image_at(0x620000, "records.bin", first(small_image(), 100)));  // data, not started
    std::string report_text;
    flasher::Report report([&](std::string_view chunk) { report_text += chunk; });
    EXPECT_NO_THROW(flasher::check_images_whole(set, false, report));

    // Index 3 must pick the same image in both sets, which holds because sample_set() keeps the
    // order of make_set().
    set[3] = image_at(0x10000, "stock-ota0.app", first(sample_firmware::make_set()[3].bytes, 5000));
    const std::string cause = "the image stock-ota0.app ends inside segment 1 of the 4 its header counts, so it is "
                              "damaged or incomplete: download the firmware again";
    try {
        flasher::check_images_whole(set, false, report);
        ADD_FAILURE() << "a cut-short app was let through";
    } catch (const flasher::Error& error) {
        EXPECT_EQ(error.kind(), flasher::ErrorKind::refused);
        EXPECT_EQ(error.what(), cause);
    }
    EXPECT_NO_THROW(flasher::check_images_whole(set, true, report));
    // Comparing the whole text also shows that the two unforced calls reported nothing, neither
    // for the damaged data file nor for the refusal.
    EXPECT_EQ(report_text, "--force: writing although " + cause + ".\n");
}

}  // namespace image_integrity_test
