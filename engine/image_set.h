#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <string>
#include <string_view>
#include <vector>

// What the updater writes and where it finds it. Compiled in; the image files themselves are read
// from the firmware folder beside the executable each time they are needed.
struct ImageEntry {
    std::string_view key;
    std::string_view offset;     // handed to the flasher word for word
    std::string_view file_name;  // inside the firmware folder
};

// Table order is the write order and the order of every list of absent files; it is deliberately
// not ascending by offset.
inline constexpr std::array<ImageEntry, 5> PARTS{{
    {"boot", "0x0", "bootloader.bin"},
    {"ptable", "0x8000", "partition-table.bin"},
    {"otadata", "0x610000", "ota_data_initial.bin"},
    {"stock", "0x10000", "stock-ota0.app"},
    {"bridge", "0x310000", "ble_gps_bridge.bin"},
}};

inline constexpr std::string_view BAUD = "460800";
inline constexpr std::string_view EXPECT_CHIP = "ESP32-C6";
inline constexpr char16_t FIRMWARE_FOLDER[] = u"펌웨어";

// Folder of the running executable (never the working directory). Needs a QCoreApplication.
QString app_dir();

// Image path of one key of PARTS, in the platform's separators. Formed afresh on every call.
QString fw(std::string_view key);
QString fw(std::string_view key, const QString& app_directory);

// File names (not paths) of the images that are not regular files, in table order.
QStringList missing_files();
QStringList missing_files(const QString& app_directory);

const ImageEntry& part_for_key(std::string_view key);

// Every key of PARTS, in table order: what a full update needs.
std::vector<std::string> every_image_key();
