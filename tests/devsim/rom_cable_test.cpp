/*
 * Pulls the simulated chip's cable at a chosen moment and checks what a host sees through an
 * in-process transport: connection errors on the open port, a port that cannot be found, and,
 * where the link returns, a freshly started chip with its flash kept. The pull is set either by a
 * count of bytes sent or by the first erase, so the exact packets sent before it matter. ask()
 * does one exchange, and connection_error() turns an expected failure into its message.
 */
#include <gtest/gtest.h>

#include <string>

#include "flasher/chip/chip_facts.h"
#include "flasher/include/flasher.h"
#include "tests/devsim/rom_harness.h"

using namespace rom_test;
using namespace std::chrono_literals;
namespace rom = flasher::rom;

namespace {

// The host's side of the in-process link, speaking raw packets.
std::vector<Reply> ask(flasher::Transport& port, std::span<const std::uint8_t> request, std::size_t expected = 1) {
    port.write(flasher::slip::encode(request), flasher::deadline_after(1s));
    Bytes wire;
    auto deadline = flasher::deadline_after(2s);
    std::uint8_t buffer[256];
    // Parses everything received so far after each read, since a reply may arrive in pieces. One
    // deadline covers all reads; when a read brings nothing the replies so far are returned, so
    // callers check the count. Transport errors pass through to the caller.
    while (parse_replies(wire).size() < expected) {
        std::size_t n = port.read(buffer, deadline);
        if (n == 0)
            break;
        wire.insert(wire.end(), buffer, buffer + n);
    }
    return parse_replies(wire);
}

bool ok_reply(flasher::Transport& port, std::span<const std::uint8_t> request) {
    auto replies = ask(port, request);
    return replies.size() == 1 && replies[0].ok();
}

// Runs `call` and returns the message of the connection error it must throw.
template <typename Call>
std::string connection_error(Call&& call) {
    try {
        call();
    } catch (const flasher::Error& error) {
        EXPECT_EQ(error.kind(), flasher::ErrorKind::connection) << error.what();
        return error.what();
    }
    // Reached only if the call did not throw. The empty string returned next also fails any has()
    // check on it.
    ADD_FAILURE() << "no error";
    return {};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Opens `port` as soon as the port exists again; false if it has not within a few seconds.
bool open_when_back(flasher::Transport& port) {
    auto give_up = std::chrono::steady_clock::now() + 5s;
    // Opening throws while the port is missing, so this keeps trying every 10 ms.
    while (std::chrono::steady_clock::now() < give_up) {
        try {
            port.open("SIM0", rom::ROM_BAUD);
            return true;
        } catch (const flasher::Error&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    return false;
}

constexpr std::uint32_t IMAGE_AT = 0x10000;

// The 0x400 bytes match the block size that the BEGIN requests here announce.
Bytes data_request(std::uint32_t seq, std::uint8_t fill) {
    auto block = data_packet(seq, Bytes(0x400, fill));
    return packet(Op::flash_data, block.data, block.checksum);
}

// The cable is pulled halfway through the second of four blocks, after the host switched to
// 460800 baud, and plugged back in: the port is missing until then, and the chip that answers
// afterwards has been power-cycled into its loader with its flash as the pull left it.
TEST(RomCable, APulledCableComesBackToAChipFreshInItsLoader) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> returns_as;
        bool reopen_the_same_port;
    };
    const Case cases[] = {
        {"the same chip, through the port that was open", std::nullopt, true},
        {"another chip, through a new port", flasher::chip::ESP32C3_CHIP_ID, false},
    };
    // These are sent later in exactly this order. Their encoded lengths place the pull, so a
    // request added to the exchange must be added here too.
    const Bytes before_the_pull[] = {
        packet(Op::sync, sync_payload()),
        packet(Op::spi_attach, words({0, 0})),
        packet(Op::spi_set_params, words({0, 0x800000, 0x10000, 0x1000, 0x100, 0xFFFF})),
        packet(Op::change_baudrate, words({460800, 0})),
        packet(Op::flash_begin, words({0x1000, 4, 0x400, IMAGE_AT, 0})),
        data_request(0, 0x11),
    };
    std::size_t host_bytes = 0;
    // Counts the bytes after SLIP framing, because escapes and frame ends travel over the link as
    // well.
    for (const Bytes& request : before_the_pull)
        host_bytes += flasher::slip::encode(request).size();
    const Bytes second_block = data_request(1, 0x22);
    host_bytes += flasher::slip::encode(second_block).size() / 2;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.drop_link_after = host_bytes;
        // Long enough for the failing calls after the pull, up to the refused open, to run while
        // the port is still gone.
        faults.link_returns_after = 300ms;
        faults.returns_as_chip_id = c.returns_as;
        auto chip = std::make_shared<devsim::SimulatedRom>(faults);
        Bytes flash(0x40000, 0xA5);
        chip->load_flash(flash);

        auto port = devsim::make_in_process_transport(chip, "SIM0");
        port->open("SIM0", rom::ROM_BAUD);
        chip->enter_download_mode();
        // Clears what arrived before the first request, so that ask() parses only replies to its
        // own packets.
        port->discard_input();
        // One sync request is answered eight times; all eight are taken here so that none is
        // mistaken for the next reply.
        ASSERT_EQ(ask(*port, before_the_pull[0], 8).size(), 8u);
        for (std::size_t i = 1; i < std::size(before_the_pull); ++i) {
            ASSERT_TRUE(ok_reply(*port, before_the_pull[i])) << "request " << i;
            // Request 3 is the baud change. Its reply has been read by now, so the host switches
            // before sending request 4.
            if (i == 3)
                port->set_baud(460800);
        }
        EXPECT_TRUE(has(connection_error([&] { ask(*port, second_block); }), "stopped working"));
        EXPECT_TRUE(chip->link_dropped());
        std::uint8_t buffer[16];
        EXPECT_TRUE(has(connection_error([&] { port->read(buffer, flasher::deadline_after(10ms)); }), "stopped working"));
        auto other = devsim::make_in_process_transport(chip, "SIM0");
        EXPECT_TRUE(has(connection_error([&] { other->open("SIM0", rom::ROM_BAUD); }), "not found"));

        std::unique_ptr<flasher::Transport> stale;
        if (c.reopen_the_same_port) {
            port->close();
        } else {
            // The old port stays open across the return, to show that it does not come back to
            // life with the chip.
            stale = std::move(port);
            port = std::move(other);
        }
        ASSERT_TRUE(open_when_back(*port));
        EXPECT_FALSE(chip->link_dropped());
        EXPECT_TRUE(chip->in_download_mode());
        if (stale) {
            EXPECT_TRUE(has(connection_error([&] { stale->read(buffer, flasher::deadline_after(10ms)); }), "stopped working"))
                << "a port from before the pull is not the port that came back";
            stale->close();
        }

        EXPECT_EQ(ask(*port, packet(Op::sync, sync_payload()), 8).size(), 8u) << "at 115200 again";
        auto info = ask(*port, packet(Op::get_security_info, Bytes{}));
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(u32_at(info[0].data, 12), c.returns_as.value_or(flasher::chip::ESP32C6_CHIP_ID));
        auto unattached = ask(*port, packet(Op::flash_begin, words({0x1000, 4, 0x400, IMAGE_AT, 0})));
        ASSERT_EQ(unattached.size(), 1u);
        EXPECT_EQ(unattached[0].error(), std::uint8_t(RomError::failed_to_act)) << "the flash is no longer attached";
        // Attached again so that the next refusal can only come from the missing BEGIN.
        ASSERT_TRUE(ok_reply(*port, packet(Op::spi_attach, words({0, 0}))));
        auto orphan = ask(*port, second_block);
        ASSERT_EQ(orphan.size(), 1u);
        EXPECT_EQ(orphan[0].error(), std::uint8_t(RomError::failed_to_act)) << "the write in progress is forgotten";
        EXPECT_EQ(chip->link_drops(), 1u) << "the link stays up once it is back";

        // The model of what the pull left: the BEGIN erased one sector, the first block was
        // written, and the half-received second block wrote nothing.
        std::fill(flash.begin() + IMAGE_AT, flash.begin() + IMAGE_AT + 0x1000, 0xFF);
        std::fill(flash.begin() + IMAGE_AT, flash.begin() + IMAGE_AT + 0x400, 0x11);
        const Bytes now = chip->flash();
        // Compares only the 0x40000 bytes that were loaded at the start.
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), now.begin())) << "the flash is as the pull left it";
    }
}

