#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// A small firmware set shaped like the device's: the same five offsets, the order the updater
// writes them in, content that compresses about as well as real code, and a Hangul folder name
// with a space in it. The content is not an image the chip could start (it does not open with the
// image magic), so only the file checks apply to it; the image checks have sample_firmware_set().
struct SampleImage {
    std::string offset_text;
    std::uint32_t offset;
    std::string file_name;
    std::vector<std::uint8_t> content;
};

// A write erases whole 4 KiB sectors, so an image owns the flash up to the end of its last one.
inline std::size_t sector_end(const SampleImage& image) { return (image.offset + image.content.size() + 0xFFF) / 0x1000 * 0x1000; }

inline std::vector<std::uint8_t> firmware_like(std::size_t size, std::uint32_t seed) {
    static const char words[] = "gps_fix nmea_parse ble_bridge uart_rx esp_timer settings_load ";
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // A third of the bytes random, the rest repeating text, as code and strings mix.
        bytes[i] = (i / 48) % 3 == 0 ? static_cast<std::uint8_t>(state >> 24)
                                     : static_cast<std::uint8_t>(words[(i + seed) % (sizeof words - 1)]);
    }
    return bytes;
}

inline std::vector<SampleImage> sample_images(std::size_t app_size = 300 * 1024) {
    std::vector<std::uint8_t> table(0xC00, 0xFF);
    std::copy_n(firmware_like(0x60, 7).begin(), 0x60, table.begin());
    return {
        {"0x0", 0x0, "bootloader.bin", firmware_like(21 * 1024 + 3, 1)},
        {"0x8000", 0x8000, "partition-table.bin", table},
        {"0x610000", 0x610000, "ota_data_initial.bin", std::vector<std::uint8_t>(0x2000, 0xFF)},
        {"0x10000", 0x10000, "stock.bin", firmware_like(app_size, 2)},
        {"0x310000", 0x310000, "bridge.bin", firmware_like(app_size * 3 / 4 + 1, 3)},
    };
}

inline std::string write_sample_file(const QString& folder, const std::string& name, const std::vector<std::uint8_t>& content) {
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QString::fromUtf8(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<qint64>(content.size()));
    return path.toStdString();
}

// A flash image no write would produce by accident, to show which bytes a run touched.
inline std::vector<std::uint8_t> patterned_flash(std::size_t size) {
    std::vector<std::uint8_t> flash(size);
    for (std::size_t i = 0; i < size; ++i)
        flash[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 12) ^ 0x5A);
    return flash;
}

// What the flash should hold after writing `images` over `before`: their sectors erased, then
// each image in place.
inline std::vector<std::uint8_t> flash_after(std::vector<std::uint8_t> before, const std::vector<SampleImage>& images) {
    for (const SampleImage& image : images) {
        std::fill(before.begin() + image.offset, before.begin() + static_cast<std::ptrdiff_t>(sector_end(image)), 0xFF);
        std::copy(image.content.begin(), image.content.end(), before.begin() + image.offset);
    }
    return before;
}
