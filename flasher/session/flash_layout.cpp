/*
 * Names what a stretch of flash holds, going by the partition table among the images to be
 * written. partitions_in() gets the list from that image, and held_in() compares a range with each
 * partition and builds the text. An empty list gives an empty text and clears the flag.
 */
#include "flasher/session/flash_layout.h"

#include <algorithm>

#include "flasher/chip/chip_facts.h"

namespace flasher {

std::vector<Partition> partitions_in(const std::vector<Image>& images) {
    const auto table = std::find_if(images.begin(), images.end(),
                                    [](const Image& image) { return image.offset == chip::PARTITION_TABLE_OFFSET; });
    if (table == images.end())
        return {};
    const std::vector<Partition> partitions = partition_entries(table->data);
    const auto readable = [](const Partition& p) {
        return std::all_of(p.label.begin(), p.label.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    };
    // A label no table would hold says this is not a table that names its partitions right.
    return std::all_of(partitions.begin(), partitions.end(), readable) ? partitions : std::vector<Partition>{};
}

std::string held_in(const std::vector<Partition>& partitions, const std::vector<Image>& images, std::uint32_t begin,
                    std::uint32_t end, bool& unused_only) {
    std::string held;
    for (const Partition& p : partitions) {
        // Summed in 64 bits: 0xFFFFF000 plus 0x1000 would wrap to 0 in 32, and the partition would
        // seem to end before the range.
        const std::uint64_t p_end = std::uint64_t(p.offset) + p.size;
        if (p_end <= begin || p.offset >= end)
            continue;
        std::string what;
        const auto written = std::find_if(images.begin(), images.end(), [&](const Image& image) { return image.offset == p.offset; });
        // The whole range has to lie past the erased part. If that ends at 0x50000, a range from
        // 0x50000 counts as unused, but one from 0x4F000 does not.
        if (p.type == PARTITION_APP && written != images.end() && begin >= erased_end(*written)) {
            what = "the unused end of app partition \"" + p.label + "\", which the device never reads";
        } else {
            // The flag is only ever cleared here, so the caller sets it to true first.
            unused_only = false;
            if (p.type == PARTITION_DATA && p.subtype == SUBTYPE_NVS)
                what = "the settings in nvs partition \"" + p.label + "\"";
            else if (p.type == PARTITION_DATA)
                what = "data partition \"" + p.label + "\"";
            else
                what = "app partition \"" + p.label + "\"";
        }
        held += (held.empty() ? "" : "; ") + what;
    }
    if (held.empty())
        unused_only = false;
    return held;
}

}  // namespace flasher
