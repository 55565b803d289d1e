#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "devsim/simulated_rom.h"
#include "flasher/chip/little_endian.h"
#include "flasher/include/phrases.h"
#include "flasher/probe/probe.h"
#include "tests/support/appending.h"
#include "tests/support/field_flash.h"
#include "tests/support/recording_transport.h"
#include "tests/support/sample_images.h"

// torvanex-flash probe against the simulated chip: a chip that holds what the flasher takes on
// trust, and one that breaks each of those things on its own, told apart; a chip or a scratch
// region the probe must not touch refused before anything is erased; and the scratch region left
// erased whatever happened on the way.
namespace {

using Bytes = std::vector<std::uint8_t>;
using flasher::Verdict;

constexpr const char* STAMP = "20270105-093000";
// Past the bridge application's end in the field device's second app partition: erased flash.
constexpr const char* SCRATCH = "0x5D0000";

struct ProbeRun {
    std::optional<flasher::ProbeResults> results;  // empty when the probe threw
    std::optional<flasher::ErrorKind> error;
    std::string error_text;
    std::string report;
    std::string json;  // the file the results went to

    bool says(const std::string& phrase) const { return report.find(phrase) != std::string::npos; }
};

class ChipProbeSim : public ::testing::Test {
protected:
    static std::shared_ptr<devsim::SimulatedRom> chip(const Bytes& flash, const devsim::Faults& faults = {}) {
        auto rom = std::make_shared<devsim::SimulatedRom>(faults);
        rom->load_flash(flash);
        return rom;
    }

    // The updater's rate, one connect attempt, and the results in this test's own folder.
    // With `log`, every request the probe sends is kept there.
    ProbeRun probe(const std::shared_ptr<devsim::SimulatedRom>& rom, const Words& probe_words,
                   RecordingTransport::Log* log = nullptr) {
        return probe(
            [rom, log]() -> std::unique_ptr<flasher::Transport> {
                if (log)
                    return std::make_unique<RecordingTransport>(devsim::make_in_process_transport(rom), *log);
                return devsim::make_in_process_transport(rom);
            },
            probe_words);
    }

    ProbeRun probe(const flasher::TransportFactory& link, const Words& probe_words) {
        const flasher::Job job =
            flasher::parse_arguments(Words{"--port", "SIM0", "--baud", "460800", "probe"} + probe_words);
        flasher::ProbeSettings settings;
        settings.connect.attempts = 1;
        settings.folder = folder();
        settings.stamp = [] { return std::string(STAMP); };
        settings.patience = std::chrono::milliseconds(2000);
        ProbeRun run;
        flasher::ChipProbe probe(job, [&](std::string_view chunk) { run.report += chunk; }, link, settings);
        try {
            run.results = probe.run();
        } catch (const flasher::Error& error) {
            run.error = error.kind();
            run.error_text = error.what();
        }
        run.json = probe.json_written;
        return run;
    }

    std::string folder() const { return dir_.path().toStdString(); }
    std::string in_folder(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files, QDir::Name); }

    static QJsonObject read_json(const std::string& path) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // How many data frames the probe sends before row (e), counted on a chip that shows nothing:
    // those before the first BEGIN that names blocks of 2 KiB.
    std::size_t data_frames_before_row_e() {
        RecordingTransport::Log log;
        probe(chip(field_), {"--scratch", SCRATCH}, &log);
        std::size_t frames = 0;
        for (const auto& request : log.requests) {
            const auto op = flasher::rom::Op(request[1]);
            if (op == flasher::rom::Op::flash_defl_begin && flasher::le::u32_at(request, flasher::rom::HEADER_SIZE + 8) == 2048)
                return frames;
            frames += op == flasher::rom::Op::flash_defl_data ? 1 : 0;
        }
        ADD_FAILURE() << "no BEGIN named blocks of 2048 bytes";
        return 0;
    }

    QTemporaryDir dir_;
    const Bytes field_ = field_flash();
};

struct ChipCase {
    const char* name;
    std::function<void(devsim::Faults&)> fault;
    // Every assumption holds but these, and (a) and (f) answer which of the chips they allow this is.
    std::map<std::string_view, Verdict> otherwise;
    std::string_view output_held = flasher::OUTPUT_HELD_32K;
    std::string_view damaged_block = flasher::COUNTED;
};

