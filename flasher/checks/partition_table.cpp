/*
 * Reads partition entries one after another from the start of a file, copying each into a struct,
 * until the magic is missing or no whole entry is left.
 */
#include "flasher/checks/partition_table.h"

#include <algorithm>

#include "flasher/chip/little_endian.h"

namespace flasher {
namespace {

constexpr std::uint8_t ENTRY_MAGIC[] = {0xAA, 0x50};
constexpr std::size_t ENTRY_SIZE = 32;
constexpr std::size_t TABLE_MAX = 0xC00;
constexpr std::size_t LABEL_AT = 12;
constexpr std::size_t LABEL_SIZE = 16;

}  // namespace

std::vector<Partition> partition_entries(std::span<const std::uint8_t> file) {
    const std::span<const std::uint8_t> table = file.first(std::min(file.size(), TABLE_MAX));
    std::vector<Partition> partitions;
    // The offset grows only when a whole entry remained, so the subtraction cannot wrap; a
    // trailing piece under 32 bytes is ignored.
    for (std::size_t at = 0; table.size() - at >= ENTRY_SIZE; at += ENTRY_SIZE) {
        if (table[at] != ENTRY_MAGIC[0] || table[at + 1] != ENTRY_MAGIC[1])
            break;
        Partition partition;
        partition.type = table[at + 2];
        partition.subtype = table[at + 3];
        partition.offset = le::u32_at(table, at + 4);
        partition.size = le::u32_at(table, at + 8);
        const auto label = table.begin() + static_cast<std::ptrdiff_t>(at + LABEL_AT);
        // A label that fills all 16 bytes has no 0 and is taken whole.
        partition.label.assign(label, std::find(label, label + LABEL_SIZE, 0));
        partitions.push_back(std::move(partition));
    }
    return partitions;
}

}  // namespace flasher
