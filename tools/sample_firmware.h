#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A realistic, made-up firmware set for the TORVANEX-410 (ESP32-C6, 8 MiB flash): the same bytes
// on every run, so tests, benchmarks and the demo can write a full update without real firmware.
namespace sample_firmware {

struct Image {
    std::string file_name;
    std::uint32_t offset;  // where the updater writes it
    std::vector<std::uint8_t> bytes;
};

// The five images in the updater's write order: bootloader, partition table, OTA data, the
// stock application (ota_0) and the BLE-GPS bridge application (ota_1).
std::vector<Image> make_set();

// The same five images at the same offsets with applications about a tenth of the size, still
// spanning several 64 KiB regions: for runs by the thousand, where where each image lies matters
// and how large it is does not. `older` gives the applications of the release before, which differ
// from this one's throughout.
std::vector<Image> make_small_set(bool older = false);

// Writes the five files into `folder`, creating it if needed; throws std::runtime_error naming
// the file that could not be written.
void write_set(const std::filesystem::path& folder);
void write_set(const std::filesystem::path& folder, const std::vector<Image>& images);

}  // namespace sample_firmware