// Each case prints the probe's table, as the README shows it.
TEST_F(ChipProbeSim, TellsWhichAssumptionAChipBreaksAndLeavesItsFlashAsFound) {
    const ChipCase cases[] = {
        {"the published ROM (devsim as it is)", [](devsim::Faults&) {}, {}},
        {"a chip that programs each block before answering (--program-each-block)",
         [](devsim::Faults& f) { f.programs_each_block = true; }, {}, flasher::OUTPUT_HELD_NONE},
        // (a) reads the flash in the middle of its stream too, so this chip cannot go on with it.
        {"(b) broken: the inflater restarted by a SYNC or an MD5 in mid-stream (--forget-stream-on-request)",
         [](devsim::Faults& f) { f.forgets_stream_on_request = true; },
         {{"a", Verdict::could_not_tell}, {"b", Verdict::did_not_hold}}, ""},
        {"(c) broken: SYNC answered only at the old rate after a baud change (--keep-old-rate)",
         [](devsim::Faults& f) { f.keeps_old_rate_after_baud_change = true; }, {{"c", Verdict::did_not_hold}}},
        // It takes the intact copy of a block it counted damaged as it takes any repeat.
        {"(d) broken: a repeated block fed to the inflater again (--repeated-block feed)",
         [](devsim::Faults& f) { f.repeated_block = devsim::RepeatedBlock::fed_again; },
         {{"d", Verdict::did_not_hold}, {"f", Verdict::did_not_hold}}, flasher::OUTPUT_HELD_32K, flasher::NOT_COUNTED},
    };
    int n = 0;
    for (const ChipCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        c.fault(faults);
        auto rom = chip(field_, faults);
        const std::string json = in_folder("probe-" + std::to_string(++n) + ".json");
        const ProbeRun run = probe(rom, {"--scratch", SCRATCH, "--json", json});
        ASSERT_TRUE(run.results) << run.report << run.error_text;
        const flasher::ProbeResults& results = *run.results;
        for (const flasher::AssumptionResult& assumption : results.assumptions) {
            const auto other = c.otherwise.find(assumption.key);
            const Verdict expected = other == c.otherwise.end() ? Verdict::held : other->second;
            EXPECT_EQ(assumption.verdict, expected) << "(" << assumption.key << ") " << assumption.saw;
        }
        EXPECT_EQ(results.assumption("a").answer, c.output_held) << results.assumption("a").saw;
        EXPECT_EQ(results.assumption("f").answer, c.damaged_block) << results.assumption("f").saw;
        EXPECT_TRUE(results.failed_steps.empty()) << results.failed_steps.front().why;
        EXPECT_TRUE(results.pace.erase_seconds_per_64k && results.pace.md5_seconds_per_mb && results.pace.turnaround_ms_per_block);
        EXPECT_EQ(results.baud, c.otherwise.contains("c") ? 115200 : 460800) << "the measurements run at the rate the chip answered";
        EXPECT_GT(rom->erased_bytes(), 0u);
        EXPECT_TRUE(results.scratch_left_erased);
        EXPECT_EQ(rom->flash(), field_) << "the scratch region is erased again and nothing else was touched";

        EXPECT_EQ(run.json, json);
        const QJsonObject written = read_json(json);
        const QJsonObject rates = written.value("rates").toObject();
        for (const char* rate : {"erase_seconds_per_64k", "md5_seconds_per_mb", "turnaround_ms_per_block"})
            EXPECT_TRUE(rates.value(rate).isDouble()) << rate;
        const QJsonArray assumptions = written.value("assumptions").toArray();
        ASSERT_EQ(assumptions.size(), qsizetype(results.assumptions.size()));
        for (qsizetype i = 0; i < assumptions.size(); ++i) {
            const QJsonObject row = assumptions[i].toObject();
            const flasher::AssumptionResult& assumption = results.assumptions[static_cast<std::size_t>(i)];
            EXPECT_EQ(row.value("key").toString().toStdString(), assumption.key);
            EXPECT_EQ(row.value("result").toString().toStdString(), flasher::verdict_text(assumption.verdict));
            EXPECT_EQ(row.value("answer").toString().toStdString(), assumption.answer);
        }
        std::cout << "\n" << c.name << ":\n\n" << flasher::probe_table(results) << std::flush;
    }
}

struct BlockCase {
    const char* name;
    std::size_t largest;             // devsim::Faults::largest_data_block; 0 takes every block whole
    std::vector<flasher::BlockTake> takes;  // one for each size tried, from 2048 on
    std::string result;
};

