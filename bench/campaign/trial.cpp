/*
 * Runs one firmware update job inside this process against a simulated chip and records how it
 * went. A Workshop writes its image set into a temporary application folder, and lays the same
 * images over a flash to give both the starting states and the expected result of an update.
 * run_update loads the start flash into a new ROM, runs the job under simulated time, and only
 * then drains the message queue and reads the ROM's and the tally's counters into a Trial.
 */
#include "bench/campaign/trial.h"

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "bench/counting_transport.h"
#include "devsim/field_layout.h"
#include "devsim/server_options.h"
#include "devsim/simulated_rom.h"
#include "engine/image_set.h"
#include "engine/update_job.h"
#include "flasher/session/native_flasher.h"
#include "flasher/transport/deadline.h"

namespace campaign {
namespace {

constexpr std::size_t SECTOR = 0x1000;

// Rounds the image's end up to a sector boundary; an end already on one stays. Offset 0x10000 with
// 0x1801 bytes ends at 0x11801, and gives 0x12000.
std::size_t sector_end(const sample_firmware::Image& image) {
    return (image.offset + image.bytes.size() + SECTOR - 1) / SECTOR * SECTOR;
}

// The erase must come before the copy, or it would wipe the image just laid. `flash` has to reach
// the last sector's end of each image, as nothing here checks the range.
Bytes laid_over(Bytes flash, const std::vector<sample_firmware::Image>& images) {
    for (const auto& image : images) {
        std::fill(flash.begin() + image.offset, flash.begin() + static_cast<std::ptrdiff_t>(sector_end(image)), 0xFF);
        std::copy(image.bytes.begin(), image.bytes.end(), flash.begin() + image.offset);
    }
    return flash;
}

// Data everywhere and never a byte that reads as erased, so that any erase shows.
Bytes full_of_data() {
    Bytes flash(devsim::DEFAULT_FLASH_SIZE);
    // A fixed seed makes each call return the same bytes, so runs can be compared.
    std::uint32_t state = 0xC0FFEE;
    for (std::uint8_t& byte : flash) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<std::uint8_t>(state >> 24);
        if (byte == 0xFF)
            byte = 0x5A;
    }
    return flash;
}

}  // namespace

Workshop::Workshop(bool full_size, std::size_t stream_piece)
    : images_(full_size ? sample_firmware::make_set() : sample_firmware::make_small_set()), stream_piece_(stream_piece) {
    sample_firmware::write_set(std::filesystem::path(QDir(dir_.path()).filePath(QString::fromUtf16(FIRMWARE_FOLDER)).toStdU16String()),
                               images_);
}

Bytes Workshop::start_flash(Start start) const {
    switch (start) {
    case Start::field_device: return devsim::field_flash();
    case Start::full_of_data: return full_of_data();
    case Start::all_erased: return Bytes(devsim::DEFAULT_FLASH_SIZE, 0xFF);
    case Start::this_set: return updated(devsim::field_flash());
    // The older set is a small one even when this Workshop holds the full-size set.
    case Start::older_set: return laid_over(devsim::field_flash(), sample_firmware::make_small_set(true));
    case Start::half_written: {
        // Cut off halfway through the stock application: its stretch erased, the first half written.
        Bytes flash = updated(devsim::field_flash());
        // Relies on the set's order: the application must be its fourth image.
        const auto& app = images_[3];
        std::fill(flash.begin() + app.offset + static_cast<std::ptrdiff_t>(app.bytes.size() / 2),
                  flash.begin() + static_cast<std::ptrdiff_t>(sector_end(app)), 0xFF);
        return flash;
    }
    }
    return {};
}

Bytes Workshop::updated(Bytes before) const { return laid_over(std::move(before), images_); }

// Uses the same sector_end as laid_over, so the erased tail behind an image counts as under it.
bool Workshop::under_images(std::size_t address) const {
    return std::any_of(images_.begin(), images_.end(),
                       [address](const auto& image) { return address >= image.offset && address < sector_end(image); });
}

bool Trial::logged(const std::string& phrase) const { return !line_with(phrase).empty(); }

std::string Trial::line_with(const std::string& phrase) const {
    for (auto line = log.rbegin(); line != log.rend(); ++line)
        if (line->find(phrase) != std::string::npos)
            return *line;
    return {};
}

Trial run_update(const Workshop& workshop, const std::vector<std::string>& options, const Bytes& start,
                 const QString& records) {
    std::vector<std::string> words{"--link", "campaign"};
    words.insert(words.end(), options.begin(), options.end());
    auto rom = std::make_shared<devsim::SimulatedRom>(devsim::parse_server_options(words).faults);
    rom->load_flash(start);

    auto tally = std::make_shared<bench::WireTally>();
    flasher::SessionSettings settings;
    settings.check_records = std::filesystem::path(records.toStdU16String());
    settings.write.stream_piece = workshop.stream_piece();
    // The factory holds the ROM by shared pointer, so each transport it makes reaches the same
    // chip, with the flash and fault state left so far.
    flasher::NativeFlasher native(bench::counting([rom] { return devsim::make_in_process_transport(rom, "SIM0"); }, tally),
                                  settings);

    Trial trial;
    trial.before = start;
    ProgressQueue q;
    {
        // The simulated clock has to outlive the job, and its elapsed time is read before the
        // block ends it.
        const flasher::SimulatedTime time;
        run_update_job(native, "SIM0", every_image_key(), q, workshop.app_dir());
        trial.seconds = std::chrono::duration<double>(time.elapsed()).count();
    }
    while (std::optional<ProgressMessage> m = q.take()) {
        if (m->kind == KIND_LOG) {
            trial.log.push_back(std::move(m->text));
        } else {
            // Each message that is not a log line overwrites the one before, so the last of them
            // decides `done` and `final_text`.
            trial.done = m->kind == KIND_DONE;
            trial.final_text = std::move(m->text);
        }
    }
    trial.after = rom->flash();
    trial.requests = tally->requests;
    trial.hashed_mb = static_cast<double>(tally->hashed_bytes) / 1e6;
    trial.erased_bytes = rom->erased_bytes();
    trial.link_drops = rom->link_drops();
    trial.struck = rom->struck();
    return trial;
}

}  // namespace campaign
