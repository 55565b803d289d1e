#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "flasher_sim_fixture.h"
#include "phrases.h"
#include "sample_firmware_set.h"
#include "text_format.h"

// "완료" is a claim about the whole flash. A request that no checksum covers arrives changed, a chip
// comes back from a lost connection locked, a chip will not say whether it is locked: each row says
// how the run ends, how much the chip erased, and what the whole flash holds afterwards, outside the
// images included.
namespace proven_flash {

using Bytes = std::vector<std::uint8_t>;
using devsim::BeginDamage;
using flasher::hex32;
using namespace std::chrono_literals;

constexpr std::size_t SECTOR = 0x1000;

std::size_t sector_ceil(std::size_t offset) { return (offset + SECTOR - 1) / SECTOR * SECTOR; }
std::size_t extent(const SampleImage& image) { return sector_end(image) - image.offset; }
// What a FLASH_DEFL_BEGIN for the whole image asks the chip to erase.
std::uint32_t begin_size(const SampleImage& image) { return static_cast<std::uint32_t>((image.content.size() + 0x3FF) / 0x400 * 0x400); }

Bytes erased(Bytes flash, std::size_t begin, std::size_t end) {
    std::fill(flash.begin() + static_cast<std::ptrdiff_t>(begin), flash.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
    return flash;
}

// What a whole write of `image` that went to `at` leaves: the sectors its BEGIN covers erased, and
// its bytes from `at` on.
Bytes written_at(Bytes flash, const SampleImage& image, std::size_t at) {
    flash = erased(std::move(flash), at / SECTOR * SECTOR, sector_ceil(at + begin_size(image)));
    std::copy(image.content.begin(), image.content.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
    return flash;
}

enum class Ends { done, refused, failed };

struct Row {
    std::string name;
    std::function<void(devsim::Faults&)> chip;
    Ends ends;
    std::vector<std::string> says;
    std::size_t erased;
    Bytes flash;
    Words options = {};
};

class ProvenFlash : public FlasherSimFixture {
protected:
    const std::vector<SampleImage>& set_ = sample_firmware_set();
    // In the order the updater writes them, which is the order of their BEGINs in a first write.
    const SampleImage& boot_ = set_[0];
    const SampleImage& table_ = set_[1];
    const SampleImage& stock_ = set_[3];
    const SampleImage& bridge_ = set_[4];
    const Bytes before_ = patterned_flash(devsim::DEFAULT_FLASH_SIZE);
    const Bytes updated_ = flash_after(before_, set_);
    std::size_t all_ = [this] {
        std::size_t sum = 0;
        for (const SampleImage& image : set_)
            sum += extent(image);
        return sum;
    }();

    static std::function<void(devsim::Faults&)> damaged_begin(std::size_t nth, BeginDamage::Word word, int bit) {
        return [=](devsim::Faults& f) { f.damage_begins = {BeginDamage{nth, word, bit}}; };
    }
    // The cable goes during the first erase and is back 50 ms later, as the same chip.
    static void pulled_during_first_erase(devsim::Faults& f) {
        f.drop_during_first_erase = true;
        f.link_returns_after = 50ms;
    }
};

TEST_F(ProvenFlash, DamagedRequestsAndLocksEndTheRunTruthfully) {
    const std::string proven = "Read the flash back after the trouble above: 5 images as written, and 5 areas beside them unchanged.";
    const std::string outside(flasher::OUTSIDE_CHANGED_PHRASE);

    // The bridge app one bit away, at 0x110000: over the end of the stock app and the free space after it.
    const std::size_t bridge_lands = bridge_.offset ^ 0x200000;
    const std::size_t bridge_end = sector_ceil(bridge_lands + begin_size(bridge_));
    // The bootloader's size with 32 KiB more: its erase runs over the table and the settings after it.
    ASSERT_EQ(begin_size(boot_) & 0x8000, 0u);
    const std::size_t boot_over = sector_ceil(begin_size(boot_) ^ 0x8000);

    std::vector<Row> rows = {
        {"a BEGIN offset damaged: the table lands on the bootloader", damaged_begin(2, BeginDamage::Word::offset, 15), Ends::done,
         {"partition-table.bin was written at 0x00000000 instead of 0x00008000", "bootloader.bin at 0x00000000 was in the way", proven},
         all_ + SECTOR + extent(boot_), updated_},
        {"a BEGIN offset damaged: the bridge app lands in the free space after the stock app",
         damaged_begin(5, BeginDamage::Word::offset, 21), Ends::failed,
         {"ble_gps_bridge.bin was written at 0x00110000 instead of 0x00310000", "stock-ota0.app at 0x00010000 was in the way",
          outside + " at " + hex32(sector_end(stock_)) + "-" + hex32(bridge_end - 1) + " (a write request",
          "every image is in place and was read back"},
         all_ + (bridge_end - bridge_lands) + (sector_end(stock_) - bridge_lands),
         flash_after(written_at(before_, bridge_, bridge_lands), set_)},
        {"a BEGIN offset damaged: the stock app lands over the bootloader, the table and the settings",
         damaged_begin(4, BeginDamage::Word::offset, 16), Ends::failed,
         {"stock-ota0.app was written at 0x00000000 instead of 0x00010000", "bootloader.bin at 0x00000000 was in the way",
          "partition-table.bin at 0x00008000 was in the way",
          outside + " at " + hex32(sector_end(boot_)) + "-0x00007FFF, at 0x00009000-0x0000FFFF (a write request"},
         all_ + extent(stock_) + extent(boot_) + extent(table_), flash_after(written_at(before_, stock_, 0), set_)},
        {"a BEGIN size damaged, then the cable pulled and back",
         [](devsim::Faults& f) {
             f.damage_begins = {BeginDamage{1, BeginDamage::Word::size, 15}};
             pulled_during_first_erase(f);
         },
         Ends::failed,
         {"Carrying on with bootloader.bin",
          "Writing bootloader.bin also changed the flash after it, from " + hex32(sector_end(boot_)) + " on",
          outside + " from " + hex32(sector_end(boot_)) + " on (a write request"},
         boot_over + all_, flash_after(erased(before_, 0, boot_over), set_)},
        {"flash encryption on when the chip comes back",
         [](devsim::Faults& f) {
             pulled_during_first_erase(f);
             f.returns_with_flash_crypt_cnt = 1;
         },
         Ends::refused,
         {"Failed while connecting again on SIM0: flash encryption is enabled on this chip", "Nothing more was written."},
         extent(boot_), erased(before_, 0, extent(boot_))},
        {"the security state unreadable once", [](devsim::Faults& f) { f.security_info_refusals = 1; }, Ends::done,
         {"Security: Secure Boot off, flash encryption off (crypt count 0)"}, all_, updated_},
        {"the security state unreadable always", [](devsim::Faults& f) { f.security_info_refusals = devsim::ALWAYS; }, Ends::refused,
         {"Security: unknown", std::string(flasher::SECURITY_UNKNOWN_PHRASE), "check the cable and try again"}, 0, before_},
        {"the security state unreadable always, and --force", [](devsim::Faults& f) { f.security_info_refusals = devsim::ALWAYS; },
         Ends::done, {"--force: writing although the chip's security state could not be read"}, all_, updated_, {"--force"}},
    };
    // Each burn of the flash-crypt count's eFuse turns encryption on or off: an odd number of set bits is on.
    for (const auto& [count, on] : {std::pair{0, false}, {1, true}, {2, true}, {3, false}, {7, true}}) {
        const std::string state = std::string("flash encryption ") + (on ? "on" : "off") + " (crypt count " + std::to_string(count) + ")";
        rows.push_back({"flash-crypt count " + std::to_string(count),
                        [crypt = count](devsim::Faults& f) { f.flash_crypt_cnt = static_cast<std::uint8_t>(crypt); },
                        on ? Ends::refused : Ends::done, {state}, on ? 0 : all_, on ? before_ : updated_});
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        devsim::Faults faults;
        row.chip(faults);
        auto rom = chip(before_, faults);
        const SimRun outcome = run(rom, write_words(set_, row.options), 1);
        EXPECT_EQ(outcome.ok, row.ends == Ends::done) << outcome.report;
        if (row.ends != Ends::done) {
            const auto kind = row.ends == Ends::refused ? flasher::ErrorKind::refused : flasher::ErrorKind::device;
            EXPECT_EQ(outcome.error, kind) << outcome.error_text;
        }
        for (const std::string& words : row.says)
            EXPECT_TRUE(outcome.says(words)) << words << "\n" << outcome.report;
        EXPECT_EQ(rom->erased_bytes(), row.erased);
        EXPECT_TRUE(rom->flash() == row.flash) << "the whole flash, outside the images included";
    }
}

}  // namespace proven_flash
