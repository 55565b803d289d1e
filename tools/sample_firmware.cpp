/*
 * Generates a complete firmware set from fixed seeds and saves it as files. make_set and
 * make_small_set pair each image with its flash offset, and write_set stores only the bytes, under
 * the image's file name. The offsets stand both in the partition table and in the two sets, so
 * moving a partition means changing all of them together.
 */
#include "tools/sample_firmware.h"

#include <QCryptographicHash>

#include <fstream>
#include <stdexcept>

#include "tools/image_builder.h"

namespace sample_firmware {

namespace {

constexpr std::uint32_t FLASH_SIZE = 8 * 1024 * 1024;

std::vector<std::uint8_t> bootloader() {
    Random random(0xB007);
    std::vector<std::uint8_t> dram{0x50, 0, 0};  // the bootloader descriptor leads its DRAM segment
    dram.push_back(1);
    put_u32(dram, 1);
    put_text(dram, "v5.1.2", 32);
    put_text(dram, "Mar 11 2025 09:14:52", 24);
    // The descriptor so far is 4 + 4 + 32 + 24 = 64 bytes, so 2336 bytes of text bring the segment
    // to 2400.
    auto rodata = rodata_like(random, 2400 - dram.size(), "boot");
    dram.insert(dram.end(), rodata.begin(), rodata.end());
    // The entry point must fall inside a code segment: it lies 0x18A0 bytes into the one loaded at
    // 0x4086AB70.
    return build_image({.entry_point = 0x4086C410},
                       {{0x4086E610, dram}, {0x4086AB70, code_like(random, 15500)}, {0x40875720, code_like(random, 4300)}});
}

struct AppRecipe {
    std::uint64_t seed;
    const char* project;
    const char* version;
    std::size_t rodata, data, flash_code, ram_code;
};

std::vector<std::uint8_t> application(const AppRecipe& recipe) {
    Random random(recipe.seed);
    std::vector<std::uint8_t> drom;
    put_u32(drom, 0xABCD5432);  // the app descriptor opens the first (DROM) segment
    put_u32(drom, 0);
    drom.insert(drom.end(), 8, 0);
    put_text(drom, recipe.version, 32);
    put_text(drom, recipe.project, 32);
    put_text(drom, "09:14:52", 16);
    put_text(drom, "Mar 11 2025", 16);
    put_text(drom, "v5.1.2", 32);
    // 32 bytes drawn from the recipe's seed, low byte of each word first. They come before the
    // other draws, so changing their number changes all the filler that follows.
    for (int i = 0; i < 4; ++i) {
        auto word = random.next();
        for (int b = 0; b < 8; ++b)
            drom.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
    // Brings the descriptor to 256 bytes: 176 are written by now.
    drom.insert(drom.end(), 80, 0);
    auto rodata = rodata_like(random, recipe.rodata, recipe.project);
    drom.insert(drom.end(), rodata.begin(), rodata.end());
    // Braced lists are evaluated left to right, so the three generators draw from `random` in this
    // order and swapping segments changes their bytes. The entry point lies 0x5A0 bytes into the
    // third segment, so flash_code must be larger than that.
    return build_image({.entry_point = 0x42000020 + 0x5A0},
                       {{0x42800020, drom},
                        {0x40800000, data_like(random, recipe.data)},
                        {0x42000020, code_like(random, recipe.flash_code)},
                        {0x40803000, code_like(random, recipe.ram_code)}});
}

struct Partition {
    std::uint8_t type, subtype;
    std::uint32_t offset, size;
    const char* label;
};

std::vector<std::uint8_t> partition_table() {
    // Each partition starts where the one before ends, for example 0x9000 + 0x6000 = 0xF000, and
    // the last takes what remains of the flash.
    const Partition partitions[] = {
        {0x01, 0x02, 0x9000, 0x6000, "settings"},
        {0x01, 0x01, 0xF000, 0x1000, "phy_init"},
        {0x00, 0x10, 0x10000, 0x300000, "ota_0"},
        {0x00, 0x11, 0x310000, 0x300000, "ota_1"},
        {0x01, 0x00, 0x610000, 0x2000, "otadata"},
        {0x01, 0x06, 0x612000, FLASH_SIZE - 0x612000, "records"},
    };
    std::vector<std::uint8_t> out;
    for (const auto& p : partitions) {
        out.insert(out.end(), {0xAA, 0x50, p.type, p.subtype});
        put_u32(out, p.offset);
        put_u32(out, p.size);
        put_text(out, p.label, 16);
        put_u32(out, 0);
    }
    // The digest covers just the six 32-byte entries, 192 bytes, so it is taken before its own
    // 32-byte record and the 0xFF fill are added.
    QByteArray md5 = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())), QCryptographicHash::Md5);
    out.insert(out.end(), {0xEB, 0xEB});
    out.insert(out.end(), 14, 0xFF);
    out.insert(out.end(), md5.begin(), md5.end());
    out.resize(0xC00, 0xFF);
    return out;
}

}  // namespace

std::vector<Image> make_set() {
    return {
        {"bootloader.bin", 0x0, bootloader()},
        {"partition-table.bin", 0x8000, partition_table()},
        {"ota_data_initial.bin", 0x610000, std::vector<std::uint8_t>(0x2000, 0xFF)},
        {"stock-ota0.app", 0x10000, application({0x570C, "torvanex_area", "2.3.1", 240'000, 12'000, 880'000, 60'000})},
        {"ble_gps_bridge.bin", 0x310000,
         application({0xB81D6E, "ble_gps_bridge", "1.0.4", 300'000, 16'000, 980'000, 72'000})},
    };
}

std::vector<Image> make_small_set(bool older) {
    // XORed into the application seeds: 0x570C becomes 0x57D1 for the older release, while 0
    // leaves it as it is. The other three images are the same in both releases.
    const std::uint64_t release = older ? 0x0DD : 0;
    return {
        {"bootloader.bin", 0x0, bootloader()},
        {"partition-table.bin", 0x8000, partition_table()},
        {"ota_data_initial.bin", 0x610000, std::vector<std::uint8_t>(0x2000, 0xFF)},
        {"stock-ota0.app", 0x10000,
         application({0x570C ^ release, "torvanex_area", older ? "2.3.0" : "2.3.1", 24'000, 1'200, 88'000, 6'000})},
        {"ble_gps_bridge.bin", 0x310000,
         application({0xB81D6E ^ release, "ble_gps_bridge", older ? "1.0.3" : "1.0.4", 30'000, 1'600, 98'000, 7'200})},
    };
}

void write_set(const std::filesystem::path& folder) { write_set(folder, make_set()); }

void write_set(const std::filesystem::path& folder, const std::vector<Image>& images) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
    for (const auto& image : images) {
        auto path = folder / image.file_name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
        // Closing flushes what is still buffered, so the one check below catches a failed open,
        // write or flush. Files written before a failure stay in the folder.
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace sample_firmware
