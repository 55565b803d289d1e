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

// Writes the five files into `folder`, creating it if needed; throws std::runtime_error naming
// the file that could not be written.
void write_set(const std::filesystem::path& folder);

}  // namespace sample_firmware
