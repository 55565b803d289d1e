#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "flasher/chip/chip_facts.h"
#include "tests/support/flasher_sim_fixture.h"
#include "tests/support/pass_through_transport.h"
#include "tests/support/sample_firmware_set.h"
#include "tools/image_builder.h"

// What a technician's bench meets beyond a clean link: a noisy cable, a pulled one, a chip locked
// by its eFuses, images built for another chip, images damaged on their way. The real sample set
// (with real image headers) goes through our flasher into the in-process chip, as the updater's
// write run sends it.
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A header field changed as the chip maker's tool changes one, its SHA-256 computed again.
void put_u16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    sample_firmware::rehash(bytes);
}

class FieldFaults : public FlasherSimFixture {
public:
    // The whole set, as the updater's write run sends it.
    SimRun update(const std::shared_ptr<devsim::SimulatedRom>& rom, const Words& options = {}) {
        return run(rom, write_words(set_, options), 1);
    }

    Bytes updated() const { return flash_after(before_, set_); }

    SampleImage& image(const std::string& name) {
        for (SampleImage& image : set_)
            if (image.file_name == name)
                return image;
        throw std::logic_error("no sample image " + name);
    }

    void expect_every_image_verified_once(const SimRun& outcome) {
        for (const SampleImage& image : set_)
            EXPECT_EQ(outcome.count("Hash of data verified: " + image.file_name), 1u) << image.file_name;
    }

    // What the host put on the wire in the last run, SLIP and all.
    std::size_t host_bytes() const {
        std::size_t bytes = 0;
        for (const auto& request : log_.requests)
            bytes += flasher::slip::encode(request).size();
        return bytes;
    }

    std::vector<SampleImage> set_ = sample_firmware_set();
    Bytes before_ = patterned_flash(8 * 1024 * 1024);
};

// A refusal comes after the chip answered, or, where the files alone rule the write out, before the
// port is opened.
enum class Ends { written, refused, refused_unopened };

struct FaultCase {
    const char* name;
    std::function<void(devsim::Faults&)> chip;
    std::function<void(FieldFaults&)> files;
    Ends ends;
    const char* says;
};

