/*
 * Holds the byte image from field_flash() and the area list from field_areas() against the
 * partition table that the sample firmware set carries. The first test parses that table out of
 * the set's own image and matches areas to partitions by offset; the second reads the flash bytes
 * at two flash sizes. Both walk field_areas() by index, and erased_end() takes the next area's
 * start as the end of the current gap, so the list must stay in ascending offset order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/support/field_flash.h"
#include "tools/sample_firmware.h"

// A field device's flash, checked against the partition table the device's firmware set carries,
// and for what tests of a whole-flash check need from it: data that never reads as erased, erased
// space right after it, and a pattern per area.
namespace field_layout_test {

using Bytes = std::vector<std::uint8_t>;

struct Partition {
    std::string label;
    std::uint32_t offset;
    std::uint32_t size;
};

// Reads four bytes, lowest first: 00 00 01 00 gives 0x10000. There is no bounds check, so at + 3
// must lie inside bytes; partitions() ensures that by requiring a whole 32-byte entry first.
std::uint32_t u32_le(const Bytes& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// The entries of the sample set's partition table: 32 bytes each, opening with AA 50.
std::vector<Partition> partitions(const std::vector<sample_firmware::Image>& set) {
    for (const auto& image : set) {
        if (image.file_name != "partition-table.bin")
            continue;
        std::vector<Partition> out;
        // Stops at the first entry without the AA 50 opening or when fewer than 32 bytes remain.
        // In an entry the offset is at byte 4, the size at byte 8 and the label from byte 12 up to
        // its terminating zero.
        for (std::size_t at = 0; at + 32 <= image.bytes.size() && image.bytes[at] == 0xAA && image.bytes[at + 1] == 0x50; at += 32)
            out.push_back({std::string(reinterpret_cast<const char*>(&image.bytes[at + 12])), u32_le(image.bytes, at + 4),
                           u32_le(image.bytes, at + 8)});
        return out;
    }
    return {};
}

std::uint32_t image_offset(const std::vector<sample_firmware::Image>& set, const std::string& file_name) {
    for (const auto& image : set)
        if (image.file_name == file_name)
            return image.offset;
    // 0xFFFFFFFF means not found, so a missing image shows up as a mismatch and not as a plausible
    // offset 0.
    return ~0u;
}

// One past the last data byte, which makes it also the first byte that must be erased.
std::size_t data_end(const FieldArea& area) { return std::size_t(area.offset) + area.data_size; }
std::size_t erased_end(std::size_t i, std::size_t flash_size) {
    const auto areas = field_areas();
    return i + 1 < areas.size() ? areas[i + 1].offset : flash_size;
}

TEST(FieldLayout, AreasLieWhereTheDevicesPartitionTableAndImagesPutThem) {
    const auto areas = field_areas();
    // The area names expected in each partition, in the order field_areas() lists them, since the
    // vectors are compared element by element. The bootloader and the partition table belong to no
    // partition and are checked by index further down.
    const std::map<std::string, std::vector<std::string>> holds = {
        {"settings", {"settings"}},
        {"phy_init", {"phy_init"}},
        {"ota_0", {"stock application"}},
        {"ota_1", {"bridge application"}},
        {"otadata", {"OTA data, first record", "OTA data, second record"}},
        {"records", {"measurement records"}},
    };
    const auto set = sample_firmware::make_set();
    const auto table = partitions(set);
    ASSERT_EQ(table.size(), holds.size());
    for (const Partition& partition : table) {
        SCOPED_TRACE(partition.label);
        std::vector<std::string> inside;
        for (const FieldArea& area : areas) {
            // The end is computed in 64 bits so that a partition reaching the top of the 32-bit
            // range would not wrap round to a small number.
            if (area.offset >= partition.offset && area.offset < partition.offset + std::uint64_t(partition.size)) {
                inside.push_back(area.name);
                EXPECT_LE(data_end(area), partition.offset + std::uint64_t(partition.size)) << area.name;
            }
        }
        EXPECT_EQ(inside, holds.at(partition.label));
        ASSERT_FALSE(inside.empty());
        // Lying inside is not enough: some area must begin exactly at the partition's first byte.
        EXPECT_TRUE(std::any_of(areas.begin(), areas.end(), [&](const FieldArea& a) { return a.offset == partition.offset; }));
    }
    EXPECT_EQ(areas[0].offset, image_offset(set, "bootloader.bin"));
    EXPECT_EQ(std::string(areas[1].name), "partition table");
    EXPECT_EQ(areas[1].offset, image_offset(set, "partition-table.bin"));
    const auto offset_of = [&](const std::string& label) {
        const auto found = std::find_if(table.begin(), table.end(), [&](const Partition& p) { return p.label == label; });
        return found == table.end() ? ~0u : found->offset;
    };
    EXPECT_EQ(offset_of("settings"), SETTINGS_OFFSET);
    EXPECT_EQ(offset_of("records"), RECORDS_OFFSET);
}

// Erased space lies right after every area's data and, after each image, for at least a whole
// sector: a check that looks only at the sector after an image sees erased flash there.
TEST(FieldLayout, DataNeverReadsAsErasedAndErasedSpaceFollowsIt) {
    const std::string images[] = {"bootloader", "stock application", "bridge application"};
    for (std::size_t size : {devsim::DEFAULT_FLASH_SIZE, 2 * devsim::DEFAULT_FLASH_SIZE}) {
        SCOPED_TRACE(size);
        const Bytes flash = field_flash(size);
        ASSERT_EQ(flash.size(), size);
        const auto areas = field_areas();
        for (std::size_t i = 0; i < areas.size(); ++i) {
            SCOPED_TRACE(areas[i].name);
            const auto data = flash.begin() + areas[i].offset;
            const auto erased = flash.begin() + std::ptrdiff_t(data_end(areas[i]));
            // The pattern comparison below reads 32 bytes from each area, so no area may be
            // shorter.
            EXPECT_GE(areas[i].data_size, 32u);
            EXPECT_EQ(std::count(data, erased, 0xFF), 0) << "data that reads as erased";
            EXPECT_GT(std::count(data, erased, data[0]), 0);
            EXPECT_LT(std::count(data, erased, data[0]), std::ptrdiff_t(areas[i].data_size)) << "one byte over and over";
            EXPECT_TRUE(std::all_of(erased, flash.begin() + std::ptrdiff_t(erased_end(i, size)), [](auto b) { return b == 0xFF; }));
            if (std::find(std::begin(images), std::end(images), areas[i].name) != std::end(images)) {
                // Rounds the data's end up to a sector and adds one more: data ending at 0x12345
                // rounds to 0x13000, so the gap must reach at least 0x14000.
                EXPECT_LE((data_end(areas[i]) + 0xFFF) / 0x1000 * 0x1000 + 0x1000, erased_end(i, size)) << "no erased sector after it";
            }
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(std::equal(data, data + 32, flash.begin() + areas[j].offset)) << "the same pattern as " << areas[j].name;
        }
    }
    EXPECT_TRUE(field_flash() == field_flash()) << "the same bytes on every call";
    EXPECT_THROW(field_flash(4 * 1024 * 1024), std::invalid_argument);
}

}  // namespace field_layout_test
