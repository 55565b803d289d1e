#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devsim/simulated_rom.h"
#include "flasher/session/native_flasher.h"
#include "tests/support/appending.h"
#include "tests/support/quick_reconnect.h"
#include "tests/support/recording_transport.h"
#include "tests/support/report_text.h"
#include "tests/support/sample_images.h"

// How one flasher run ended, as a test reads it: what run() returned or the error it threw, and
// the report the user would have seen either way.
struct SimRun {
    int status = -1;  // stays -1 when the run threw
    bool ok = false;  // status 0
    std::optional<flasher::ErrorKind> error;
    std::string error_text;
    std::string report;

    std::size_t count(const std::string& phrase) const { return occurrences(report, phrase); }
    bool says(const std::string& phrase) const { return report.find(phrase) != std::string::npos; }
};

// What the updater puts before every command it sends.
inline Words standard_words() { return {"--chip", "esp32c6", "--port", "SIM0", "--baud", "460800"}; }

// Our flasher against the simulated chip in this process, through a transport that keeps every
// request, so a test can check the flash, the report and what went over the wire of one run.
class FlasherSimFixture : public ::testing::Test {
protected:
    static std::shared_ptr<devsim::SimulatedRom> chip(const std::vector<std::uint8_t>& flash, const devsim::Faults& faults = {}) {
        auto rom = std::make_shared<devsim::SimulatedRom>(faults);
        rom->load_flash(flash);
        return rom;
    }

    // The updater's write run: the standard words, `options`, the command, then the images.
    Words write_words(const std::vector<SampleImage>& images, const Words& options = {}) const {
        return standard_words() + options + Words{"write-flash"} + image_words(images);
    }

    // Each image's offset and file, the file written into a Hangul folder with a space in it, as a
    // user's folder may be.
    Words image_words(const std::vector<SampleImage>& images) const {
        Words words;
        for (const SampleImage& image : images)
            words = words + Words{image.offset_text, write_sample_file(folder_, image.file_name, image.content)};
        return words;
    }

    // The longest stream the runs write an image in.
    std::size_t stream_piece_ = flasher::DEFAULT_STREAM_PIECE;

    // Starts `log_` afresh, so that it holds this run's requests only. One connect attempt rather
    // than the updater's five where a chip that does not answer should end the run at once.
    SimRun run(const std::shared_ptr<devsim::SimulatedRom>& rom, const Words& words,
               int connect_attempts = flasher::ConnectSettings{}.attempts) {
        log_ = {};
        flasher::SessionSettings settings = quick_reconnect(flasher::ConnectSettings{connect_attempts});
        settings.write.stream_piece = stream_piece_;
        flasher::NativeFlasher flasher(
            [this, rom] { return std::make_unique<RecordingTransport>(devsim::make_in_process_transport(rom), log_); }, settings);
        return run(flasher, words);
    }

    // For a test that puts a transport of its own between the flasher and the chip.
    static SimRun run(flasher::Flasher& flasher, const Words& words) {
        SimRun result;
        try {
            result.status = flasher.run(words, [&](std::string_view chunk) { result.report += chunk; });
            result.ok = result.status == 0;
        } catch (const flasher::Error& error) {
            result.error = error.kind();
            result.error_text = error.what();
        }
        return result;
    }

    QTemporaryDir dir_;
    QString folder_ = dir_.filePath(QString::fromUtf8("토르바넥스 업데이트/펌웨어"));
    RecordingTransport::Log log_;
};