// Row (e) against the two chips: each size tried in a stream of its own until the first the chip
// does not take, a refusal given with its code, and the scratch region left erased either way.
TEST_F(ChipProbeSim, RowETellsTheLargestBlockEachChipTakesAndStopsAtTheFirstItRefuses) {
    using flasher::BlockTake;
    const BlockCase cases[] = {
        {"the chip that takes every block whole", 0, {BlockTake::taken, BlockTake::taken, BlockTake::taken},
         "up to 6144 bytes, every size tried"},
        {"a chip that takes up to 4 KiB", 4096, {BlockTake::taken, BlockTake::taken, BlockTake::refused}, "up to 4096 bytes"},
        {"a chip that takes no more than every host sends", 1024, {BlockTake::refused}, "up to 1024 bytes"},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.largest_data_block = c.largest;
        auto rom = chip(field_, faults);
        const ProbeRun run = probe(rom, {"--scratch", SCRATCH});
        ASSERT_TRUE(run.results) << run.report << run.error_text;
        const flasher::ProbeResults& results = *run.results;
        ASSERT_EQ(results.block_sizes.size(), c.takes.size()) << flasher::block_sizes_saw(results);
        for (std::size_t i = 0; i < c.takes.size(); ++i) {
            const flasher::BlockSizeTry& tried = results.block_sizes[i];
            EXPECT_EQ(tried.size, 2048u * (i + 1));
            EXPECT_EQ(tried.take, c.takes[i]) << tried.saw;
            const bool taken = c.takes[i] == BlockTake::taken;
            EXPECT_EQ(tried.turnaround_ms.has_value(), taken) << tried.saw;
            EXPECT_EQ(tried.error_code, taken ? std::nullopt : std::optional<std::uint8_t>(0x05)) << tried.saw;
            if (!taken) {
                EXPECT_TRUE(tried.saw.starts_with("block 0 (" + std::to_string(tried.size) +
                                                  " bytes) was refused (the chip refused FLASH_DEFL_DATA: request not understood"))
                    << tried.saw;
            }
        }
        EXPECT_EQ(results.largest_block(), c.result);
        for (const flasher::AssumptionResult& assumption : results.assumptions)
            EXPECT_EQ(assumption.verdict, Verdict::held) << assumption.saw;
        EXPECT_TRUE(results.failed_steps.empty()) << results.failed_steps.front().why;
        EXPECT_TRUE(results.scratch_left_erased);
        EXPECT_EQ(rom->flash(), field_) << "the scratch region is erased again and nothing else was touched";

        const QJsonObject row = read_json(run.json).value("largest_block").toObject();
        EXPECT_EQ(row.value("key").toString(), "e");
        EXPECT_EQ(row.value("result").toString().toStdString(), c.result);
        const QJsonArray sizes = row.value("sizes").toArray();
        ASSERT_EQ(sizes.size(), qsizetype(c.takes.size()));
        const QJsonObject last = sizes.last().toObject();
        EXPECT_EQ(last.value("result").toString().toStdString(), flasher::block_take_text(c.takes.back()));
        EXPECT_EQ(last.value("error").toString(), c.takes.back() == BlockTake::taken ? "" : "0x05");
        EXPECT_EQ(last.value("turnaround_ms_per_block").isDouble(), c.takes.back() == BlockTake::taken);
    }
}

