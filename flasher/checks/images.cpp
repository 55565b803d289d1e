/*
 * Turns the files a run names into padded images in memory and checks them against each other and
 * against the flash. Offsets are checked before any file is read; overlaps can only be checked
 * afterwards, once the sizes are known. Both the overlap and the fit check measure an image by its
 * end rounded up to a whole sector, not by its length.
 */
#include "flasher/checks/images.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>

#include "flasher/chip/chip_facts.h"
#include "flasher/include/flasher.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

[[noreturn]] void refuse(const std::string& reason) { throw Error(ErrorKind::file, reason); }

Image read_image(const ImageFile& source) {
    const QString path = QString::fromUtf8(source.path);
    const QFileInfo info(path);
    const std::string shown = source.path;
    if (!info.exists())
        refuse("the file " + shown + " does not exist");
    if (!info.isFile())
        refuse(shown + " is not a file");
    if (static_cast<std::uint64_t>(info.size()) > MAX_IMAGE_SIZE)
        refuse("the file " + shown + " is larger than any flash");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse("the file " + shown + " cannot be read (" + file.errorString().toStdString() + ")");
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got even when it fails part-way, so only error() tells a cut-off
    // read from a whole one.
    if (file.error() != QFileDevice::NoError)
        refuse("the file " + shown + " cannot be read (" + file.errorString().toStdString() + ")");
    if (bytes.isEmpty())
        refuse("the file " + shown + " is empty");

    Image image;
    image.offset = source.offset;
    image.name = info.fileName().toStdString();
    image.file_size = static_cast<std::size_t>(bytes.size());
    image.data.assign(bytes.begin(), bytes.end());
    // Rounds the size up to a multiple of 4: 5 bytes become 8, while 8 stay 8.
    image.data.resize((image.data.size() + 3) / 4 * 4, 0xFF);
    // Parsed without the padding, so filler is not taken for file content.
    image.header = parse_image_header(std::span(image.data).first(image.file_size));
    return image;
}

}  // namespace

std::uint64_t erased_end(const Image& image) {
    // Summed in 64 bits so that a high offset cannot wrap. Offset 0x10000 with 0x1004 bytes ends
    // at 0x11004, which rounds up to 0x12000.
    const std::uint64_t end = std::uint64_t{image.offset} + image.data.size();
    return (end + chip::SECTOR_SIZE - 1) / chip::SECTOR_SIZE * chip::SECTOR_SIZE;
}

std::uint32_t extent_of(const Image& image) { return static_cast<std::uint32_t>(erased_end(image) - image.offset); }

std::vector<Image> load_images(const std::vector<ImageFile>& files) {
    for (const ImageFile& source : files) {
        if (source.offset % chip::SECTOR_SIZE != 0)
            refuse("offset " + hex32(source.offset) + " for " + source.path +
                   " is not on a 4 KB sector boundary; writing there would erase the start of the sector, "
                   "which belongs to something else");
    }
    std::vector<Image> images;
    images.reserve(files.size());
    for (const ImageFile& source : files)
        images.push_back(read_image(source));

    // Pointers are sorted, not the images, so the result keeps the order given. With offsets
    // ascending, comparing neighbours is enough.
    std::vector<const Image*> by_offset;
    for (const Image& image : images)
        by_offset.push_back(&image);
    std::sort(by_offset.begin(), by_offset.end(), [](const Image* a, const Image* b) { return a->offset < b->offset; });
    for (std::size_t i = 1; i < by_offset.size(); ++i) {
        const Image& before = *by_offset[i - 1];
        const Image& after = *by_offset[i];
        // The end is exclusive: an image erasing up to 0x10000 may be followed by one at 0x10000.
        if (erased_end(before) > after.offset)
            refuse(before.name + " at " + hex32(before.offset) + " and " + after.name + " at " + hex32(after.offset) +
                   " overlap (counting whole 4 KB sectors)");
    }
    return images;
}

void check_images_fit(const std::vector<Image>& images, std::uint64_t flash_size) {
    for (const Image& image : images) {
        if (erased_end(image) > flash_size)
            throw Error(ErrorKind::device, image.name + " at " + hex32(image.offset) + " (" + std::to_string(image.file_size) +
                                               " bytes) does not fit in the " + size_text(flash_size) + " flash");
    }
}

}  // namespace flasher
