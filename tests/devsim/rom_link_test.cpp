/*
 * Checks the simulated chip from the host's side of the serial port: the reset and boot lines,
 * reads with a deadline, opening and closing, and a change of baud rate. The fixture holds both
 * the chip and the transport connected to it, so a test can work the lines as a host would or put
 * the chip into a state directly. Whether the loader is running is judged by sync_replies().
 */
#include <gtest/gtest.h>

#include <string>

#include "flasher/include/flasher.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;
using namespace std::chrono_literals;
namespace rom = flasher::rom;

namespace {

class RomLink : public testing::Test {
protected:
    void SetUp() override { port->open("SIM0", rom::ROM_BAUD); }

    // Reads until `text` has arrived or the time is up; returns all that came.
    std::string read_until(const std::string& text, std::chrono::milliseconds limit = 1000ms) {
        std::string seen;
        // One deadline covers the whole wait, so a slow trickle of bytes cannot extend it.
        auto deadline = flasher::deadline_after(limit);
        std::uint8_t buffer[256];
        while (seen.find(text) == std::string::npos) {
            std::size_t n = port->read(buffer, deadline);
            if (n == 0)
                break;
            seen.append(reinterpret_cast<char*>(buffer), n);
        }
        return seen;
    }

    std::size_t sync_replies() {
        // Drops boot text and older replies, which would otherwise be counted.
        port->discard_input();
        port->write(flasher::slip::encode(packet(Op::sync, sync_payload())), flasher::deadline_after(1000ms));
        Bytes wire;
        auto deadline = flasher::deadline_after(200ms);
        std::uint8_t buffer[256];
        // Parses everything received so far on each turn, because a reply may be split between two
        // reads. A chip outside the loader gives 0 once the 200 ms are up.
        while (parse_replies(wire).size() < 8) {
            std::size_t n = port->read(buffer, deadline);
            if (n == 0)
                break;
            wire.insert(wire.end(), buffer, buffer + n);
        }
        return parse_replies(wire).size();
    }

    // Must stay above `port`: members are initialized in order of declaration, and the transport
    // is built from this pointer.
    std::shared_ptr<devsim::SimulatedRom> rom = std::make_shared<devsim::SimulatedRom>();
    std::unique_ptr<flasher::Transport> port = devsim::make_in_process_transport(rom, "SIM0");
};

TEST_F(RomLink, ResetSequencesThatHoldTheBootPinEnterTheLoader) {
    struct Step {
        bool dtr;
        bool rts;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In both sequences {false, true} holds the chip in reset and the final {true, false} releases
    // it with the boot pin held. The same chip runs through both, so the second also shows a reset
    // out of the loader.
    const Case cases[] = {
        {"one line at a time", {{false, true}, {true, true}, {true, false}}},
        {"both lines per call", {{false, false}, {true, true}, {false, true}, {true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto step : c.steps)
            port->set_dtr_rts(step.dtr, step.rts);
        std::string banner = read_until("waiting for download\r\n");
        EXPECT_NE(banner.find("ESP-ROM:esp32c6"), std::string::npos) << banner;
        EXPECT_NE(banner.find("boot:0x4 (DOWNLOAD"), std::string::npos) << banner;
        port->set_dtr_rts(false, false);  // the boot pin is free once the chip has latched it
        EXPECT_EQ(sync_replies(), 8u);
    }
}

TEST_F(RomLink, ReleasingResetWithTheBootPinHighBootsTheApplication) {
    EXPECT_EQ(sync_replies(), 0u) << "a chip that has been running since power-on";
    port->set_dtr_rts(false, true);
    // Dropping both lines together ends the reset with the boot pin left high.
    port->set_dtr_rts(false, false);
    EXPECT_NE(read_until("SPI_FAST_FLASH_BOOT)\r\n").find("boot:0xc"), std::string::npos);
    EXPECT_EQ(sync_replies(), 0u);

    port->set_dtr_rts(true, true);  // the transistor pair keeps EN high
    EXPECT_EQ(read_until("ESP-ROM", 100ms), "");
}

TEST_F(RomLink, PortNamesAndOpenStateAreChecked) {
    auto other = devsim::make_in_process_transport(rom, "SIM0");
    EXPECT_THROW(other->open("COM7", rom::ROM_BAUD), flasher::Error);
    other->close();
    EXPECT_THROW(other->write(Bytes{0xC0}, flasher::deadline_after(100ms)), flasher::Error);
    std::uint8_t buffer[4];
    // An open port with nothing to deliver returns 0 at the deadline instead of throwing.
    EXPECT_EQ(port->read(buffer, flasher::deadline_after(20ms)), 0u);
}

TEST_F(RomLink, BaudSwitchFollowsTheAcknowledgement) {
    rom->enter_download_mode();
    port->discard_input();
    EXPECT_EQ(sync_replies(), 8u);
    port->write(flasher::slip::encode(packet(Op::change_baudrate, words({921600, 0}))), flasher::deadline_after(1s));
    Bytes wire;
    std::uint8_t buffer[64];
    // The read runs while insert's arguments are evaluated, so the buffer is filled before it is
    // copied.
    wire.insert(wire.end(), buffer, buffer + port->read(buffer, flasher::deadline_after(1s)));
    auto ack = parse_replies(wire);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_TRUE(ack.front().ok());
    // The acknowledgement was read at the old rate; only now does the host follow.
    port->set_baud(921600);
    EXPECT_EQ(sync_replies(), 8u);
}

}  // namespace
