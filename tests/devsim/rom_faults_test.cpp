#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "flasher.h"
#include "rom_harness.h"

using namespace rom_test;
using namespace std::chrono_literals;
namespace rom = flasher::rom;
using Clock = std::chrono::steady_clock;

namespace {

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// When the ROM's next byte will be due, without waiting for it.
Clock::time_point next_due(devsim::SimulatedRom& rom) {
    std::optional<Clock::time_point> next;
    rom.take_output(0, &next);
    return next.value_or(Clock::time_point::max());
}

Clock::duration wire_time(std::size_t bytes, int baud) { return std::chrono::nanoseconds(bytes * 10'000'000'000LL / baud); }

Bytes deflated(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

struct FaultCase {
    const char* name;
    devsim::Faults faults;
    std::function<void(devsim::SimulatedRom&)> shows;
};

devsim::Faults with(std::function<void(devsim::Faults&)> set) {
    devsim::Faults faults;
    set(faults);
    return faults;
}

class RomFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(RomFaults, FaultHasItsVisibleEffect) {
    devsim::SimulatedRom rom(GetParam().faults);
    GetParam().shows(rom);
}

const FaultCase fault_cases[] = {
    {"silent", with([](auto& f) { f.silent = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         EXPECT_TRUE(round_trip(rom, packet(Op::sync, sync_payload())).empty());
         EXPECT_TRUE(drain(rom).empty()) << "not even boot text";
     }},
    {"another chip", with([](auto& f) { f.chip_id = rom::ESP32C3_CHIP_ID; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         EXPECT_NE(as_text(drain(rom)).find("esp32c3"), std::string::npos);
         EXPECT_EQ(u32_at(command(rom, Op::get_security_info, Bytes{}).data, 12), rom::ESP32C3_CHIP_ID);
         EXPECT_EQ(command(rom, Op::read_reg, words({rom::CHIP_DETECT_MAGIC_REG})).value, 0x1B31506Fu);
     }},
    {"link drops after 50 host bytes", with([](auto& f) { f.drop_link_after = 50; }),
     [](devsim::SimulatedRom& rom) {
         auto shared = std::shared_ptr<devsim::SimulatedRom>(&rom, [](auto*) {});
         auto port = devsim::make_in_process_transport(shared);
         port->open("SIM0", rom::ROM_BAUD);
         rom.enter_download_mode();
         auto sync = flasher::slip::encode(packet(Op::sync, sync_payload()));
         port->write(sync, flasher::deadline_after(1s));
         EXPECT_FALSE(rom.link_dropped());
         try {
             port->write(sync, flasher::deadline_after(1s));
             ADD_FAILURE() << "write went through a dead link";
         } catch (const flasher::Error& error) {
             EXPECT_EQ(error.kind(), flasher::ErrorKind::connection);
         }
         std::uint8_t buffer[16];
         EXPECT_THROW(port->read(buffer, flasher::deadline_after(10ms)), flasher::Error);
         EXPECT_TRUE(rom.take_output(1024).empty()) << "the replies to the first SYNC never arrive";
     }},
    {"host byte 110 altered", with([](auto& f) { f.corrupt_host_byte_at = 110; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);  // 14 + 36 wire bytes
         command(rom, Op::flash_begin, words({0x400, 1, 0x400, 0, 0}));  // 30 more, then 25 of headers
         auto block = data_packet(0, Bytes(0x400, 0x42));
         EXPECT_EQ(command(rom, Op::flash_data, block.data, block.checksum).error(),
                   std::uint8_t(RomError::bad_checksum));
         EXPECT_TRUE(command(rom, Op::flash_data, block.data, block.checksum).ok());
     }},
    {"one programmed bit flips", with([](auto& f) { f.flip_bit_on_write = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);
         Bytes image(0x400, 0x42);
         Bytes stream = deflated(image);
         command(rom, Op::flash_defl_begin, words({0x400, 1, 0x400, 0x10000, 0}));
         auto block = data_packet(0, stream);
         EXPECT_TRUE(command(rom, Op::flash_defl_data, block.data, block.checksum).ok()) << "silently";
         Bytes flash = rom.flash();
         EXPECT_FALSE(std::equal(image.begin(), image.end(), flash.begin() + 0x10000));
     }},
    {"line limited to the baud", with([](auto& f) { f.limit_to_baud = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         drain(rom);
         auto sync = flasher::slip::encode(packet(Op::sync, sync_payload()));
         auto sent = Clock::now();
         rom.receive(sync);
         EXPECT_GE(next_due(rom) - sent, wire_time(sync.size() + 1, rom::ROM_BAUD));
     }},
    {"reply latency", with([](auto& f) { f.reply_latency = 300ms; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         drain(rom);
         auto sent = Clock::now();
         rom.receive(flasher::slip::encode(packet(Op::sync, sync_payload())));
         EXPECT_GE(next_due(rom) - sent, 300ms);
     }},
    {"erase time per 64 KiB", with([](auto& f) { f.erase_time_per_block = 1s; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);
         auto sent = Clock::now();
         rom.receive(flasher::slip::encode(packet(Op::flash_defl_begin, words({0x20000, 64, 0x400, 0x10000, 0}))));
         EXPECT_GE(next_due(rom) - sent, 2s);
         EXPECT_EQ(rom.erased_bytes(), 0x20000u);
     }},
    {"hashing time per million bytes", with([](auto& f) { f.md5_time_per_mb = 1s; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         attach(rom);
         auto sent = Clock::now();
         rom.receive(flasher::slip::encode(packet(Op::spi_flash_md5, words({0x10000, 2'000'000, 0, 0}))));
         EXPECT_GE(next_due(rom) - sent, 2s);
         EXPECT_LT(next_due(rom) - sent, 3s) << "in proportion to the bytes hashed, not a fixed cost";
         EXPECT_EQ(rom.erased_bytes(), 0u) << "hashing erases nothing";
     }},
    {"noise after the boot text", with([](auto& f) { f.noise_before_sync = true; }),
     [](devsim::SimulatedRom& rom) {
         rom.enter_download_mode();
         std::string text = as_text(drain(rom));
         auto end_of_banner = text.find("waiting for download\r\n");
         ASSERT_NE(end_of_banner, std::string::npos);
         EXPECT_GT(text.size(), end_of_banner + 22);
         EXPECT_EQ(round_trip(rom, packet(Op::sync, sync_payload())).size(), 8u) << "the ROM itself is unaffected";
     }},
};

INSTANTIATE_TEST_SUITE_P(Each, RomFaults, testing::ValuesIn(fault_cases), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

}  // namespace
