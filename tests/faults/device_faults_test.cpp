/*
 * Runs whole updates in one process against a simulated chip and checks the verdict, the log and
 * the flash bytes left behind. Each table entry sets a device fault, changes the firmware folder
 * or acts just before the write run; the parameterised test then compares the flash with its
 * earlier content and updates a fault-free device that starts from what was left. Faults inside
 * the write are placed by byte count, measured on a clean update the first time one is needed. A
 * separate test wraps the transport to refuse the port when it is reopened after a lost link.
 */
#include "devsim/simulated_rom.h"
#include "flasher/chip/chip_facts.h"
#include "flasher/session/native_flasher.h"
#include "flasher/transport/port_error.h"
#include "tests/faults/fault_harness.h"
#include "tests/support/quick_reconnect.h"
#include "tools/image_builder.h"

// The update job, our flasher and the simulated ESP32-C6 in one process: each case makes one
// thing go wrong, then the user replugs the cable and presses the button again.
namespace faults {
namespace {

using SentCounter = std::shared_ptr<std::atomic<std::size_t>>;

// The flasher calls the factory whenever it needs a transport. Each one made is a new object, but
// all share the same rom and the same counter, so flash content and byte totals carry on across
// runs and reconnects. The lambda holds shared pointers, which keeps both alive as long as the
// flasher. An empty before_run means nothing is observed.
std::shared_ptr<flasher::Flasher> flasher_on(std::shared_ptr<devsim::SimulatedRom> rom, SentCounter sent,
                                             ObservedFlasher::BeforeRun before_run = {}) {
    auto native = std::make_unique<flasher::NativeFlasher>(
        [rom, sent] { return std::make_unique<CountingTransport>(devsim::make_in_process_transport(rom, "SIM0"), sent); },
        quick_reconnect());
    return std::make_shared<ObservedFlasher>(std::move(native), std::move(before_run));
}

// The faults are fixed when the rom is built and the flash is loaded before any transport exists,
// so the first run already meets both.
std::shared_ptr<devsim::SimulatedRom> device(const devsim::Faults& faults, const Bytes& flash) {
    auto rom = std::make_shared<devsim::SimulatedRom>(faults);
    rom->load_flash(flash);
    return rom;
}

// How many bytes the host sends in each run of a clean update: the device counts every byte from
// its power-up, so a fault in the write run is placed after the whole chip identification run.
struct WireSizes {
    std::size_t chip_id_run = 0;
    std::size_t write_run = 0;

    // A position counted from power-up, which is how the device counts. With 1,000 bytes for
    // identification and 400,000 for the write, a share of 0.5 gives 1,000 + 200,000 = 201,000.
    // Without the first term the fault would strike too early.
    std::size_t into_write(double share) const { return chip_id_run + std::size_t(share * double(write_run)); }
};

// The callback notes the byte total just before each of the three runs. With starts at 0, 1,000
// and 401,000, identification took 1,000 bytes and the write 400,000. The sizes stay zero if the
// clean update fails or has another number of runs, and host_bytes_into_write reports that. The
// static makes later calls reuse the first result.
const WireSizes& wire_sizes() {
    static const WireSizes sizes = [] {
        AppFolder app("measure");
        app.put_sample_set();
        auto sent = std::make_shared<std::atomic<std::size_t>>(0);
        auto run_starts = std::make_shared<std::vector<std::size_t>>();
        const JobOutcome clean = run_job(
            flasher_on(device({}, patterned_8mib()), sent, [sent, run_starts](const auto&) { run_starts->push_back(*sent); }),
            "SIM0", app.path());
        WireSizes measured;
        if (ended_with(clean, kJobDone) && run_starts->size() == 3) {
            measured.chip_id_run = run_starts->at(1);
            measured.write_run = run_starts->at(2) - run_starts->at(1);
        }
        return measured;
    }();
    return sizes;
}

// What the flash must look like before the replug: byte for byte as it was, changed but only in
// sectors that belong to images, or equal to a finished update.
enum class FlashAfterFault { untouched, images_only_changed, updated };

struct DeviceCase {
    const char* name = "";
    ProgressMessage last{};
    const char* log_says = "";  // the flasher's own words for what happened
    FlashAfterFault flash = FlashAfterFault::untouched;
    // Called from the test body and not while the table is built, so a case that needs measured
    // sizes pays for the clean update only when it runs.
    std::function<void(devsim::Faults&)> misbehave{};
    std::function<void(const AppFolder&)> files{};                // the firmware folder as the window checks it
    // Runs between identification and the write, so it can change the folder after missing_files
    // has already passed.
    std::function<void(const QString& app_path)> before_write{};  // once the window's check has passed
    const char* app_folder = "TORVANEX Updater";

    friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceFault : public testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceFault, EndsRightKeepsWhatLiesOutsideTheImagesAndTheNextUpdateWorks) {
    const DeviceCase& c = GetParam();
    devsim::Faults faults;
    // Most cases leave some of these functions unset, and calling an empty std::function throws,
    // so each is tested first.
    if (c.misbehave)
        c.misbehave(faults);
    AppFolder app(QString::fromUtf8(c.app_folder));
    app.put_sample_set();
    if (c.files)
        c.files(app);
    ASSERT_TRUE(missing_files(app.path()).isEmpty()) << "the window would have refused to start";

    const Bytes& before = patterned_8mib();
    auto faulty = device(faults, before);
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    // The observer sees the arguments of every run but acts on the write run alone. It copies the
    // path and the function, so it does not depend on the lifetime of the test's locals.
    const JobOutcome outcome = run_job(flasher_on(faulty, sent,
                                                  [path = app.path(), before_write = c.before_write](const auto& args) {
                                                      if (before_write && is_write_run(args))
                                                          before_write(path);
                                                  }),
                                       "SIM0", app.path());
    ASSERT_TRUE(ended_with(outcome, c.last));
    EXPECT_TRUE(outcome.logged(c.log_says)) << c.log_says << "\n" << outcome.log_text();

    const Bytes after_fault = faulty->flash();
    // Judged on a copy taken before the second update. The middle case checks two things: that the
    // flash did change, since a fault placed too early would otherwise pass unnoticed, and that
    // the change stayed inside the image sectors.
    switch (c.flash) {
    case FlashAfterFault::untouched:
        EXPECT_TRUE(after_fault == before) << "refused before any flash command";
        break;
    case FlashAfterFault::images_only_changed:
        EXPECT_FALSE(after_fault == before) << "the fault should strike after the write began";
        EXPECT_TRUE(only_image_sectors_differ(before, after_fault));
        break;
    case FlashAfterFault::updated:
        EXPECT_TRUE(after_fault == updated_flash(before));
        break;
    }

    // Replugging powers the device up again: the same flash, and the fault gone.
    app.put_sample_set();
    // A new device with default faults, started from the flash the failed run left and not from
    // the clean pattern. That makes the second update deal with half-written images.
    auto replugged = device({}, after_fault);
    EXPECT_TRUE(ended_with(run_job(flasher_on(replugged, sent), "SIM0", app.path()), kJobDone));
    // Compared with an update of the original flash. Whatever the fault left in an image area must
    // be overwritten, and every byte outside must still match the content from before the first
    // run.
    EXPECT_TRUE(replugged->flash() == updated_flash(before)) << "every image in place, nothing else changed";
}

// Filler of an exact size for the cases where only the length matters. The first term alone would
// repeat every 256 bytes; adding i >> 9 shifts the pattern by one every 512, so byte 0 is 0 and
// byte 512 is 1.
Bytes firmware_bytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(i * 131 + (i >> 9));
    return bytes;
}

// Measured once per process, and only by the cases that place their fault inside the write.
std::size_t host_bytes_into_write(double share) {
    // EXPECT_GT cannot stop the caller from here. After a failed measurement the test is marked
    // failed and goes on with a position of 0.
    const WireSizes& sizes = wire_sizes();
    EXPECT_GT(sizes.write_run, 0u) << "a clean update to measure the write against failed";
    return sizes.into_write(share);
}

// A link dropped for good fails the write, while one that returns lets the same run finish. A bit
// flipped once is repaired within the run; one flipped on every write ends in an MD5 failure. Two
// sizes go one byte too far: a bootloader of 0x8001 bytes from 0x0 reaches the partition table at
// 0x8000, and 0x1F0001 bytes of OTA data from 0x610000 pass the 8 MiB end at 0x800000. These
// refusals must come before any flash command, hence untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFault,
    testing::Values(
        DeviceCase{.name = "SilentDevice",
                   .last = kJobNoDevice,
                   .log_says = "no answer from the chip",
                   .flash = FlashAfterFault::untouched,
                   .misbehave = [](devsim::Faults& f) { f.silent = true; }},
        DeviceCase{.name = "BootTextAndGarbageBeforeSync",
                   .last = kJobDone,
                   .log_says = "Hash of data verified",
                   .flash = FlashAfterFault::updated,
                   .misbehave = [](devsim::Faults& f) { f.noise_before_sync = true; }},
        DeviceCase{.name = "DifferentChip",
                   .last = kJobWrongChip,
                   .log_says = "Chip is ESP32-C3",
                   .flash = FlashAfterFault::untouched,
                   .misbehave = [](devsim::Faults& f) { f.chip_id = flasher::chip::ESP32C3_CHIP_ID; }},
        DeviceCase{.name = "LinkDroppedAtTenPercentOfTheWrite",
                   .last = kJobWriteFailed,
                   .log_says = "stopped working",
                   .flash = FlashAfterFault::images_only_changed,
                   .misbehave = [](devsim::Faults& f) { f.drop_link_after = host_bytes_into_write(0.1); }},
        DeviceCase{.name = "LinkDroppedAtHalfOfTheWrite",
                   .last = kJobWriteFailed,
                   .log_says = "stopped working",
                   .flash = FlashAfterFault::images_only_changed,
                   .misbehave = [](devsim::Faults& f) { f.drop_link_after = host_bytes_into_write(0.5); }},
        DeviceCase{.name = "LinkDroppedAtNinetyPercentOfTheWrite",
                   .last = kJobWriteFailed,
                   .log_says = "stopped working",
                   .flash = FlashAfterFault::images_only_changed,
                   .misbehave = [](devsim::Faults& f) { f.drop_link_after = host_bytes_into_write(0.9); }},
        DeviceCase{.name = "NoisyLineDamagesOneBlockIn100",
                   .last = kJobDone,
                   .log_says = "arrived damaged at the chip",
                   .flash = FlashAfterFault::updated,
                   .misbehave = [](devsim::Faults& f) { f.noise_every_data_frame = 100; }},
        DeviceCase{.name = "CablePulledAtHalfOfTheWriteAndPluggedBack",
                   .last = kJobDone,
                   .log_says = "Carrying on with",
                   .flash = FlashAfterFault::updated,
                   .misbehave =
                       [](devsim::Faults& f) {
                           // The same position as LinkDroppedAtHalfOfTheWrite. The return time on
                           // the next line is the only difference, and it turns a failed write
                           // into a finished one.
                           f.drop_link_after = host_bytes_into_write(0.5);
                           f.link_returns_after = std::chrono::milliseconds(100);
                       }},
        DeviceCase{.name = "FlashBitFlippedOnce",
                   .last = kJobDone,
                   .log_says = "did not read back as written",
                   .flash = FlashAfterFault::updated,
                   .misbehave = [](devsim::Faults& f) { f.flip_bit_on_write = true; }},
        DeviceCase{.name = "FlashNeverKeepsWhatIsWritten",
                   .last = kJobWriteFailed,
                   .log_says = "MD5",
                   .flash = FlashAfterFault::images_only_changed,
                   .misbehave = [](devsim::Faults& f) { f.flip_bit_on_every_write = true; }},
        DeviceCase{.name = "SecureBootLocksTheChip",
                   .last = kJobSecureBoot,
                   .log_says = "Secure Boot is enabled",
                   .flash = FlashAfterFault::untouched,
                   .misbehave = [](devsim::Faults& f) { f.secure_boot = true; }},
        DeviceCase{.name = "FlashEncryptionLocksTheChip",
                   .last = kJobEncrypted,
                   .log_says = "flash encryption is enabled",
                   .flash = FlashAfterFault::untouched,
                   .misbehave = [](devsim::Faults& f) { f.flash_crypt_cnt = 1; }},
        DeviceCase{.name = "AppBuiltForAnotherChip",
                   .last = kJobForeignImage,
                   .log_says = "stock-ota0.app was built for an ESP32-C3",
                   .flash = FlashAfterFault::untouched,
                   .files =
                       [](const AppFolder& app) {
                           Bytes stock = sample_firmware_set()[3].content;
                           // Byte 12 of an ESP image header is the low byte of the chip ID. The
                           // rehash has to come after this change, so that the image is refused as
                           // foreign and not as damaged. The edit is made on a copy, so the shared
                           // sample set stays intact for other cases.
                           stock[12] = std::uint8_t(flasher::chip::ESP32C3_CHIP_ID);
                           sample_firmware::rehash(stock);
                           app.replace("stock", stock);
                       }},
        DeviceCase{.name = "AppDownloadCutShort",
                   .last = kJobDamagedImage,
                   .log_says = "stock-ota0.app ends inside segment 4 of the 4 its header counts",
                   .flash = FlashAfterFault::untouched,
                   .files =
                       [](const AppFolder& app) {
                           // Dropping the last 1,000 bytes leaves the header and the first three
                           // segments whole and cuts into the fourth, which is the segment the
                           // expected log line names.
                           const Bytes& stock = sample_firmware_set()[3].content;
                           app.replace("stock", Bytes(stock.begin(), stock.end() - 1000));
                       }},
        DeviceCase{.name = "ImageRemovedAfterTheCheck",
                   .last = kJobWriteFailed,
                   .log_says = "stock-ota0.app does not exist",
                   .flash = FlashAfterFault::untouched,
                   .before_write = [](const QString& app_path) { QFile::remove(fw("stock", app_path)); }},
        DeviceCase{.name = "BootloaderOverlapsThePartitionTable",
                   .last = kJobWriteFailed,
                   .log_says = "overlap",
                   .flash = FlashAfterFault::untouched,
                   .files = [](const AppFolder& app) { app.replace("boot", firmware_bytes(0x8001)); }},
        DeviceCase{.name = "OtaDataDoesNotFitTheFlash",
                   .last = kJobWriteFailed,
                   .log_says = "does not fit",
                   .flash = FlashAfterFault::untouched,
                   .files = [](const AppFolder& app) { app.replace("otadata", firmware_bytes(0x1F0001)); }},
        DeviceCase{.name = "EmptyImage",
                   .last = kJobWriteFailed,
                   .log_says = "stock-ota0.app is empty",
                   .flash = FlashAfterFault::untouched,
                   .files = [](const AppFolder& app) { app.replace("stock", {}); }},
        DeviceCase{.name = "ChipGoesMuteWhileItsPortStays",
                   .last = kJobWriteFailed,
                   .log_says = "기기가 응답을 멈췄습니다. 포트는 그대로 있으니 케이블이 빠진 것은 아닙니다.",
                   .flash = FlashAfterFault::images_only_changed,
                   .misbehave = [](devsim::Faults& f) { f.mute_after_requests = 150; }},
        DeviceCase{.name = "HangulAndSpacesInTheApplicationPath",
                   .last = kJobDone,
                   .log_says = "Hash of data verified",
                   .flash = FlashAfterFault::updated,
                   .app_folder = "토르바넥스 업데이터 (v2) 새 폴더"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device's port, refused from the `held_from`th open on as another program's (a serial monitor
// that grabbed it as it came back).
class HeldFromOpen : public PassThroughTransport {
public:
    // The count is passed in from outside because a reconnect gets a new transport from the
    // factory. A counter inside the object would start again at zero each time and never reach
    // held_from.
    HeldFromOpen(std::unique_ptr<flasher::Transport> inner, std::shared_ptr<std::atomic<int>> opens, int held_from)
        : PassThroughTransport(std::move(inner)), opens_(std::move(opens)), held_from_(held_from) {}

    void open(const std::string& name, int baud) override {
        // The count goes up before the comparison, so held_from is counted from one: with 3, opens
        // 1 and 2 pass through, and the third and later ones throw. A refused open never reaches
        // the inner transport, so the device sees nothing of it.
        if (++*opens_ >= held_from_)
            throw flasher::Error(flasher::ErrorKind::connection, flasher::port_error_text(flasher::PortCause::in_use));
        PassThroughTransport::open(name, baud);
    }

private:
    std::shared_ptr<std::atomic<int>> opens_;
    int held_from_;
};

// The cable pulled in the middle of the write and plugged back, but another program has the port
// by the time the run opens it again: the wait ends on that, and the technician is told to close
// the other program, not to look for the cable.
TEST(LostPortWait, APortBackButHeldByAnotherProgramEndsAsInUse) {
    AppFolder app(QStringLiteral("TORVANEX Updater"));
    app.put_sample_set();
    devsim::Faults faults;
    // The link drops at half of the write and is back after 50 ms, so the device itself is
    // reachable again. What ends the wait is the refused third open.
    faults.drop_link_after = host_bytes_into_write(0.5);
    faults.link_returns_after = std::chrono::milliseconds(50);
    auto rom = device(faults, patterned_8mib());
    auto opens = std::make_shared<std::atomic<int>>(0);
    // The identification run's open and the write run's first one find the port free.
    auto flasher = std::make_shared<flasher::NativeFlasher>(
        [rom, opens] { return std::make_unique<HeldFromOpen>(devsim::make_in_process_transport(rom, "SIM0"), opens, 3); },
        quick_reconnect());

    const JobOutcome outcome = run_job(flasher, "SIM0", app.path());
    ASSERT_TRUE(ended_with(outcome, kJobWriteFailed));
    EXPECT_TRUE(outcome.logged("SIM0 is back, but the port is in use by another program")) << outcome.log_text();
    // The two log checks belong together: the port must be reported as back but in use, and the
    // message for a port that stayed away must not appear as well.
    EXPECT_FALSE(outcome.logged("did not come back")) << outcome.log_text();
    ASSERT_GE(outcome.messages.size(), 2u);
    // The last message is the verdict, and the advice for the technician stands just before it.
    // The size check above matters because subtracting 2 from a smaller unsigned size would wrap
    // round to a huge index.
    const ProgressMessage& cause = outcome.messages[outcome.messages.size() - 2];
    EXPECT_EQ(cause.kind, KIND_LOG);
    EXPECT_EQ(cause.text, "다른 프로그램이 포트를 쓰고 있습니다. 시리얼 모니터나 다른 업데이터 창을 닫고 다시 해 보세요.");
}

}  // namespace
}  // namespace faults