TEST(RomCable, ALinkThatDoesNotComeBackStaysAMissingPort) {
    auto chip = std::make_shared<devsim::SimulatedRom>([] {
        devsim::Faults faults;
        // Falls inside the sync packet, and with no return time set the link stays down.
        faults.drop_link_after = 10;
        return faults;
    }());
    auto port = devsim::make_in_process_transport(chip, "SIM0");
    port->open("SIM0", rom::ROM_BAUD);
    connection_error([&] { ask(*port, packet(Op::sync, sync_payload())); });
    port->close();
    // Gives the link time to return, so that the refused open means it stayed away and was not
    // merely slow.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(has(connection_error([&] { port->open("SIM0", rom::ROM_BAUD); }), "not found"));
}

// A host waiting out a 20 s erase hears of the pull from its read, not from the erase timing out.
TEST(RomCable, AReadWaitingOnALongEraseNoticesThePull) {
    devsim::Faults faults;
    // The 0x20000 bytes erased below are two 64 KiB blocks, 20 s in all.
    faults.erase_time_per_block = 10s;
    faults.drop_during_first_erase = true;
    auto chip = std::make_shared<devsim::SimulatedRom>(faults);
    auto port = devsim::make_in_process_transport(chip, "SIM0");
    port->open("SIM0", rom::ROM_BAUD);
    chip->enter_download_mode();
    port->discard_input();
    ASSERT_TRUE(ok_reply(*port, packet(Op::spi_attach, words({0, 0}))));

    const auto sent = std::chrono::steady_clock::now();
    port->write(flasher::slip::encode(packet(Op::flash_defl_begin, words({0x20000, 128, 0x400, IMAGE_AT, 0}))),
                flasher::deadline_after(1s));
    std::uint8_t buffer[64];
    // The 30 s deadline outlasts the erase, so a pull noticed late would still raise this error,
    // and the clock check after it tells the two apart.
    EXPECT_TRUE(has(connection_error([&] { port->read(buffer, flasher::deadline_after(30s)); }), "stopped working"));
    EXPECT_LT(std::chrono::steady_clock::now(), sent + 20s) << "the pull was noticed only once the erase was over";
    // The whole erase is counted although the link went away during it.
    EXPECT_EQ(chip->erased_bytes(), 0x20000u);
}

}  // namespace
