#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flasher/checks/images.h"
#include "flasher/report/report.h"

namespace flasher {

// What keeps a boot or application image from starting, in words that follow its name ("ends inside
// segment 4 of the 4 its header counts"), or nullopt when it is whole: it opens with the image
// magic, the header and every segment its header counts are in the file, the checksum byte after
// them matches their data, and the SHA-256 the header says is appended matches everything before it.
// The chip checks the same when it boots and refuses an image that fails. Bytes after the image (a
// signature block) are not looked at. Reads only inside `file`.
std::optional<std::string> image_damage(std::span<const std::uint8_t> file);

// Whether the chip will try to start what lies at `image`'s offset: its second-stage bootloader at
// 0x0, or an application at the start of an app partition. The partitions are those of the
// partition tables among `images`; with none among them, every 64 KiB boundary past 0x0 counts, since
// app partitions start on one.
bool chip_starts(const Image& image, const std::vector<Image>& images);

// Refuses the write when an image the chip will start opens with the image magic but is not whole,
// before the port is opened: Error(refused) naming the file and what is wrong with it. With `force`,
// reports each such image and lets the write go on.
void check_images_whole(const std::vector<Image>& images, bool force, Report& report);

}  // namespace flasher
