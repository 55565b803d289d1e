#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>
#include <map>

#include "tests/support/devsim_process.h"
#include "tests/support/field_flash.h"

// `torvanex-flash probe` on the real serial port code against the devsim program, paced by a profile
// as a probe of a real chip would write it (the benches' pace): the chip as it is, with each
// assumption broken on its own, one that programs each block before answering it, and one that
// refuses data blocks past 4 KiB, each run printing the table the README shows; and the probe's trace.
namespace {

constexpr const char* BENCH_PACE =
    R"({"rates": {"erase_seconds_per_64k": 0.29, "md5_seconds_per_mb": 0.25, "turnaround_ms_per_block": 1.0}})";

// Each row's result on the published ROM.
const std::map<char, std::string> PUBLISHED_ROM = {
    {'a', "held (up to 32 KiB)"}, {'b', "held"}, {'c', "held"}, {'d', "held"}, {'f', "held (counted)"}};

struct ProbeCase {
    const char* name;
    QStringList devsim_options;
    std::map<char, std::string> otherwise;  // the rows whose results differ from the published ROM's
    std::string largest = "up to 6144 bytes, every size tried";  // row (e)'s result
};

class ProbeThroughPseudoTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        const QString program = QStringLiteral(DEVSIM_PROGRAM);
        if (program.isEmpty() || !QFileInfo(program).isExecutable())
            GTEST_SKIP() << "the devsim program is not built";
        QFile profile(dir_.filePath("pace.json"));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(BENCH_PACE);
    }

    // Runs in a folder of its own, where the probe names its results file itself.
    std::pair<int, std::string> probe(const QString& work, const QStringList& options = {}) const {
        QProcess cli;
        cli.setWorkingDirectory(work);
        cli.start(QStringLiteral(TORVANEX_FLASH),
                  QStringList{"--port", link_, "--baud", "460800"} + options + QStringList{"probe", "--scratch", "0x5D0000"});
        if (!cli.waitForStarted(10'000) || !cli.waitForFinished(120'000)) {
            cli.kill();
            cli.waitForFinished(5'000);
            return {-1, ""};
        }
        return {cli.exitCode(), (cli.readAllStandardOutput() + cli.readAllStandardError()).toStdString()};
    }

    QTemporaryDir dir_;
    QString link_ = dir_.filePath("ttyProbe");
};

TEST_F(ProbeThroughPseudoTerminal, TellsEachBrokenAssumptionAndTheLargestBlockApartAndLeavesTheFlashAsFound) {
    const ProbeCase cases[] = {
        {"devsim as it is", {}, {}},
        {"devsim --program-each-block", {"--program-each-block"}, {{'a', "held (none)"}}},
        {"devsim --forget-stream-on-request", {"--forget-stream-on-request"}, {{'a', "could not tell"}, {'b', "did not hold"}}},
        {"devsim --keep-old-rate", {"--keep-old-rate"}, {{'c', "did not hold"}}},
        {"devsim --repeated-block feed", {"--repeated-block", "feed"}, {{'d', "did not hold"}, {'f', "did not hold (not counted)"}}},
        {"devsim --largest-block 4096", {"--largest-block", "4096"}, {}, "up to 4096 bytes"},
    };
    int n = 0;
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString work = dir_.filePath(QString("run%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(work));
        DevsimProcess devsim(QStringLiteral(DEVSIM_PROGRAM), link_, dir_.filePath(QString("flash%1.bin").arg(n)));
        ASSERT_TRUE(devsim.start(QStringList{"--field-flash", "--limit-baud", "--profile", dir_.filePath("pace.json")} +
                                 c.devsim_options));
        const auto [status, out] = probe(work);
        devsim.stop();
        EXPECT_EQ(status, 0) << out;
        for (const auto& [key, published] : PUBLISHED_ROM) {
            const std::string row = std::string("| (") + key + ") | ";
            const std::size_t at = out.find(row);
            ASSERT_NE(at, std::string::npos) << out;
            const std::string line = out.substr(at, out.find('\n', at) - at);
            const auto other = c.otherwise.find(key);
            EXPECT_NE(line.find(" | " + (other == c.otherwise.end() ? published : other->second) + " | "), std::string::npos)
                << line;
        }
        EXPECT_NE(out.find("| (e) | the largest compressed data block the chip takes (every host sends 1024 bytes) | " +
                           c.largest + " | "),
                  std::string::npos)
            << out;
        const QStringList written = QDir(work).entryList({"torvanex-probe-*.json"}, QDir::Files);
        ASSERT_EQ(written.size(), 1) << out;
        EXPECT_NE(out.find("Wrote the probe's results to " + written[0].toStdString()), std::string::npos) << out;
        QFile json(QDir(work).filePath(written[0]));
        ASSERT_TRUE(json.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QJsonDocument::fromJson(json.readAll()).object().value("rates").isObject());
        EXPECT_EQ(devsim.flash(), field_flash()) << "the scratch region erased again and nothing else touched";
        const std::size_t table = out.find("Probe of ");
        std::cout << "\n" << c.name << ":\n\n" << (table == std::string::npos ? out : out.substr(table)) << std::flush;
    }
}

struct TraceCase {
    const char* name;
    QStringList devsim_options;
    int status;
    std::string last_line;
};

// The probe is what a first real chip meets, so its trace is what support gets when it goes wrong:
// one written as a write's is, frame by frame, and ended before the report's last line also when
// the probe fails in the middle of its steps.
TEST_F(ProbeThroughPseudoTerminal, WritesTheTraceNamedWithTraceAlsoWhenItFails) {
    const TraceCase cases[] = {
        {"a probe that finishes", {}, 0, "== end: done"},
        {"the cable pulled in the middle of the steps", {"--drop-after", "20000"}, 1, "== end: failed: the probe stopped early"},
    };
    int n = 0;
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString work = dir_.filePath(QString("trace%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(work));
        DevsimProcess devsim(QStringLiteral(DEVSIM_PROGRAM), link_, dir_.filePath(QString("traced%1.bin").arg(n)));
        ASSERT_TRUE(devsim.start(QStringList{"--field-flash"} + c.devsim_options));
        const QString trace = QDir(work).filePath(QString::fromUtf8("probe 기록.txt"));
        const auto [status, out] = probe(work, {"--trace", trace});
        devsim.stop();
        EXPECT_EQ(status, c.status) << out;
        QFile file(trace);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << out;
        const std::string text = file.readAll().toStdString();
        for (const std::string& fragment :
             {"# run: --port " + link_.toStdString() + " --baud 460800 --trace ", std::string(" probe --scratch 0x5D0000"),
              " ** open " + link_.toStdString() + " at 115200 baud", std::string(" -> SYNC size=36"), std::string(" <- SYNC value=0x"),
              std::string(" -> SPI_FLASH_MD5 size=16"), std::string(" -> FLASH_DEFL_BEGIN size="), std::string(" -> FLASH_DEFL_DATA size=")})
            EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text.substr(0, 2000);
        const std::size_t last = text.rfind('\n', text.size() - 2);
        EXPECT_NE(text.substr(last + 1).find(c.last_line), std::string::npos) << text.substr(last + 1);
        EXPECT_EQ(out.find("SYNC size"), std::string::npos) << "the trace stays out of the report";
    }
}

}  // namespace
