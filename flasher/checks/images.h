#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/checks/image_header.h"

namespace flasher {

// An image file as a run names it: where in the flash it goes, and its path (UTF-8, as given).
struct ImageFile {
    std::uint32_t offset = 0;
    std::string path;
};

// One image as it will go to the chip.
struct Image {
    std::uint32_t offset = 0;
    std::string name;                // the file name, for the report
    std::size_t file_size = 0;
    std::vector<std::uint8_t> data;  // the file padded with 0xFF to a multiple of 4 bytes
    std::optional<ImageHeader> header;  // for a boot or application image; other files have none
};

// Nothing bigger can be in any flash the loader can address.
inline constexpr std::uint64_t MAX_IMAGE_SIZE = 256ull * 1024 * 1024;

// Reads every file and checks the set as a whole before the port is touched: each file readable
// and not empty, each offset on a sector boundary (the ROM erases whole sectors, so an unaligned
// start would wipe the end of a neighbour's sector), and no two images sharing a sector.
// Throws Error(file) naming the file and what is wrong with it.
std::vector<Image> load_images(const std::vector<ImageFile>& files);

// The end of the image's last sector: everything from its offset to here gets erased.
std::uint64_t erased_end(const Image& image);
// The bytes from the image's offset to there: what writing it erases, and what reads it back whole.
std::uint32_t extent_of(const Image& image);

// Throws Error(device) when an image does not fit in a flash of `flash_size` bytes.
void check_images_fit(const std::vector<Image>& images, std::uint64_t flash_size);

}  // namespace flasher
