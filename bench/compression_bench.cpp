/*
 * Compares two compressors by the bytes they put on the serial link and by the time they take.
 * Each image goes through measure once per compressor, compare prints a row for it and adds up the
 * totals, and main turns the totals for real RISC-V firmware into two results. The made-up sample
 * set is printed for comparison only. The exit code is 2 for wrong usage, 1 when there is no
 * RISC-V firmware to measure, and 0 once both results are printed.
 */
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/process_stats.h"
#include "flasher/commands/commands.h"
#include "flasher/loader/compression.h"
#include "flasher/protocol/protocol.h"
#include "flasher/protocol/slip.h"
#include "tools/sample_firmware.h"

// zlib level 9 against libdeflate level 12 on machine code: the bytes each puts on the wire as
// FLASH_DEFL_DATA frames after SLIP, and whether compressing keeps ahead of the link.
namespace {

using Seconds = std::chrono::duration<double>;
using Bytes = std::vector<std::uint8_t>;

// A byte takes ten bits on the line, with its start and stop bits, so 460800 baud carries 46080
// bytes a second.
constexpr double LINK_BYTES_PER_SECOND = 460800.0 / 10.0;

struct Image {
    std::string name;
    Bytes bytes;
};

struct Measured {
    std::size_t wire = 0;
    Seconds took{};
};

// The data frames as they leave the host: header, block header, the chunk, all SLIP-escaped.
std::size_t wire_bytes(const flasher::CompressedImage& image) {
    std::size_t total = 0;
    for (std::size_t seq = 0; seq < image.block_count(); ++seq) {
        const auto block = image.block(seq);
        // Only the length matters here, so the block header is left as zeros. SLIP escapes just
        // 0xC0 and 0xDB, so these 16 bytes stay 16.
        Bytes data(16, 0);
        data.insert(data.end(), block.begin(), block.end());
        total += flasher::slip::encode(flasher::build_request(flasher::rom::Op::flash_defl_data, data)).size();
    }
    return total;
}

// Braced values are worked out from left to right, so wire_bytes runs before the clock is read
// again. The time therefore covers framing and escaping as well as compression.
Measured measure(const Bytes& bytes, flasher::Compressor compressor) {
    const auto began = std::chrono::steady_clock::now();
    const flasher::CompressedImage image = flasher::compress_image(bytes, flasher::rom::WRITE_BLOCK, compressor);
    return {wire_bytes(image), std::chrono::steady_clock::now() - began};
}

// RISC-V firmware from Debian's u-boot-qemu and opensbi packages, unpacked under `root`.
std::vector<Image> riscv_images(const QString& root) {
    std::vector<Image> images;
    QDirIterator it(root, {"u-boot.bin", "fw_*.bin"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The test is on the whole path, so "riscv" may stand in a directory's name, and also in
        // `root` itself. Builds for other processors with the same file names are left out this
        // way.
        if (!path.contains("riscv"))
            continue;
        QFile file(path);
        // A file that cannot be opened is skipped, and the totals then cover only the rest.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        // The parent directory is part of the name, because different builds can share one file
        // name.
        images.push_back({QFileInfo(path).dir().dirName().toStdString() + "/" + QFileInfo(path).fileName().toStdString(),
                          Bytes(content.begin(), content.end())});
    }
    // Directory iteration promises no order; sorting keeps the rows in the same place from run to
    // run.
    std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.name < b.name; });
    return images;
}

struct Totals {
    std::size_t size = 0, zlib = 0, deflate = 0;
    Seconds zlib_time{}, deflate_time{};
};

// The saving is one minus the ratio of the wire sizes: 1000 bytes against 970 gives 3.00 %. It
// turns negative where libdeflate comes out larger.
Totals compare(const char* title, const std::vector<Image>& images) {
    std::printf("%s\n  %-34s %9s %9s %9s %7s %9s %9s\n", title, "image", "bytes", "zlib 9", "ldeflate", "saved", "zlib s", "ldefl s");
    Totals totals;
    for (const Image& image : images) {
        const Measured zlib = measure(image.bytes, flasher::Compressor::zlib_9);
        const Measured deflate = measure(image.bytes, flasher::Compressor::libdeflate_12);
        std::printf("  %-34s %9zu %9zu %9zu %6.2f%% %9.3f %9.3f\n", image.name.c_str(), image.bytes.size(), zlib.wire, deflate.wire,
                    100.0 * (1.0 - double(deflate.wire) / double(zlib.wire)), zlib.took.count(), deflate.took.count());
        totals.size += image.bytes.size();
        totals.zlib += zlib.wire;
        totals.deflate += deflate.wire;
        totals.zlib_time += zlib.took;
        totals.deflate_time += deflate.took;
    }
    // The overall saving comes from the summed bytes, so large images weigh more than in an
    // average of the rows. It needs at least one image, or it divides zero by zero.
    std::printf("  %-34s %9zu %9zu %9zu %6.2f%% %9.3f %9.3f\n\n", "all", totals.size, totals.zlib, totals.deflate,
                100.0 * (1.0 - double(totals.deflate) / double(totals.zlib)), totals.zlib_time.count(), totals.deflate_time.count());
    return totals;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
        std::fprintf(stderr, "usage: bench-compression [DIR with Debian's u-boot-qemu and opensbi unpacked]\n");
        return 2;
    }
    std::printf("Compression: wire bytes of the FLASH_DEFL_DATA frames after SLIP, and compression time (%s)\n\n",
                bench::load_note().c_str());

    std::vector<Image> samples;
    for (const sample_firmware::Image& image : sample_firmware::make_set())
        samples.push_back({image.file_name, image.bytes});
    compare("The sample set (made up, shaped like the device's firmware):", samples);

    const std::vector<Image> riscv = argc == 2 ? riscv_images(QString::fromLocal8Bit(argv[1])) : std::vector<Image>{};
    // Empty without an argument, but also when the directory holds no matching file. Leaving here
    // keeps the divisions below away from zero totals.
    if (riscv.empty()) {
        std::printf("No RISC-V firmware given; scripts/bench.sh fetches it from Debian's u-boot-qemu and opensbi.\n");
        bench::print_result("wire bytes, libdeflate 12 vs zlib 9", "no RISC-V firmware to measure", ">= 2 % fewer", false);
        return 1;
    }
    const Totals real = compare("Real RISC-V firmware (Debian's u-boot-qemu and opensbi):", riscv);
    const double saved = 100.0 * (1.0 - double(real.deflate) / double(real.zlib));
    // At 46080 bytes a second, 921600 wire bytes take 20 s to send.
    const double link_seconds = double(real.deflate) / LINK_BYTES_PER_SECOND;
    bench::print_result("wire bytes, libdeflate 12 vs zlib 9", bench::text("%.2f %% fewer (%zu vs %zu on RISC-V code)", saved, real.deflate, real.zlib),
                        ">= 2 % fewer", saved >= 2.0);
    // Total compression time is set against total sending time: 0.5 s of work for 20 s on the link
    // is 40x ahead. The figure depends on the PC and its load.
    bench::print_result("libdeflate 12 compression vs the link",
                        bench::text("%.2f s to compress, %.1f s to send (%.0fx ahead)", real.deflate_time.count(), link_seconds,
                                    link_seconds / real.deflate_time.count()),
                        "ahead of the link", real.deflate_time.count() < link_seconds);
    return 0;
}
