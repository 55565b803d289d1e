#include "native_flasher.h"

#include <algorithm>
#include <optional>
#include <span>

#include "arguments.h"
#include "images.h"
#include "report.h"
#include "serial_transport.h"

namespace flasher {
namespace {

// Closes the port on every way out of a run, including the failures.
class PortGuard {
public:
    explicit PortGuard(Transport& transport) : transport_(transport) {}
    ~PortGuard() {
        try {
            transport_.close();
        } catch (...) {
        }
    }
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

private:
    Transport& transport_;
};

// One run from parsed words to the last report line; `activity` and `subject` always say what
// it is doing, so a failure can be reported in context.
class Session {
public:
    Session(const Job& job, Report& report, const TransportFactory& make_transport, const ConnectSettings& connect,
            const WriteSettings& write)
        : job_(job), report_(report), make_transport_(make_transport), connect_(connect), write_(write) {}

    Activity activity = Activity::checking_images;
    std::string subject;

    void run() {
        std::vector<Image> images;
        std::optional<CompressionAhead> compressed;
        if (job_.command == Command::write_flash) {
            images = load_images(job_.images);
            std::vector<std::span<const std::uint8_t>> contents;
            for (const Image& image : images)
                contents.emplace_back(image.data);
            compressed.emplace(std::move(contents), rom::WRITE_BLOCK, write_.compressor);
        }

        activity = Activity::opening_port;
        report_.connecting(job_.port, rom::ROM_BAUD);
        const std::unique_ptr<Transport> transport = make_transport_();
        PortGuard guard(*transport);
        transport->open(job_.port, rom::ROM_BAUD);

        activity = Activity::connecting;
        Loader loader(*transport);
        const ConnectOutcome connected = loader.connect(job_.before, connect_);
        if (!connected.modem_lines)
            report_.no_modem_lines();
        report_.connected();

        activity = Activity::identifying;
        const ChipInfo chip = loader.identify();
        report_.chip(chip);
        // Only one chip can be asked for; a different one is reported, and the caller decides.
        if (!chip.is_esp32c6())
            report_.chip_not_asked_for();

        if (job_.command == Command::write_flash) {
            activity = Activity::checking_chip;
            if (!chip.is_esp32c6())
                throw Error(ErrorKind::device, "the chip that answered is not the one asked for with --chip");
            write_images(loader, images, *compressed);
        }

        activity = Activity::resetting;
        subject.clear();
        if (job_.after == ResetAfter::hard_reset)
            report_.hard_reset(loader.hard_reset());
        else
            report_.staying_in_loader();
    }

private:
    void write_images(Loader& loader, const std::vector<Image>& images, CompressionAhead& compressed) {
        activity = Activity::changing_baud;
        if (loader.change_baud(job_.baud))
            report_.baud_changed(job_.baud);

        activity = Activity::preparing_flash;
        const FlashChip flash = loader.attach_flash();
        if (!flash.size)
            throw Error(ErrorKind::device, "the flash chip's size is unknown (JEDEC id " + hex32(flash.jedec_id) +
                                               "), so nothing was written");
        report_.flash_chip(flash.jedec_id, *flash.size);
        check_images_fit(images, *flash.size);
        loader.set_flash_size(*flash.size);

        // Only now, with the flash's size set: the ROM's MD5 of regions above 2 MB is unreliable before.
        const FlashMd5 chip_md5 = [&loader](std::uint32_t offset, std::uint32_t size) { return loader.flash_md5(offset, size); };
        for (std::size_t i = 0; i < images.size(); ++i) {
            const Image& image = images[i];
            subject = image.name + " at " + hex32(image.offset);
            activity = Activity::comparing;
            const WritePlan plan = job_.write_all ? whole_image_plan(image) : plan_write(image, chip_md5, write_.compare);
            activity = Activity::writing;
            std::optional<Neighbour> next_door;
            if (plan.writes_nothing()) {
                report_.already_there(image.name, image.offset, image.file_size);
            } else {
                if (plan.writes_everything())
                    report_.writing(image.name, image.offset, image.file_size);
                else
                    report_.writing_part(image.name, image.offset, image.file_size, plan.kept_bytes());
                next_door = neighbour_of(loader, image, *flash.size);
                write_stretches(loader, image, plan, compressed, i);
            }
            activity = Activity::verifying;
            loader.verify(image);
            if (next_door)
                check_untouched(loader, image, *next_door);
            report_.verified(image.name, image.offset);
        }
    }