// Each row: a chip or a set of files that a bench meets, and how the run must end. A refusal
// must come before the first erase, leaving the flash exactly as it was.
TEST_F(FieldFaults, NoiseIsOutlastedAndLockedChipsAndForeignImagesAreRefusedBeforeErasing) {
    const FaultCase cases[] = {
        {"one block in 100 damaged on the line", [](auto& f) { f.noise_every_data_frame = 100; }, {}, Ends::written,
         "arrived damaged at the chip"},
        {"one block in 7 damaged on the line", [](auto& f) { f.noise_every_data_frame = 7; }, {}, Ends::written,
         "arrived damaged at the chip"},
        {"the first block of every stream damaged", [](auto& f) { f.damage_block_seqs = {0}; }, {}, Ends::written,
         "Block 0 arrived damaged"},
        {"the last block of every stream damaged", [](auto& f) { f.damage_last_block = true; }, {}, Ends::written,
         "arrived damaged at the chip"},
        {"Secure Boot enabled", [](auto& f) { f.secure_boot = true; }, {}, Ends::refused, "Secure Boot is enabled on this chip"},
        {"flash encryption enabled", [](auto& f) { f.flash_crypt_cnt = 1; }, {}, Ends::refused,
         "flash encryption is enabled on this chip"},
        {"flash encryption turned off again (two bits set)", [](auto& f) { f.flash_crypt_cnt = 3; }, {}, Ends::written,
         "flash encryption off"},
        {"an app built for an ESP32-C3", {}, [](FieldFaults& t) { put_u16(t.image("stock-ota0.app").content, 12, 5); },
         Ends::refused, "stock-ota0.app was built for an ESP32-C3"},
        {"a bootloader that needs a newer chip revision", {},
         [](FieldFaults& t) { put_u16(t.image("bootloader.bin").content, 15, 3); }, Ends::refused,
         "needs chip revision v0.3 or later, and this chip is v0.1"},
        {"a chip newer than the app supports",
         [](auto& f) {
             f.revision_major = 1;
             f.revision_minor = 0;
         },
         {}, Ends::refused, "supports chip revisions up to v0.99, and this chip is v1.0"},
        {"an app cut short by 1000 bytes", {},
         [](FieldFaults& t) { t.image("stock-ota0.app").content.resize(t.image("stock-ota0.app").content.size() - 1000); },
         Ends::refused_unopened, "the image stock-ota0.app ends inside segment 4 of the 4 its header counts"},
        {"a bit flipped inside a segment", {}, [](FieldFaults& t) { t.image("ble_gps_bridge.bin").content[500000] ^= 0x10; },
         Ends::refused_unopened, "the image ble_gps_bridge.bin has the checksum"},
        {"a bit flipped in the appended SHA-256", {}, [](FieldFaults& t) { t.image("bootloader.bin").content.back() ^= 1; },
         Ends::refused_unopened, "the image bootloader.bin has a SHA-256 that does not match its contents"},
        {"a header that counts more segments than the file holds", {},
         [](FieldFaults& t) { t.image("stock-ota0.app").content[1] = 5; }, Ends::refused_unopened,
         "the image stock-ota0.app ends inside segment 5 of the 5 its header counts"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        set_ = sample_firmware_set();
        if (c.files)
            c.files(*this);
        devsim::Faults faults;
        if (c.chip)
            c.chip(faults);
        auto rom = chip(before_, faults);
        const SimRun outcome = update(rom);
        EXPECT_TRUE(outcome.says(c.says)) << outcome.report << outcome.error_text;
        if (c.ends == Ends::written) {
            EXPECT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
            expect_every_image_verified_once(outcome);
            EXPECT_EQ(outcome.count("arrived damaged at the chip"), rom->damaged_blocks());
            EXPECT_EQ(rom->flash(), updated());
        } else if (c.ends == Ends::refused) {
            EXPECT_FALSE(outcome.ok);
            EXPECT_TRUE(outcome.says("Failed while checking the chip on SIM0")) << outcome.report;
            EXPECT_TRUE(outcome.says("not a cable or port problem")) << outcome.report;
            EXPECT_EQ(rom->erased_bytes(), 0u);
            EXPECT_EQ(rom->flash(), before_);
        } else {
            EXPECT_EQ(outcome.error, flasher::ErrorKind::refused);
            EXPECT_TRUE(outcome.says("Failed while checking the images: the image ")) << outcome.report;
            EXPECT_TRUE(outcome.says(", so it is damaged or incomplete: download the firmware again.")) << outcome.report;
            EXPECT_TRUE(log_.requests.empty()) << "the port is not opened for files that cannot be written";
            EXPECT_EQ(rom->erased_bytes(), 0u);
            EXPECT_EQ(rom->flash(), before_);
        }
    }
}

// --force is the technician's way past a refusal: the write goes on, and the report says what it
// was told to ignore.
TEST_F(FieldFaults, ForceWritesPastSecureBootAndSaysSo) {
    devsim::Faults locked;
    locked.secure_boot = true;
    auto rom = chip(before_, locked);
    const SimRun outcome = update(rom, {"--force"});
    EXPECT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
    EXPECT_TRUE(outcome.says("--force: writing although Secure Boot is enabled")) << outcome.report;
    EXPECT_EQ(rom->flash(), updated());
}

TEST_F(FieldFaults, TheVersionOfEachAppIsNamedBeforeWriting) {
    auto rom = chip(before_);
    const SimRun outcome = update(rom);
    ASSERT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
    const std::size_t first_write = outcome.report.find("Writing ");
    const std::size_t app = outcome.report.find("stock-ota0.app holds the app \"torvanex_area\" version 2.3.1");
    const std::size_t bridge = outcome.report.find("ble_gps_bridge.bin holds the app \"ble_gps_bridge\" version 1.0.4");
    EXPECT_LT(app, first_write) << outcome.report;
    EXPECT_LT(bridge, first_write) << outcome.report;
    EXPECT_FALSE(outcome.says("bootloader.bin holds the app"));
}

struct LinkCase {
    const char* name;
    double share;  // of the host's bytes in a clean run, where the cable goes
    std::optional<std::chrono::milliseconds> back_after;
    std::optional<std::uint32_t> back_as;
    bool finishes;
    const char* says;
};

// The cable is pulled and plugged back: the run waits for the port, connects again and carries
// on, each image still verified exactly once; a port that stays away, or comes back with another
// device behind it, ends the run as a failure that wrote nothing outside the images.
TEST_F(FieldFaults, ALostPortIsWaitedForAndTheSameRunCarriesOn) {
    std::size_t clean_bytes = 0;
    {
        auto rom = chip(before_);
        ASSERT_TRUE(update(rom).ok);
        clean_bytes = host_bytes();
    }
    const LinkCase cases[] = {
        {"pulled early in the write, back at once", 0.05, 50ms, {}, true, "SIM0 is back; connecting again..."},
        {"pulled at 40 % of the write, back after 0.2 s", 0.4, 200ms, {}, true, "Carrying on with"},
        {"pulled at 90 % of the write, back after 0.2 s", 0.9, 200ms, {}, true, "Carrying on with"},
        {"pulled and never back", 0.4, {}, {}, false, "and the port did not come back within 0.3 s"},
        {"back with another chip behind it", 0.4, 50ms, flasher::chip::ESP32C3_CHIP_ID, false,
         "is not the one being updated (it is ESP32-C3)"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.drop_link_after = static_cast<std::size_t>(c.share * static_cast<double>(clean_bytes));
        faults.link_returns_after = c.back_after;
        faults.returns_as_chip_id = c.back_as;
        auto rom = chip(before_, faults);
        const SimRun outcome = update(rom);
        EXPECT_TRUE(outcome.says("Lost the connection on SIM0")) << outcome.report;
        EXPECT_TRUE(outcome.says(c.says)) << outcome.report << outcome.error_text;
        EXPECT_EQ(rom->link_drops(), 1u);
        if (c.finishes) {
            EXPECT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
            expect_every_image_verified_once(outcome);
            EXPECT_EQ(rom->flash(), updated());
        } else {
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.count("Failed while"), 1u) << outcome.report;
            // The same images laid over both leave only the bytes outside them to differ.
            const Bytes outside_before = flash_after(before_, set_), outside_after = flash_after(rom->flash(), set_);
            EXPECT_EQ(outside_after, outside_before) << "only the images' sectors changed";
        }
    }
}

// The same chip behind whatever name the test's finder hands out, as a CH340 is after being
// plugged into another USB socket.
class RenamedPort : public PassThroughTransport {
public:
    using PassThroughTransport::PassThroughTransport;
    void open(const std::string&, int baud) override { PassThroughTransport::open("SIM0", baud); }
};

TEST_F(FieldFaults, ADeviceThatComesBackUnderAnotherNameIsFollowedThere) {
    devsim::Faults faults;
    faults.drop_link_after = 200000;
    faults.link_returns_after = 50ms;
    auto rom = chip(before_, faults);
    std::vector<std::string> asked_for;
    flasher::SessionSettings settings = quick_reconnect(flasher::ConnectSettings{1});
    settings.reconnect.find_port = [&](const std::string& lost) -> std::optional<std::string> {
        asked_for.push_back(lost);
        return std::string("SIM7");
    };
    const Words words = Words{"--port", "SIM0", "--baud", "460800", "write-flash"} + image_words(set_);
    flasher::NativeFlasher flasher([rom] { return std::make_unique<RenamedPort>(devsim::make_in_process_transport(rom)); },
                                   settings);
    std::string report;
    EXPECT_EQ(flasher.run(words, [&](std::string_view chunk) { report += chunk; }), 0) << report;
    EXPECT_NE(report.find("SIM0 did not come back, but the device's adapter is on SIM7; connecting there..."), std::string::npos)
        << report;
    EXPECT_EQ(occurrences(report, "Hash of data verified"), set_.size()) << report;
    EXPECT_FALSE(asked_for.empty());
    EXPECT_EQ(asked_for.front(), "SIM0") << "the finder is told the port the run started on";
    EXPECT_EQ(rom->flash(), updated());
}

// A block whose answer went missing is sent again in its stream: the ROM takes it if the first copy
// never arrived, and refuses it as out of order if it counted it, in which case the piece of flash
// it belongs to is read back once programmed. Either way the stream goes on without erasing again,
// on the ROM that holds its output in a buffer and on one that programs each block at once.
TEST_F(FieldFaults, ABlockWhoseAnswerWentMissingIsSentAgainInItsStreamAndNothingIsErasedTwice) {
    struct Case {
        const char* name;
        std::function<void(devsim::Faults&)> fault;
        const char* says;
    };
    const Case cases[] = {
        {"the answer lost", [](auto& f) { f.lose_reply_to_data_frame = 40; },
         "it had counted the first copy, and only its answer was lost"},
        {"the answer lost, a chip that programs each block",
         [](auto& f) {
             f.lose_reply_to_data_frame = 40;
             f.programs_each_block = true;
         },
         "it had counted the first copy, and only its answer was lost"},
        {"the block lost on its way", [](auto& f) { f.lose_data_request_every = 40; }, "the first copy never reached it"},
    };
    auto clean = chip(before_);
    ASSERT_TRUE(update(clean).ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        c.fault(faults);
        auto rom = chip(before_, faults);
        const SimRun outcome = update(rom);
        EXPECT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
        EXPECT_TRUE(outcome.says("Sending block ")) << outcome.report;
        EXPECT_TRUE(outcome.says(c.says)) << outcome.report;
        EXPECT_FALSE(outcome.says("new stream")) << outcome.report;
        EXPECT_EQ(rom->erased_bytes(), clean->erased_bytes()) << "nothing erased twice";
        expect_every_image_verified_once(outcome);
        EXPECT_EQ(rom->flash(), updated());
    }
}

// One bit that the flash did not keep: the image gets one more pass and is then verified.
TEST_F(FieldFaults, AnImageThatDoesNotReadBackIsWrittenOnceMore) {
    devsim::Faults faults;
    faults.flip_bit_on_write = true;
    auto rom = chip(before_, faults);
    const SimRun outcome = update(rom);
    EXPECT_TRUE(outcome.ok) << outcome.report << outcome.error_text;
    EXPECT_EQ(outcome.count("did not read back as written"), 1u) << outcome.report;
    expect_every_image_verified_once(outcome);
    EXPECT_EQ(rom->flash(), updated());
}

}  // namespace
