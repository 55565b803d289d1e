#include "devsim/simulated_rom.h"
#include "flasher/session/native_flasher.h"
#include "tests/window/window_fixture.h"

#ifdef DEVSIM_PROGRAM
#include "tests/support/devsim_process.h"
#endif

namespace {

// The whole update as a user runs it: the simulated CH340 port preselected, one press, yes, and our
// flasher writing the five images into the simulated ESP32-C6.
class FullUpdate : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ports->ports = {kOtherPort, PortInfo{"SIM0", "USB-SERIAL CH340", 0x1A86}};
        flasher = std::make_shared<flasher::NativeFlasher>(
            [rom = rom] { return devsim::make_in_process_transport(rom, "SIM0"); });
    }

    // Distinct, uneven sizes and contents, so a swapped or shifted image cannot pass.
    QByteArray image_content(const ImageEntry& entry) const override {
        QByteArray bytes;
        const int size = 100 + 512 * int(entry.key.size());  // each within one 4 KiB sector
        for (int i = 0; i < size; ++i)
            bytes.append(char((i * 31 + entry.key.front() * 7) & 0xFF));
        return bytes;
    }

    std::shared_ptr<devsim::SimulatedRom> rom = std::make_shared<devsim::SimulatedRom>();
};

TEST_F(FullUpdate, WritesEveryImageAndEndsInTheDoneLinesAndBox) {
    const std::vector<std::uint8_t> settings_before = [&] {
        std::vector<std::uint8_t> flash(devsim::DEFAULT_FLASH_SIZE, 0xFF);
        for (std::size_t i = 0x9000; i < 0x10000; ++i)
            flash[i] = std::uint8_t(i);  // the device's own settings, between the images
        rom->load_flash(flash);
        return std::vector<std::uint8_t>(flash.begin() + 0x9000, flash.begin() + 0x10000);
    }();
    open_window();
    ASSERT_EQ(app->_port(), "SIM0");

    b1()->click();
    ASSERT_TRUE(wait_until([&] { return boxes->calls.size() >= 2; }));

    ASSERT_EQ(boxes->calls[1].title, "완료") << log()->toPlainText().toStdString();
    EXPECT_EQ(boxes->calls[1].text, "펌웨어 업데이트 가 끝났습니다.");
    const QStringList lines = log_lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"", "=== 펌웨어 업데이트 완료 (검증 통과) ===", "케이블을 빼고 전원을 켜보세요."}));
    EXPECT_EQ(lines.filter("Hash of data verified").size(), 5);

    const std::vector<std::uint8_t> flash = rom->flash();
    expect_every_image_in(flash);
    EXPECT_TRUE(std::equal(settings_before.begin(), settings_before.end(), flash.begin() + 0x9000))
        << "flash outside the images is left alone";
}

#ifdef DEVSIM_PROGRAM
// The same update with nothing simulated on the computer's side: the flasher the updater ships, on
// QSerialPort, talks to the devsim program through a pseudo-terminal. The system's port list cannot
// show a pseudo-terminal, so only the listing is the test's.
TEST_F(WindowTest, UpdatesTheDevsimProgramThroughTheRealSerialFlasher) {
    QTemporaryDir dir;
    DevsimProcess devsim(QStringLiteral(DEVSIM_PROGRAM), dir.filePath("ttyDEVSIM"), dir.filePath("flash.bin"));
    ASSERT_TRUE(devsim.start());
    ports->ports = {kOtherPort, PortInfo{devsim.link(), "USB-SERIAL CH340", 0x1A86}};
    flasher = std::shared_ptr<flasher::Flasher>(flasher::make_serial_flasher());
    open_window();
    ASSERT_EQ(app->_port(), devsim.link());

    b1()->click();
    ASSERT_TRUE(wait_until([&] { return boxes->calls.size() >= 2; }));
    ASSERT_EQ(boxes->calls[1].title, "완료") << log()->toPlainText().toStdString();
    EXPECT_EQ(log_lines().filter("Hash of data verified").size(), 5);

    devsim.stop();
    const std::vector<std::uint8_t> flash = devsim.flash();
    ASSERT_EQ(flash.size(), devsim::DEFAULT_FLASH_SIZE);
    expect_every_image_in(flash);
}
#endif

}  // namespace
