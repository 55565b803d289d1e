/*
 * Checks the generated sample firmware set against the binary formats it imitates. The fixture
 * builds the set once and its tests only read it, so they can run in any order. One test builds
 * and writes the set again to compare bytes. Others walk the partition table and the executable
 * images by offset, or deflate the applications. The last test needs no set and covers a folder
 * that cannot be created.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "tools/sample_firmware.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads little-endian, so 00 00 01 00 gives 0x10000. The caller must make sure that four bytes are
// there.
std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

std::filesystem::path path_of(const QTemporaryDir& folder) { return folder.path().toStdU16String(); }

// The reference points into the set passed in and is valid only as long as that set is.
const sample_firmware::Image& image_named(const std::vector<sample_firmware::Image>& set, const std::string& name) {
    for (const auto& image : set)
        if (image.file_name == name)
            return image;
    throw std::runtime_error("no image " + name);
}

class SampleFirmware : public testing::Test {
protected:
    static void SetUpTestSuite() { set = new std::vector(sample_firmware::make_set()); }
    static void TearDownTestSuite() { delete set; }
    static std::vector<sample_firmware::Image>* set;
};
std::vector<sample_firmware::Image>* SampleFirmware::set = nullptr;

TEST_F(SampleFirmware, TheSameFilesOnEveryRun) {
    QTemporaryDir folder;
    // The folder does not exist yet and its name is not ASCII, so write_set has to create it and
    // keep the name intact.
    auto firmware = path_of(folder) / u8"펌웨어";
    sample_firmware::write_set(firmware);
    auto again = sample_firmware::make_set();
    ASSERT_EQ(again.size(), 5u);
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].bytes, (*set)[i].bytes) << again[i].file_name;
        std::ifstream file(firmware / again[i].file_name, std::ios::binary);
        Bytes written{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(written, again[i].bytes) << again[i].file_name;
    }
}

TEST_F(SampleFirmware, PartitionTableDescribesTheDeviceLayoutWithAValidMd5) {
    const Bytes& table = image_named(*set, "partition-table.bin").bytes;
    ASSERT_EQ(table.size(), 0xC00u);
    struct Expected {
        std::uint8_t type, subtype;
        std::uint32_t offset, size;
        std::string label;
    };
    // Each partition starts where the one before it ends, for example 0x9000 + 0x6000 = 0xF000,
    // and the last runs to the end of 8 MB.
    const Expected expected[] = {
        {1, 0x02, 0x9000, 0x6000, "settings"},       {1, 0x01, 0xF000, 0x1000, "phy_init"},
        {0, 0x10, 0x10000, 0x300000, "ota_0"},       {0, 0x11, 0x310000, 0x300000, "ota_1"},
        {1, 0x00, 0x610000, 0x2000, "otadata"},      {1, 0x06, 0x612000, 0x800000 - 0x612000, "records"},
    };
    std::size_t at = 0;
    for (const auto& e : expected) {
        EXPECT_EQ(table[at], 0xAA);
        EXPECT_EQ(table[at + 1], 0x50);
        EXPECT_EQ(table[at + 2], e.type);
        EXPECT_EQ(table[at + 3], e.subtype);
        EXPECT_EQ(u32_at(table, at + 4), e.offset) << e.label;
        EXPECT_EQ(u32_at(table, at + 8), e.size) << e.label;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&table[at + 12])), e.label);
        at += 32;
    }
    EXPECT_EQ(table[at], 0xEB);
    EXPECT_EQ(table[at + 1], 0xEB);
    // After six entries of 32 bytes, at is 192: the digest covers those bytes and sits in the
    // second half of the row that follows them.
    QByteArray md5 = QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(table.data()), qsizetype(at)),
                                              QCryptographicHash::Md5);
    EXPECT_EQ(Bytes(md5.begin(), md5.end()), Bytes(table.begin() + at + 16, table.begin() + at + 32));
    EXPECT_TRUE(std::all_of(table.begin() + at + 32, table.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(SampleFirmware, ExecutableImagesAreValidEsp32C6Images) {
    struct Case {
        const char* name;
        std::size_t min_size, max_size;
        bool has_app_descriptor;
    };
    const Case cases[] = {
        {"bootloader.bin", 20 * 1024, 25 * 1024, false},
        {"stock-ota0.app", 1'000'000, 1'500'000, true},
        {"ble_gps_bridge.bin", 1'000'000, 1'500'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& image = image_named(*set, c.name).bytes;
        EXPECT_GE(image.size(), c.min_size);
        EXPECT_LE(image.size(), c.max_size);
        ASSERT_EQ(image[0], 0xE9);
        EXPECT_EQ(image[12] | image[13] << 8, 13) << "chip id";
        ASSERT_EQ(image[23], 1) << "SHA-256 appended";
        // Segments follow the 24-byte header, each with 8 bytes of address and length before its
        // data. The checksum starts at 0xEF and takes in the data but not those 8 bytes.
        std::size_t at = 24;
        std::uint8_t checksum = 0xEF;
        for (int segment = 0; segment < image[1]; ++segment) {
            std::uint32_t length = u32_at(image, at + 4);
            // Stops the test before a wrong length sends the loop past the end of the image.
            ASSERT_LE(at + 8 + length, image.size());
            for (std::size_t i = at + 8; i < at + 8 + length; ++i)
                checksum ^= image[i];
            at += 8 + length;
        }
        // The checksum is the last byte of a 16-byte block: data ending at 100 or at 111 puts it
        // at 111, data ending at 112 puts it at 127.
        at = (at / 16) * 16 + 15;
        EXPECT_EQ(image[at], checksum);
        EXPECT_EQ(image.size(), at + 1 + 32);
        if (c.has_app_descriptor) {
            // 0x20 is the first data byte of the first segment, 24 + 8.
            EXPECT_EQ(u32_at(image, 0x20), 0xABCD5432u);
        }
    }
    EXPECT_EQ(image_named(*set, "ota_data_initial.bin").bytes, Bytes(0x2000, 0xFF));
}

TEST_F(SampleFirmware, ApplicationsDeflateAboutAsMuchAsRealFirmware) {
    for (const char* name : {"stock-ota0.app", "ble_gps_bridge.bin"}) {
        const Bytes& image = image_named(*set, name).bytes;
        // Starts as the worst-case size for the buffer; compress2 replaces it with the size
        // actually written.
        uLongf size = compressBound(static_cast<uLong>(image.size()));
        Bytes out(size);
        ASSERT_EQ(compress2(out.data(), &size, image.data(), static_cast<uLong>(image.size()), 9), Z_OK);
        double ratio = double(size) / double(image.size());
        EXPECT_GT(ratio, 0.45) << name;
        EXPECT_LT(ratio, 0.75) << name;
    }
}

TEST(SampleFirmwareFolder, AFolderThatCannotBeMadeIsReported) {
    QTemporaryDir folder;
    std::ofstream(path_of(folder) / "plain-file") << "x";
    // The parent is a regular file, so no directory can be made beneath it.
    EXPECT_THROW(sample_firmware::write_set(path_of(folder) / "plain-file" / "set"), std::runtime_error);
}

}  // namespace
