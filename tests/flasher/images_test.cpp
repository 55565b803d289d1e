/*
 * Checks the steps an image passes before it is written: reading files into padded images,
 * refusing sets that collide or do not fit the flash, and compressing the data into blocks. The
 * file tests put real files in a temporary folder and pass their paths to load_images, whose
 * results then feed the fit check. Compression is proven by a round trip through zlib, and the
 * flash capacity lookup by a table of ids.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "flasher/checks/images.h"
#include "flasher/include/flasher.h"
#include "flasher/loader/compression.h"
#include "flasher/loader/loader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder and file
// names can be reused between tests.
class ImageFiles : public ::testing::Test {
protected:
    // Writes a file under the temporary folder and returns its UTF-8 path.
    std::string file(const std::string& name, const Bytes& content) {
        const QString path = QDir(dir_.path()).filePath(QString::fromUtf8(name));
        // The QFile closes when it goes out of scope, so the content is flushed before the caller
        // can use the returned path.
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size()));
        return path.toStdString();
    }

    QTemporaryDir dir_;
};

TEST_F(ImageFiles, ReadsEachFilePaddedToWholeWordsInTheOrderGiven) {
    const std::string app = file("펌웨어 폴더 app.bin", Bytes(0x1001, 0x11));
    const std::string boot = file("boot.bin", Bytes{1, 2, 3, 4, 5});
    // The higher offset is given first, so a loader that sorted by offset would fail the checks on
    // images[0] and images[1]. The sizes need padding: 0x1001 bytes become 0x1004, and 5 become 8.
    const auto images = flasher::load_images({{0x10000, app}, {0x0, boot}});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].name, "펌웨어 폴더 app.bin");
    EXPECT_EQ(images[0].file_size, 0x1001u);
    EXPECT_EQ(images[0].data.size(), 0x1004u);
    EXPECT_EQ(images[1].offset, 0x0u);
    EXPECT_EQ(images[1].data, (Bytes{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ImageFiles, RefusesAnUnsafeSetNamingTheFile) {
    const std::string one_sector = file("one.bin", Bytes(0x1000, 0));
    const std::string just_over = file("over.bin", Bytes(0x1001, 0));
    const std::string empty = file("empty.bin", {});
    struct Case {
        const char* name;
        std::vector<flasher::ImageFile> images;
        const char* says;
    };
    // In the last case 0x1001 bytes at 0x8000 take two 4 KB sectors and reach 0xA000, so they run
    // into the file at 0x9000. That pair is listed with the higher offset first, so the overlap
    // must be found whatever the order.
    const Case cases[] = {
        {"missing", {{0x0, one_sector}, {0x8000, dir_.filePath("gone.bin").toStdString()}}, "gone.bin does not exist"},
        {"empty", {{0x0, empty}}, "empty.bin is empty"},
        {"a folder", {{0x0, dir_.path().toStdString()}}, "is not a file"},
        {"unaligned offset", {{0x8800, one_sector}}, "not on a 4 KB sector boundary"},
        {"same offset twice", {{0x8000, one_sector}, {0x8000, one_sector}}, "overlap"},
        {"shares a sector once widened", {{0x9000, one_sector}, {0x8000, just_over}}, "overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            flasher::load_images(c.images);
            ADD_FAILURE() << "accepted";
        } catch (const flasher::Error& error) {
            EXPECT_EQ(error.kind(), flasher::ErrorKind::file);
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
    // Files that merely touch are fine: one sector at 0x8000 ends exactly where the next begins,
    // at 0x9000.
    EXPECT_NO_THROW(flasher::load_images({{0x9000, one_sector}, {0x8000, one_sector}}));
}

TEST_F(ImageFiles, AnImageMustEndInsideTheFlashCountingItsLastSector) {
    // 0x7FF000 + 0x1000 is exactly 8 MiB, the largest end that still fits. One byte more claims
    // another sector and ends at 0x801000.
    const auto images = flasher::load_images({{0x7FF000, file("last.bin", Bytes(0x1000, 0))}});
    EXPECT_NO_THROW(flasher::check_images_fit(images, 8u << 20));
    EXPECT_THROW(flasher::check_images_fit(images, 4u << 20), flasher::Error);
    const auto over = flasher::load_images({{0x7FF000, file("over.bin", Bytes(0x1001, 0))}});
    EXPECT_THROW(flasher::check_images_fit(over, 8u << 20), flasher::Error);
}

Bytes inflate_all(const Bytes& stream) {
    Bytes out(16u << 20);
    // uncompress reads length as the room available and overwrites it with the bytes produced, so
    // it must start at the buffer size. An image over 16 MiB would fail here with a zlib error.
    uLongf length = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(length);
    return out;
}

TEST(CompressionTest, BlocksJoinToOneZlibStreamAndCountTheFlashTheyFill) {
    // The first 120000 bytes are noise that hardly compresses, so the stream spans many 0x400-byte
    // blocks; the 0xFF tail shrinks to almost nothing, so a few stream bytes stand for much flash.
    // The fixed seed keeps every run the same.
    Bytes image(300000, 0xFF);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < 120000; ++i) {
        noise = noise * 1103515245 + 12345;
        image[i] = static_cast<std::uint8_t>(noise >> 16);
    }
    const flasher::CompressedImage compressed = flasher::compress_image(image, 0x400);
    EXPECT_EQ(inflate_all(compressed.stream), image);
    Bytes joined;
    std::size_t filled = 0;
    for (std::size_t i = 0; i < compressed.block_count(); ++i) {
        const auto block = compressed.block(i);
        EXPECT_TRUE(block.size() == 0x400 || i + 1 == compressed.block_count());
        joined.insert(joined.end(), block.begin(), block.end());
        // block_output counts the uncompressed bytes credited to each block, so the sum must come
        // to the image size, not the stream size.
        filled += compressed.block_output[i];
    }
    EXPECT_EQ(joined, compressed.stream);
    EXPECT_EQ(filled, image.size());
}

TEST(FlashSizeTest, CapacityCodeOfTheJedecId) {
    // The capacity code is the third byte, bits 16 to 23. Codes such as 0x17 are powers of two,
    // 2^23 being 8 MiB, but 0x20 means 64 MiB and 0x39 means 32 MiB, so one shift cannot serve
    // them all. Codes 0x11 and 0xFF must give no size rather than a guess.
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
        {0x001640EF, 4u << 20}, {0x001740EF, 8u << 20}, {0x00124020, 256u << 10}, {0x003925C2, 32u << 20},
        {0x002020C2, 64u << 20}, {0x002220C2, 256u << 20}, {0x001140EF, std::nullopt}, {0x00FF40EF, std::nullopt},
    };
    for (const auto& [jedec, size] : cases)
        EXPECT_EQ(flasher::flash_size_from_jedec(jedec), size) << std::hex << jedec;
}

}  // namespace
