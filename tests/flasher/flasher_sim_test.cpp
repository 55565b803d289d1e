/*
 * Runs the flasher's command line against a simulated chip and judges each run by four things: its
 * report and error text, the requests recorded on the link, the chip's state and the bytes left in
 * its flash. A test calls start() to build a chip with the wanted faults, then run() to carry out
 * one command on it; running again without start() continues with the same chip and flash.
 * Expected flash contents come from flash_after(), applied to the bytes the chip started with.
 * Refusal tests also check that no write or hash request was recorded, because unchanged flash
 * alone would not show that one had been sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"
#include "flasher/commands/commands.h"
#include "tests/support/flasher_sim_fixture.h"

using flasher::rom::Op;

namespace {

class FlasherOnSimulator : public FlasherSimFixture {
protected:
    // Replaces the chip, so a table row inherits neither the flash nor the faults of the row
    // before it.
    void start(devsim::Faults faults = {}) { rom_ = chip(before_, faults); }

    // Covers plain and compressed writes as well as the MD5 request that reads flash back.
    // Op::spi_set_params is not counted, so a run may set the flash parameters and still pass as
    // having sent none.
    bool flash_commands_sent() const {
        return log_.count(Op::flash_defl_begin) + log_.count(Op::flash_defl_data) + log_.count(Op::flash_begin) +
                   log_.count(Op::flash_data) + log_.count(Op::spi_flash_md5) >
               0;
    }

    // Patterned rather than all 0xFF, so that a stray erase shows up as a difference when whole
    // flashes are compared.
    std::vector<std::uint8_t> before_ = patterned_flash(devsim::DEFAULT_FLASH_SIZE);
    std::shared_ptr<devsim::SimulatedRom> rom_;
};

TEST_F(FlasherOnSimulator, ChipIdNamesTheChipThatAnsweredAndEndsWellEitherWay) {
    struct Case {
        std::uint32_t chip_id;
        std::vector<std::string> says;
        // Whether "ESP32-C6" may appear anywhere in the report. For the C3 it must be absent even
        // from the line about --chip.
        bool names_c6;
    };
    const Case cases[] = {
        {flasher::chip::ESP32C6_CHIP_ID, {"Chip is ESP32-C6 (revision v", "MAC: ", "Hard resetting"}, true},
        {flasher::chip::ESP32C3_CHIP_ID, {"Chip is ESP32-C3", "not the chip asked for with --chip", "Hard resetting"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip_id);
        devsim::Faults faults;
        faults.chip_id = c.chip_id;
        start(faults);
        const SimRun result = run(rom_, standard_words() + Words{"chip-id"});
        EXPECT_EQ(result.status, 0) << result.report << result.error_text;
        for (const std::string& phrase : c.says)
            EXPECT_TRUE(result.says(phrase)) << phrase << "\n" << result.report;
        // An equality, so it checks both directions: the name must be present for the C6 and
        // absent for the C3.
        EXPECT_EQ(result.says("ESP32-C6"), c.names_c6) << result.report;
        EXPECT_FALSE(flash_commands_sent());
        EXPECT_EQ(rom_->flash(), before_);
    }
}

TEST_F(FlasherOnSimulator, WritesFiveImagesVerifiesEachAndTouchesNoOtherSector) {
    start();
    const std::vector<SampleImage> images = sample_images();
    const SimRun written = run(rom_, write_words(images));
    ASSERT_EQ(written.status, 0) << written.report << written.error_text;
    EXPECT_EQ(written.count("Hash of data verified"), 5u) << written.report;
    EXPECT_EQ(rom_->flash(), flash_after(before_, images));

    // One verification line per image, in the order the images were given.
    std::size_t at = 0;
    // Each search resumes at the previous match, which is what checks the order. A missing line
    // leaves `at` at npos, and then the images after it fail too.
    for (const SampleImage& image : images) {
        at = written.report.find(std::string("Hash of data verified: ") + image.file_name, at);
        EXPECT_NE(at, std::string::npos) << image.file_name;
    }
    // About one progress line per tenth of each image, each a whole line, each naming an address
    // inside an image: a user reading the log must never see the records' area being written.
    const std::regex progress(R"(Writing at 0x([0-9A-F]{8})\.\.\. \(\d+ %\)\n)");
    long lines = 0;
    for (auto it = std::sregex_iterator(written.report.begin(), written.report.end(), progress); it != std::sregex_iterator(); ++it, ++lines) {
        const auto address = std::stoul((*it)[1].str(), nullptr, 16);
        // The range ends at the image's last content byte, not at its sector end, so an address in
        // the padding behind an image fails as well.
        EXPECT_TRUE(std::any_of(images.begin(), images.end(), [&](const SampleImage& image) {
            return address >= image.offset && address < image.offset + image.content.size();
        })) << it->str();
    }
    // Between 2 and 11 lines for each of five images, so 10 to 55 in all. Eleven is one line at
    // each tenth from 0 % to 100 %.
    EXPECT_GE(lines, 5 * 2);
    EXPECT_LE(lines, 5 * 11);
    EXPECT_EQ(written.report.back(), '\n');

    // Must be an ASSERT, since the size check below dereferences this pointer.
    ASSERT_NE(log_.first(Op::spi_set_params), nullptr);
    EXPECT_EQ(log_.count(Op::spi_set_params), 1u);
    // The word at byte 12 of the request is the flash size told to the loader; it has to match the
    // simulated chip's.
    EXPECT_EQ(flasher::le::u32_at(*log_.first(Op::spi_set_params), 12), devsim::DEFAULT_FLASH_SIZE);
    EXPECT_EQ(log_.bauds, std::vector<int>{460800});
    EXPECT_EQ(log_.count(Op::flash_end) + log_.count(Op::flash_defl_end), 0u) << "these would leave the loader";
    EXPECT_FALSE(rom_->in_download_mode()) << "hard reset by default";

    // The same chip has just been hard reset out of its loader, so this run has to bring it back
    // there by itself, and must leave the written images as they are.
    const SimRun reset = run(rom_, standard_words() + Words{"--after", "hard-reset", "chip-id"});
    EXPECT_EQ(reset.status, 0) << reset.report << reset.error_text;
    EXPECT_EQ(rom_->flash(), flash_after(before_, images));
}

TEST_F(FlasherOnSimulator, AfterNoResetLeavesTheChipInItsLoaderForTheNextRun) {
    start();
    EXPECT_EQ(run(rom_, {"--port", "SIM0", "--after", "no-reset", "chip-id"}).status, 0);
    EXPECT_TRUE(rom_->in_download_mode());
    // With --before no-reset this run can only connect because the first one left the chip in its
    // loader. Calling start() in between would take that state away.
    const SimRun again = run(rom_, {"--port", "SIM0", "--before", "no-reset", "--after", "no-reset", "chip-id"});
    EXPECT_EQ(again.status, 0) << again.report << again.error_text;
    EXPECT_TRUE(again.says("Leaving the chip in its serial loader"));
}

TEST_F(FlasherOnSimulator, WritesThroughASlowBusyLinkThatSpeaksFirst) {
    devsim::Faults faults;
    faults.limit_to_baud = true;
    faults.noise_before_sync = true;
    faults.reply_latency = std::chrono::milliseconds(2);
    faults.erase_time_per_block = std::chrono::milliseconds(20);
    start(faults);
    std::vector<SampleImage> images = sample_images(6 * 1024);
    images.resize(1);
    const SimRun result = run(rom_, write_words(images));
    EXPECT_EQ(result.status, 0) << result.report << result.error_text;
    EXPECT_EQ(result.count("Hash of data verified"), 1u);
    EXPECT_EQ(rom_->flash(), flash_after(before_, images));
}

// The image a failure line names, and the images given after it, must not be reported verified;
// nothing after the failing image may even be started.
void expect_nothing_claimed_after_failure(const SimRun& result, const std::vector<SampleImage>& images) {
    const std::size_t failed_at = result.report.find("Failed while");
    ASSERT_NE(failed_at, std::string::npos) << result.report;
    // Only the text ahead of the failure counts as evidence that an image was started; the failure
    // text itself may name files.
    const std::string before_failure = result.report.substr(0, failed_at);
    bool reached_failure = false;
    for (const SampleImage& image : images) {
        const std::string name = image.file_name;
        // An image counts as failed if its file name occurs anywhere from the failure line to the
        // end of the report.
        const bool failed_here = result.report.find(name, failed_at) != std::string::npos;
        if (failed_here || reached_failure) {
            EXPECT_EQ(result.report.find("Hash of data verified: " + name), std::string::npos) << name;
        }
        if (reached_failure) {
            EXPECT_EQ(before_failure.find("Writing " + name), std::string::npos) << name;
        }
        // Updated after the checks, so the failing image may have its own "Writing" line while
        // later ones may not. If the third of five fails, images three to five must not be
        // verified, and four and five must not be started.
        reached_failure = reached_failure || failed_here;
    }
}

TEST_F(FlasherOnSimulator, EachFaultEndsInAnErrorThatSaysWhatFailed) {
    struct Case {
        const char* name;
        devsim::Faults faults;
        Words words;  // empty: the five-image write
        std::string says;
    };
    devsim::Faults silent, dropped, worn;
    silent.silent = true;
    dropped.drop_link_after = 60000;
    worn.flip_bit_on_every_write = true;
    const Case cases[] = {
        {"silent chip", silent, standard_words() + Words{"chip-id"}, "Failed while connecting to the chip on SIM0: no answer"},
        {"no such port", {}, {"--port", "SIM7", "chip-id"}, "Failed while opening the port on SIM7"},
        {"link drops while writing", dropped, {}, "Failed while writing"},
        {"flash never keeps what is written", worn, {}, "Failed while verifying"},
    };
    const std::vector<SampleImage> images = sample_images();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.faults);
        const SimRun result = run(rom_, c.words.empty() ? write_words(images) : c.words, 1);
        EXPECT_NE(result.error, std::nullopt);
        // An empty error would also differ from `usage`, so the check above is needed too.
        // Together they show that the words were accepted and the run failed later.
        EXPECT_NE(result.error, flasher::ErrorKind::usage);
        EXPECT_TRUE(result.says(c.says)) << result.report;
        // Images finished before the fault may rightly be reported verified, so the count is
        // bounded and not fixed at zero.
        EXPECT_LT(result.count("Hash of data verified"), 5u);
        EXPECT_EQ(result.count("Failed while"), 1u);
        EXPECT_EQ(result.report.back(), '\n');
        EXPECT_NE(result.error_text.find(c.says), std::string::npos) << result.error_text;
        if (c.words.empty())
            expect_nothing_claimed_after_failure(result, images);
    }
}

TEST_F(FlasherOnSimulator, UnsafeWritesAreRefusedBeforeAnyFlashCommand) {
    std::vector<SampleImage> images = sample_images(64 * 1024);
    // Exactly one sector long, so the row using it can be refused for its offset alone: 0x8800
    // lies halfway into a sector.
    const std::vector<std::uint8_t> sector(0x1000, 0x42);
    struct Case {
        const char* name;
        std::vector<SampleImage> images;
        std::uint32_t chip_id;
        // The first three rows can be judged from the files and offsets alone, so the port must
        // stay closed. The last two depend on what the chip answers.
        bool opens_port;
        std::string says;
    };
    // The tail image ends at 0x7FF000 + 0x1001 = 0x800001, a single byte past 8 MiB. One byte less
    // and it would fit exactly.
    const Case cases[] = {
        {"overlapping", {images[0], {"0x5000", 0x5000, "overlap.bin", std::vector<std::uint8_t>(0x3001, 1)}}, 13, false, "overlap"},
        {"unaligned", {images[0], {"0x8800", 0x8800, "odd.bin", sector}}, 13, false, "sector boundary"},
        {"empty", {images[0], {"0x8000", 0x8000, "empty.bin", {}}}, 13, false, "empty.bin is empty"},
        {"too large for the flash", {images[0], {"0x7FF000", 0x7FF000, "tail.bin", std::vector<std::uint8_t>(0x1001, 1)}}, 13, true,
         "does not fit"},
        {"another chip", images, flasher::chip::ESP32C3_CHIP_ID, true, "not the one asked for with --chip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.chip_id = c.chip_id;
        start(faults);
        const SimRun result = run(rom_, write_words(c.images));
        EXPECT_NE(result.error, std::nullopt);
        EXPECT_TRUE(result.says(c.says)) << result.report;
        EXPECT_EQ(log_.opened, c.opens_port);
        EXPECT_FALSE(flash_commands_sent());
        EXPECT_EQ(rom_->flash(), before_);
        EXPECT_FALSE(result.says("Hash of data verified"));
        EXPECT_EQ(result.error_text.find("ESP32-C6"), std::string::npos);
    }

    start();
    Words missing = write_words(images);
    // The last word is the path of the last image, so the others still exist and only this one can
    // be complained about. Its non-ASCII name must reach the message intact.
    missing.back() = dir_.filePath("없는 파일.bin").toStdString();
    const SimRun result = run(rom_, missing);
    EXPECT_TRUE(result.says("없는 파일.bin does not exist")) << result.report;
    EXPECT_FALSE(log_.opened);
}

// Passes every request on after `damage` has had its way with it, as a noisy cable might.
class DamagingTransport : public RecordingTransport {
public:
    using Damage = std::function<void(std::vector<std::uint8_t>& request)>;

    DamagingTransport(std::unique_ptr<flasher::Transport> inner, Damage damage)
        : RecordingTransport(std::move(inner), log_), damage_(std::move(damage)) {}

    // Works on whole decoded requests and encodes them again, so the damage changes a field's
    // value and never the framing. The chip receives a well-formed request that asks for the wrong
    // thing.
    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override {
        std::vector<std::vector<std::uint8_t>> requests;
        decoder_.feed(bytes, requests);
        for (auto& request : requests) {
            damage_(request);
            RecordingTransport::write(flasher::slip::encode(request), deadline);
        }
    }

private:
    // The requests are recorded here after damage, not in the fixture's log_, so a test using this
    // transport cannot look for them there.
    Log log_;
    Damage damage_;
    flasher::slip::Decoder decoder_;
};

// The request that sets how much the chip erases has no checksum. One flipped bit in its size
// erases the settings after the partition table while the table itself still verifies: the run
// must fail and say where, not report the image verified.
TEST_F(FlasherOnSimulator, AnEraseReachingPastItsImageFailsTheRun) {
    start();
    // Lives outside the transport, so the damage happens once per test even if the flasher opens a
    // second connection.
    bool damaged = false;
    flasher::NativeFlasher flasher([&] {
        return std::make_unique<DamagingTransport>(devsim::make_in_process_transport(rom_), [&](std::vector<std::uint8_t>& request) {
            constexpr std::size_t SIZE_AT = flasher::rom::HEADER_SIZE, OFFSET_AT = flasher::rom::HEADER_SIZE + 12;
            // Matches on the flash offset, so only the partition table's write at 0x8000 is hit.
            if (!damaged && request[1] == std::uint8_t(Op::flash_defl_begin) && flasher::le::u32_at(request, OFFSET_AT) == 0x8000) {
                // The size is little-endian, so bit 0 of its third byte is worth 0x10000. An erase
                // of 0x1000 bytes becomes 0x11000 and runs from 0x8000 up to 0x19000.
                request[SIZE_AT + 2] ^= 0x01;  // 64 KiB more
                damaged = true;
            }
        });
    });
    const SimRun result = run(flasher, write_words(sample_images()));
    // Without this, a run that failed for another reason could pass although no request had been
    // altered.
    ASSERT_TRUE(damaged);
    EXPECT_NE(result.status, 0);
    // The first address behind the table's single sector, 0x8000 + 0x1000, is where the unwanted
    // erase begins to show.
    EXPECT_NE(result.error_text.find("0x00009000"), std::string::npos) << result.error_text;
    // Each image still verifies, so the report has to say that as well as fail the run: the loss
    // lies between the images.
    EXPECT_TRUE(result.says("every image is in place and was read back")) << result.report;
}

}  // namespace
