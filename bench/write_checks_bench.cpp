#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "flasher/checks/chip_refusals.h"
#include "flasher/checks/image_header.h"
#include "flasher/checks/image_integrity.h"
#include "flasher/checks/images.h"
#include "flasher/report/report.h"
#include "tools/sample_firmware.h"

// What checking a write against the chip costs the host: parsing every image's header (done as
// the files are read) and the security and header refusals (done once the chip is known), over
// the five sample images; then checking that the images the chip starts are whole (done before the
// port is opened). The chip's security state rides on a GET_SECURITY_INFO the flasher sends
// to identify the chip anyway, so the checks add nothing to the wire.
int main() {
    std::vector<flasher::Image> images;
    for (const sample_firmware::Image& file : sample_firmware::make_set()) {
        flasher::Image image;
        image.offset = file.offset;
        image.name = file.file_name;
        image.file_size = file.bytes.size();
        image.data = file.bytes;
        images.push_back(std::move(image));
    }
    flasher::chip::ChipInfo chip;
    chip.chip_id = 13;
    chip.security = flasher::chip::SecurityInfo{};
    chip.details_read = true;
    chip.revision_minor = 1;
    flasher::Report silent(nullptr);

    constexpr int ROUNDS = 20000;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        for (flasher::Image& image : images)
            image.header = flasher::parse_image_header(std::span(image.data).first(image.file_size));
        flasher::check_write_allowed(chip, images, false, silent);
        flasher::report_apps(images, silent);
    }
    const double each_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count() / ROUNDS;
    std::printf("Parsing five image headers and checking the write against the chip: %.2f us a run (%d rounds)\n", each_us,
                ROUNDS);
    std::printf("Against a full write of about 50 s that is %.1e of its time; requests added: none\n", each_us / 50e6);
    bench::print_result("security and header checks, full write", bench::text("%.2f us, no request added", each_us), "-",
                        std::nullopt);

    // Whether the images the chip starts are whole: every byte of their segments XORed into the
    // checksum and every byte before each SHA-256 hashed, before the port is opened.
    std::size_t hashed = 0;
    for (const flasher::Image& image : images)
        if (flasher::chip_starts(image, images) && image.data.front() == 0xE9)
            hashed += image.file_size;
    constexpr int WHOLE_ROUNDS = 50;
    const auto whole_started = std::chrono::steady_clock::now();
    for (int round = 0; round < WHOLE_ROUNDS; ++round)
        flasher::check_images_whole(images, false, silent);
    const double whole_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - whole_started).count() / WHOLE_ROUNDS;
    std::printf("Checking that the three images the chip starts are whole (checksum and SHA-256 over %zu bytes): %.2f ms "
                "a run (%.0f MB/s, %d rounds)\n",
                hashed, whole_ms, static_cast<double>(hashed) / whole_ms / 1e3, WHOLE_ROUNDS);
    bench::print_result("image checksums and SHA-256, full write", bench::text("%.2f ms, no request added", whole_ms), "-",
                        std::nullopt);
    return 0;
}
