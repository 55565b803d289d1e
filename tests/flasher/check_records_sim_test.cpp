#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>

#include "devsim/field_layout.h"
#include "flasher/include/phrases.h"
#include "flasher/session/check_record.h"
#include "flasher/session/native_flasher.h"
#include "tests/support/flasher_sim_fixture.h"
#include "tests/support/quick_reconnect.h"
#include "tests/support/sample_firmware_set.h"

// A run that fails after erasing and before reading the flash back cannot tell what its erases did.
// It says so, and leaves on this PC, for that chip alone, what it took of the flash before its
// first erase, so that the next run on the chip finishes the check before it changes anything.
namespace {

using Bytes = std::vector<std::uint8_t>;
using devsim::BeginDamage;

class CheckRecordsTest : public FlasherSimFixture {
protected:
    SimRun update(const std::shared_ptr<devsim::SimulatedRom>& rom, bool keeping = true) {
        flasher::SessionSettings settings = quick_reconnect(flasher::ConnectSettings{1});
        if (keeping)
            settings.check_records = folder();
        flasher::NativeFlasher flasher([rom] { return devsim::make_in_process_transport(rom); }, settings);
        return run(flasher, write_words(set_));
    }

    std::filesystem::path folder() const { return std::filesystem::path(records_.filePath("checks").toStdU16String()); }
    std::size_t records_kept() const {
        return std::filesystem::exists(folder()) ? std::size_t(std::distance(std::filesystem::directory_iterator(folder()), {})) : 0;
    }

    QTemporaryDir records_;
    const std::vector<SampleImage>& set_ = sample_firmware_set();
    const Bytes field_ = devsim::field_flash();
};

// The OTA data's BEGIN arrives with its size a megabyte larger, so its erase runs through the
// measurement records; later the cable is pulled for good. Nothing the first run read back shows
// the loss: only the next run, from the record, can name it.
TEST_F(CheckRecordsTest, TheNextRunOnTheChipNamesWhatAFailedRunCouldNotCheckAndThenForgetsIt) {
    devsim::Faults faults;
    faults.damage_begins.push_back(BeginDamage::flipping(3, BeginDamage::Word::size, 0x100000));
    faults.drop_link_after = 600000;
    auto rom = chip(field_, faults);
    const SimRun failed = update(rom);
    ASSERT_FALSE(failed.ok);
    EXPECT_NE(failed.error_text.find(flasher::OUTSIDE_UNCHECKED_PHRASE), std::string::npos) << failed.error_text;
    ASSERT_NE(rom->flash()[devsim::RECORDS_OFFSET], field_[devsim::RECORDS_OFFSET]) << "the records were erased";
    EXPECT_EQ(records_kept(), 1u);

    auto next = chip(rom->flash());
    const SimRun finished = update(next);
    ASSERT_TRUE(finished.ok) << finished.report << finished.error_text;
    EXPECT_TRUE(finished.says(std::string(flasher::EARLIER_CHANGE_PHRASE) + ", at 0x00612000-0x006FFFFF")) << finished.report;
    EXPECT_TRUE(finished.says("data partition \"records\"")) << finished.report;
    EXPECT_EQ(records_kept(), 0u) << "forgotten once checked";
    EXPECT_EQ(next->flash(), flash_after(rom->flash(), set_));

    auto again = chip(next->flash());
    const SimRun third = update(again);
    ASSERT_TRUE(third.ok);
    EXPECT_FALSE(third.says(std::string(flasher::EARLIER_CHANGE_PHRASE))) << "named once only";
}

// A run that fails the same way without harm: the next run finds the flash as the record says and
// says that, rather than warning; and a run that reads the flash back keeps no record at all.
TEST_F(CheckRecordsTest, AnUnchangedFlashIsSaidToBeAsItWasAndAProvenRunKeepsNoRecord) {
    devsim::Faults pulled;
    pulled.drop_link_after = 600000;
    auto rom = chip(field_, pulled);
    ASSERT_FALSE(update(rom).ok);
    ASSERT_EQ(records_kept(), 1u);

    auto next = chip(rom->flash());
    const SimRun finished = update(next);
    ASSERT_TRUE(finished.ok) << finished.error_text;
    EXPECT_TRUE(finished.says("The flash outside the earlier run's images is as it was before that run.")) << finished.report;
    EXPECT_FALSE(finished.says(std::string(flasher::EARLIER_CHANGE_PHRASE)));
    EXPECT_EQ(records_kept(), 0u);

    // A flasher given no folder (the command-line tool's) says it could not check, and no more.
    auto elsewhere = chip(field_, pulled);
    const SimRun unkept = update(elsewhere, false);
    ASSERT_FALSE(unkept.ok);
    EXPECT_NE(unkept.error_text.find("no record of it was kept on this PC"), std::string::npos) << unkept.error_text;
    EXPECT_EQ(unkept.error_text.find(flasher::CHECKED_NEXT_PHRASE), std::string::npos);
}

// A record is read for the chip it was kept for only, and one cut short or changed counts as none.
TEST(CheckRecords, AreReadForTheirOwnChipOnlyAndOnlyWhole) {
    QTemporaryDir dir;
    const flasher::CheckRecords records(std::filesystem::path(dir.filePath("checks").toStdU16String()));
    const flasher::CheckRecords::Mac mine{0x40, 0x4c, 0xca, 0x5e, 0x1d, 0x42};
    const flasher::CheckRecords::Mac other{0x40, 0x4c, 0xca, 0x5e, 0x1d, 0x43};
    const std::vector<flasher::PieceDigest> pieces{{0x9000, 0x7000, std::string(32, 'a')}, {0x612000, 0x1EE000, std::string(32, 'b')}};
    std::string why;
    ASSERT_TRUE(records.keep(mine, pieces, why)) << why;
    EXPECT_TRUE(records.load(other).empty());
    const std::vector<flasher::PieceDigest> loaded = records.load(mine);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].offset, 0x612000u);
    EXPECT_EQ(loaded[1].size, 0x1EE000u);
    EXPECT_EQ(loaded[1].md5, std::string(32, 'b'));

    ASSERT_TRUE(records.keep(mine, {pieces[0]}, why)) << why;
    EXPECT_EQ(records.load(mine).size(), 1u) << "a later run's record replaces the earlier one";

    const std::filesystem::path file = std::filesystem::path(dir.filePath("checks").toStdU16String()) / "404cca5e1d42.check";
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 5);
    EXPECT_TRUE(records.load(mine).empty()) << "a record cut short proves nothing";
    records.forget(mine);
    EXPECT_FALSE(std::filesystem::exists(file));

    const flasher::CheckRecords none{std::filesystem::path()};
    EXPECT_TRUE(none.keep(mine, pieces, why));
    EXPECT_TRUE(none.load(mine).empty());
}

}  // namespace