// A stream of larger blocks that breaks: an answer lost, or the chip restarting behind a block. The
// row says so and how the probe got back in step, no larger size is tried, and the probe ends well.
TEST_F(ChipProbeSim, RowESaysWhenAStreamOfLargerBlocksBrokeAndHowTheProbeGotBackInStep) {
    struct Case {
        const char* name;
        std::function<void(devsim::Faults&)> fault;
        std::string saw;
    };
    // The third block of the 2 KiB stream: the data frames of the steps before it are counted once, on a chip
    // that shows nothing.
    const std::size_t frame = data_frames_before_row_e() + 3;
    const Case cases[] = {
        {"an answer lost", [&](devsim::Faults& f) { f.lose_reply_to_data_frame = frame; }, "no answer to FLASH_DEFL_DATA"},
        // Its boot text comes at 115200 while the link runs at 460800, so only the flash it forgot
        // tells of the restart: the probe sets it up again after any resync.
        {"the chip restarting", [&](devsim::Faults& f) { f.restart_after_data_frames = {frame}; }, "damaged on the line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        c.fault(faults);
        auto rom = chip(field_, faults);
        const ProbeRun run = probe(rom, {"--scratch", SCRATCH});
        ASSERT_TRUE(run.results) << run.report << run.error_text;
        const flasher::ProbeResults& results = *run.results;
        ASSERT_EQ(results.block_sizes.size(), 1u) << flasher::block_sizes_saw(results);
        const flasher::BlockSizeTry& tried = results.block_sizes.front();
        EXPECT_EQ(tried.take, flasher::BlockTake::stream_broke);
        EXPECT_TRUE(tried.saw.starts_with("block 2 (2048 bytes) went without a clear answer (")) << tried.saw;
        EXPECT_NE(tried.saw.find(c.saw), std::string::npos) << tried.saw;
        EXPECT_NE(tried.saw.find("; the probe got back in step with a SYNC, without reconnecting, in "), std::string::npos)
            << tried.saw;
        EXPECT_TRUE(tried.saw.ends_with(", and set up the flash again")) << tried.saw;
        EXPECT_EQ(results.largest_block(), "up to 1024 bytes");
        EXPECT_TRUE(run.says("Could not finish (e) data blocks of 2048 bytes")) << run.report;
        EXPECT_TRUE(results.scratch_left_erased);
        EXPECT_EQ(rom->flash(), field_);
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(devsim::Faults&)> fault;
    const char* scratch;
    std::string says;
    flasher::ErrorKind kind;
};

TEST_F(ChipProbeSim, RefusesBeforeErasingAnythingAChipOrAScratchRegionItMustNotTouch) {
    const auto none = [](devsim::Faults&) {};
    const RefusalCase cases[] = {
        {"Secure Boot", [](devsim::Faults& f) { f.secure_boot = true; }, SCRATCH, std::string(flasher::SECURE_BOOT_PHRASE),
         flasher::ErrorKind::refused},
        {"flash encryption", [](devsim::Faults& f) { f.flash_crypt_cnt = 1; }, SCRATCH, std::string(flasher::ENCRYPTION_PHRASE),
         flasher::ErrorKind::refused},
        {"another chip", [](devsim::Faults& f) { f.chip_id = flasher::chip::ESP32C3_CHIP_ID; }, SCRATCH,
         "the probe knows only the ESP32-C6", flasher::ErrorKind::device},
        {"a region running past the end of the flash", none, "0x7E0000", "does not fit in the 8 MB flash",
         flasher::ErrorKind::device},
        {"a region over the stock application", none, "0x10000", "holds data", flasher::ErrorKind::refused},
        {"a region over the measurement records", none, "0x620000", "holds data", flasher::ErrorKind::refused},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        c.fault(faults);
        auto rom = chip(field_, faults);
        const ProbeRun run = probe(rom, {"--scratch", c.scratch});
        ASSERT_FALSE(run.results) << run.report;
        EXPECT_EQ(run.error, c.kind);
        EXPECT_NE(run.error_text.find(c.says), std::string::npos) << run.error_text;
        EXPECT_TRUE(run.says("Failed while")) << run.report;
        EXPECT_EQ(rom->erased_bytes(), 0u) << "nothing erased";
        EXPECT_EQ(rom->flash(), field_);
        EXPECT_TRUE(files().isEmpty()) << "no results for a probe that never began";
    }
}

// The probe reaches the chip the way an update does, and says so as an update does when an answer
// has to be asked for again: here the MD5 that finds the scratch region erased, one digit damaged.
TEST_F(ChipProbeSim, ReportsARequestAskedAgainAsTheUpdateDoes) {
    devsim::Faults faults;
    faults.flip_answers.push_back(devsim::AnswerFlip::in_md5_digit(1, 5));
    auto rom = chip(field_, faults);
    const ProbeRun run = probe(rom, {"--scratch", SCRATCH});
    ASSERT_TRUE(run.results) << run.report << run.error_text;
    EXPECT_EQ(rom->struck().flipped_answers, 1u);
    EXPECT_TRUE(run.says("Asking the chip again (attempt 2 of 2): the MD5 of 0x005D0000")) << run.report;
}

// One answer lost in the middle of a measurement: that one is not made, and the rest are.
TEST_F(ChipProbeSim, AStepThatCannotFinishIsToldAndTheProbeGoesOnAndLeavesItsRegionErased) {
    devsim::Faults faults;
    faults.lose_reply_to_data_frame = 10;  // a block of the stream that measures the turnaround
    auto rom = chip(field_, faults);
    const ProbeRun run = probe(rom, {"--scratch", SCRATCH});
    ASSERT_TRUE(run.results) << run.report << run.error_text;
    EXPECT_FALSE(run.results->pace.turnaround_ms_per_block);
    EXPECT_TRUE(run.results->pace.erase_seconds_per_64k && run.results->pace.md5_seconds_per_mb);
    ASSERT_EQ(run.results->failed_steps.size(), 1u);
    EXPECT_EQ(run.results->failed_steps[0].what, "the turnaround of a data block");
    EXPECT_TRUE(run.says("Could not finish the turnaround of a data block")) << run.report;
    for (const flasher::AssumptionResult& assumption : run.results->assumptions)
        EXPECT_EQ(assumption.verdict, Verdict::held) << assumption.saw;
    EXPECT_EQ(rom->flash(), field_);
    EXPECT_TRUE(read_json(run.json).value("rates").toObject().value("turnaround_ms_per_block").isNull());
}

// A chip that stops answering for good: the probe says where it stopped, writes what it found, and
// says that it could not leave the region erased rather than claim it did.
TEST_F(ChipProbeSim, AChipThatStopsAnsweringEndsTheProbeSayingSoWithWhatItFoundWritten) {
    devsim::Faults faults;
    faults.mute_after_requests = 70;
    auto rom = chip(field_, faults);
    const ProbeRun run = probe(rom, {"--scratch", SCRATCH});
    ASSERT_FALSE(run.results) << run.report;
    EXPECT_NE(run.error_text.find("the probe stopped early"), std::string::npos) << run.error_text;
    EXPECT_NE(run.error_text.find(run.json), std::string::npos) << "the failure names the results file";
    EXPECT_TRUE(run.says("The probe stops here")) << run.report;
    EXPECT_TRUE(run.says("could not be left erased")) << run.report;
    const QJsonObject written = read_json(run.json);
    EXPECT_FALSE(written.value("scratch_left_erased").toBool());
    EXPECT_TRUE(written.value("stopped_early").isString());
}

struct AgainCase {
    const char* name;
    std::function<void(devsim::Faults&)> then;  // the chip that answers once the probe reaches it again
    std::string refusal;                         // empty: the probe carries on with it
};

// The probe holds the chip it reaches again to being the one it started with as the update does,
// by chip id and MAC (a revision read otherwise does not make it another chip): another device on
// the port is refused and nothing of it is erased.
TEST_F(ChipProbeSim, TheChipReachedAgainMustBeTheSameByChipIdAndMac) {
    const AgainCase cases[] = {
        {"an ESP32-C3 on the port", [](devsim::Faults& f) { f.chip_id = flasher::chip::ESP32C3_CHIP_ID; },
         "the device that answered on SIM0 is not the one being probed (it is ESP32-C3)"},
        {"the same MAC read as another revision", [](devsim::Faults& f) { f.revision_minor = 2; }, ""},
    };
    for (const AgainCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults silent;
        silent.mute_after_requests = 70;
        auto first = chip(field_, silent);
        devsim::Faults then;
        c.then(then);
        auto again = chip(field_, then);
        int opened = 0;
        const flasher::TransportFactory link = [&]() -> std::unique_ptr<flasher::Transport> {
            return devsim::make_in_process_transport(opened++ == 0 ? first : again);
        };
        const ProbeRun run = probe(link, {"--scratch", SCRATCH});
        EXPECT_GT(opened, 1) << "the probe reached the chip again";
        if (c.refusal.empty()) {
            ASSERT_TRUE(run.results) << run.report << run.error_text;
            EXPECT_TRUE(run.results->scratch_left_erased);
        } else {
            ASSERT_FALSE(run.results) << run.report;
            EXPECT_NE(run.error_text.find(c.refusal), std::string::npos) << run.error_text;
            EXPECT_EQ(again->erased_bytes(), 0u);
        }
        EXPECT_EQ(again->flash(), field_);
    }
}

TEST_F(ChipProbeSim, ResultsGoToANewFileEachTimeAndNeverOverOneThatExists) {
    const std::string first = in_folder(std::string("torvanex-probe-") + STAMP + ".json");
    const std::string second = in_folder(std::string("torvanex-probe-") + STAMP + "-2.json");
    auto rom = chip(field_);
    ASSERT_EQ(probe(rom, {"--scratch", SCRATCH}).json, first);
    QFile kept(QString::fromStdString(first));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray before = kept.readAll();
    kept.close();
    const ProbeRun again = probe(rom, {"--scratch", SCRATCH});
    EXPECT_EQ(again.json, second);
    EXPECT_TRUE(again.says("Wrote the probe's results to " + second)) << again.report;
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), before);
    kept.close();

    // A file named on the command line that exists is refused before the port is opened.
    bool opened = false;
    const flasher::TransportFactory link = [&] {
        opened = true;
        return devsim::make_in_process_transport(rom);
    };
    try {
        flasher::run_probe({"--port", "SIM0", "probe", "--scratch", SCRATCH, "--json", first}, {}, link);
        ADD_FAILURE() << "an existing file was accepted";
    } catch (const flasher::Error& error) {
        EXPECT_EQ(error.kind(), flasher::ErrorKind::usage);
        EXPECT_NE(std::string(error.what()).find("exists already"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(opened);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), before);
}

}  // namespace