    // Each stretch is a stream of its own, so the chip erases only that stretch. The whole image
    // was compressed ahead; a part of it is compressed when it turns out to be needed.
    void write_stretches(Loader& loader, const Image& image, const WritePlan& plan, CompressionAhead& compressed, std::size_t index) {
        const auto bytes_of = [&image](const Stretch& stretch) { return std::min(stretch.end, image.data.size()) - stretch.begin; };
        std::size_t total = 0;
        for (const Stretch& stretch : plan.stretches)
            total += bytes_of(stretch);

        const auto started = Clock::now();
        WriteStats stats;
        stats.bytes = plan.written_bytes;
        stats.pieces = static_cast<int>(plan.stretches.size());
        std::size_t before = 0;
        int tenths_reported = -1;
        std::uint32_t last_block = image.offset;
        for (const Stretch& stretch : plan.stretches) {
            const std::size_t size = bytes_of(stretch);
            const CompressedImage stream = size == image.data.size()
                                               ? compressed.take(index)
                                               : compress_image(std::span(image.data).subspan(stretch.begin, size), rom::WRITE_BLOCK,
                                                                write_.compressor);
            const auto progress = [&](std::uint32_t address, std::size_t done) {
                last_block = address;
                const int percent = static_cast<int>((before + done) * 100 / total);
                if (done < size && percent / 10 > tenths_reported) {
                    tenths_reported = percent / 10;
                    report_.progress(address, percent);
                }
            };
            stats.compressed += loader.write(image.offset + static_cast<std::uint32_t>(stretch.begin), size, stream, progress).compressed;
            before += size;
        }
        report_.progress(last_block, 100);
        stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        report_.written(image.offset + static_cast<std::uint32_t>(plan.stretches.front().begin), stats);
    }

    // The sector right after an image's own sectors, and its MD5 before the image is written.
    struct Neighbour {
        std::uint32_t offset;
        std::string md5;
    };

    // The write request that tells the chip how much to erase carries no checksum: a damaged size
    // would erase past the image, unseen by the image's own MD5. Any such erase takes the next
    // sector first, so that sector is hashed before and after.
    static std::optional<Neighbour> neighbour_of(Loader& loader, const Image& image, std::uint32_t flash_size) {
        const std::uint64_t next = erased_end(image);
        if (next + rom::SECTOR_SIZE > flash_size)
            return std::nullopt;
        const auto offset = static_cast<std::uint32_t>(next);
        return Neighbour{offset, loader.flash_md5(offset, rom::SECTOR_SIZE)};
    }

    static void check_untouched(Loader& loader, const Image& image, const Neighbour& next_door) {
        if (loader.flash_md5(next_door.offset, rom::SECTOR_SIZE) != next_door.md5)
            throw Error(ErrorKind::device, "writing " + image.name + " also changed the flash after it, at " +
                                               hex32(next_door.offset) +
                                               ", which holds other data (a request damaged on its way over the cable does this); check the cable");
    }

    const Job& job_;
    Report& report_;
    const TransportFactory& make_transport_;
    const ConnectSettings& connect_;
    const WriteSettings& write_;
};

}  // namespace

NativeFlasher::NativeFlasher(TransportFactory make_transport) : NativeFlasher(std::move(make_transport), ConnectSettings{}) {}

NativeFlasher::NativeFlasher(TransportFactory make_transport, ConnectSettings connect, WriteSettings write)
    : make_transport_(std::move(make_transport)), connect_(connect), write_(write) {}

int NativeFlasher::run(const std::vector<std::string>& args, const ReportWriter& writer) {
    const Job job = parse_arguments(args);
    Report report(writer);
    Session session(job, report, make_transport_, connect_, write_);
    try {
        session.run();
        return 0;
    } catch (const Error& error) {
        throw Error(error.kind(), report.failed(session.activity, session.subject, job.port, error));
    } catch (const std::exception& error) {
        const Error wrapped(ErrorKind::protocol, error.what());
        throw Error(ErrorKind::protocol, report.failed(session.activity, session.subject, job.port, wrapped));
    }
}

std::unique_ptr<Flasher> make_serial_flasher() {
    return std::make_unique<NativeFlasher>([] { return std::make_unique<SerialTransport>(); });
}

}  // namespace flasher
