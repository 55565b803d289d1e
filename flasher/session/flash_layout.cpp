#include "flasher/session/flash_layout.h"

#include <algorithm>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"

namespace flasher {
namespace {

constexpr std::size_t ENTRY_SIZE = 32;
constexpr std::uint8_t ENTRY_MAGIC[] = {0xAA, 0x50};
constexpr std::uint8_t TYPE_APP = 0x00;
constexpr std::uint8_t TYPE_DATA = 0x01;
constexpr std::uint8_t SUBTYPE_NVS = 0x02;
constexpr std::size_t LABEL_SIZE = 16;

}  // namespace

std::vector<Partition> partitions_in(const std::vector<Image>& images) {
    const auto table = std::find_if(images.begin(), images.end(),
                                    [](const Image& image) { return image.offset == chip::PARTITION_TABLE_OFFSET; });
    std::vector<Partition> partitions;
    if (table == images.end())
        return partitions;
    const std::vector<std::uint8_t>& data = table->data;
    for (std::size_t at = 0; at + ENTRY_SIZE <= data.size(); at += ENTRY_SIZE) {
        // The table ends at its checksum entry or at erased flash.
        if (data[at] != ENTRY_MAGIC[0] || data[at + 1] != ENTRY_MAGIC[1])
            break;
        Partition partition;
        partition.type = data[at + 2];
        partition.subtype = data[at + 3];
        partition.offset = le::u32_at(data, at + 4);
        partition.size = le::u32_at(data, at + 8);
        const auto label = data.begin() + static_cast<std::ptrdiff_t>(at + 12);
        partition.label.assign(label, std::find(label, label + LABEL_SIZE, 0));
        if (!std::all_of(partition.label.begin(), partition.label.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
            return {};  // not a table that this reads right
        partitions.push_back(std::move(partition));
    }
    return partitions;
}

std::string held_in(const std::vector<Partition>& partitions, const std::vector<Image>& images, std::uint32_t begin,
                    std::uint32_t end, bool& unused_only) {
    std::string held;
    for (const Partition& p : partitions) {
        const std::uint64_t p_end = std::uint64_t(p.offset) + p.size;
        if (p_end <= begin || p.offset >= end)
            continue;
        std::string what;
        const auto written = std::find_if(images.begin(), images.end(), [&](const Image& image) { return image.offset == p.offset; });
        if (p.type == TYPE_APP && written != images.end() && begin >= erased_end(*written)) {
            what = "the unused end of app partition \"" + p.label + "\", which the device never reads";
        } else {
            unused_only = false;
            if (p.type == TYPE_DATA && p.subtype == SUBTYPE_NVS)
                what = "the settings in nvs partition \"" + p.label + "\"";
            else if (p.type == TYPE_DATA)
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
