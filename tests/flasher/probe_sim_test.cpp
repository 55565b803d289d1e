#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "devsim/simulated_rom.h"
#include "flasher/include/phrases.h"
#include "flasher/probe/probe.h"
#include "tests/support/appending.h"
#include "tests/support/field_flash.h"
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
    ProbeRun probe(const std::shared_ptr<devsim::SimulatedRom>& rom, const Words& probe_words) {
        return probe([rom] { return devsim::make_in_process_transport(rom); }, probe_words);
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

    QTemporaryDir dir_;
    const Bytes field_ = field_flash();
};

struct BrokenCase {
    const char* name;
    std::string_view broken;  // the assumption this chip breaks; empty for one that breaks none
    std::function<void(devsim::Faults&)> fault;
};

// Each case prints the probe's table, as the README shows it.
TEST_F(ChipProbeSim, TellsWhichAssumptionAChipBreaksAndLeavesItsFlashAsFound) {
    const BrokenCase cases[] = {
        {"a chip that holds every assumption (devsim as it is)", "", [](devsim::Faults&) {}},
        {"(a) broken: a block answered before it is programmed (--answer-before-write)", "a",
         [](devsim::Faults& f) { f.answers_before_writing = true; }},
        {"(b) broken: the inflater restarted by a SYNC or an MD5 in mid-stream (--forget-stream-on-request)", "b",
         [](devsim::Faults& f) { f.forgets_stream_on_request = true; }},
        {"(c) broken: SYNC answered only at the old rate after a baud change (--keep-old-rate)", "c",
         [](devsim::Faults& f) { f.keeps_old_rate_after_baud_change = true; }},
        {"(d) broken: a repeated block fed to the inflater again (--repeated-block feed)", "d",
         [](devsim::Faults& f) { f.repeated_block = devsim::RepeatedBlock::fed_again; }},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        c.fault(faults);
        auto rom = chip(field_, faults);
        const std::string json = in_folder(std::string("probe-") + (c.broken.empty() ? "held" : std::string(c.broken)) + ".json");
        const ProbeRun run = probe(rom, {"--scratch", SCRATCH, "--json", json});
        ASSERT_TRUE(run.results) << run.report << run.error_text;
        const flasher::ProbeResults& results = *run.results;
        for (const flasher::AssumptionResult& assumption : results.assumptions) {
            const Verdict expected = assumption.key == c.broken ? Verdict::did_not_hold : Verdict::held;
            EXPECT_EQ(assumption.verdict, expected) << "(" << assumption.key << ") " << assumption.saw;
        }
        EXPECT_TRUE(results.pace.erase_seconds_per_64k && results.pace.md5_seconds_per_mb && results.pace.turnaround_ms_per_block);
        EXPECT_EQ(results.baud, c.broken == "c" ? 115200 : 460800) << "the measurements run at the rate the chip answered";
        EXPECT_GT(rom->erased_bytes(), 0u);
        EXPECT_TRUE(results.scratch_left_erased);
        EXPECT_EQ(rom->flash(), field_) << "the scratch region is erased again and nothing else was touched";

        EXPECT_EQ(run.json, json);
        const QJsonObject written = read_json(json);
        const QJsonObject rates = written.value("rates").toObject();
        for (const char* rate : {"erase_seconds_per_64k", "md5_seconds_per_mb", "turnaround_ms_per_block"})
            EXPECT_TRUE(rates.value(rate).isDouble()) << rate;
        const QJsonArray assumptions = written.value("assumptions").toArray();
        ASSERT_EQ(assumptions.size(), 4);
        for (qsizetype i = 0; i < assumptions.size(); ++i)
            EXPECT_EQ(assumptions[i].toObject().value("result").toString().toStdString(),
                      flasher::verdict_text(results.assumptions[static_cast<std::size_t>(i)].verdict));
        std::cout << "\n" << c.name << ":\n\n" << flasher::probe_table(results) << std::flush;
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
