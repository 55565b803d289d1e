/*
 * Feeds JSON rate files to devsim::apply_profile and checks the microsecond pacing fields it
 * leaves in a Faults, then does the same through the --profile option of parse_server_options. The
 * fixture writes each text to a real file in its temporary directory and passes the path on, so
 * reading and parsing are both exercised. Fields are preset before each direct call, which is how
 * an untouched value can be told from one that was set.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <string>

#include "devsim/pace_profile.h"
#include "devsim/server_options.h"

// The pace a probe measured on a real chip, taken up by the simulated chip: the three rates into its
// pacing fields, a rate the probe could not measure left alone, and a file that holds no rates
// refused with its name and why.
namespace {

using std::chrono::microseconds;

class PaceProfile : public ::testing::Test {
protected:
    // Opening with WriteOnly truncates, so cases can reuse one name. The QFile closes when the
    // function returns, which puts the text on disk before the caller reads it.
    std::string file(const std::string& name, const std::string& text) {
        const QString path = dir_.filePath(QString::fromStdString(name));
        QFile out(path);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.data(), static_cast<qint64>(text.size()));
        return path.toStdString();
    }

    QTemporaryDir dir_;
};

TEST_F(PaceProfile, TakesUpEachRateThatWasMeasuredAndLeavesTheRest) {
    struct Case {
        const char* name;
        std::string json;
        microseconds erase, md5, latency;
    };
    // Three different values, none of them a rate from the cases, so a field that was overwritten
    // or mixed up with another is noticed.
    const microseconds kept_erase{7}, kept_md5{8}, kept_latency{9};
    // Seconds and milliseconds both end up as microseconds: 0.29 s becomes 290000 and 2.3 ms
    // becomes 2300. A null rate and an absent one both keep the preset, while 0 counts as a
    // measurement and replaces it.
    const Case cases[] = {
        {"all three, as the probe writes them",
         R"({"probe": "torvanex-flash probe", "rates": {"erase_seconds_per_64k": 0.29, "md5_seconds_per_mb": 0.25,
             "turnaround_ms_per_block": 2.3}, "assumptions": []})",
         microseconds(290000), microseconds(250000), microseconds(2300)},
        {"a rate the probe could not measure", R"({"rates": {"erase_seconds_per_64k": 0.4, "md5_seconds_per_mb": null}})",
         microseconds(400000), kept_md5, kept_latency},
        {"a chip that takes no time", R"({"rates": {"erase_seconds_per_64k": 0, "md5_seconds_per_mb": 0, "turnaround_ms_per_block": 0}})",
         microseconds(0), microseconds(0), microseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devsim::Faults faults;
        faults.erase_time_per_block = kept_erase;
        faults.md5_time_per_mb = kept_md5;
        faults.reply_latency = kept_latency;
        devsim::apply_profile(file("profile.json", c.json), faults);
        EXPECT_EQ(faults.erase_time_per_block, c.erase);
        EXPECT_EQ(faults.md5_time_per_mb, c.md5);
        EXPECT_EQ(faults.reply_latency, c.latency);
    }
}

TEST_F(PaceProfile, AFileThatHoldsNoRatesIsRefusedNamingItAndWhy) {
    struct Case {
        const char* name;
        std::optional<std::string> json;  // no file at all when empty
        const char* says;
    };
    // The last column is a part of the message. A string, a negative number and a number far too
    // large for a microsecond count all share the "is not a number" wording.
    const Case cases[] = {
        {"no such file", std::nullopt, "cannot be read"},
        {"not JSON", "rates: fast", "is not a probe's results"},
        {"a JSON list", "[1, 2]", "not a JSON object"},
        {"no rates", R"({"probe": "torvanex-flash probe"})", "holds no \"rates\" object"},
        {"a rate in words", R"({"rates": {"erase_seconds_per_64k": "quick"}})", "erase_seconds_per_64k is not a number"},
        {"a negative rate", R"({"rates": {"md5_seconds_per_mb": -1}})", "md5_seconds_per_mb is not a number"},
        {"a rate past any chip", R"({"rates": {"turnaround_ms_per_block": 1e300}})", "turnaround_ms_per_block is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing creates missing.json, so this path fails at reading.
        const std::string path = c.json ? file("bad.json", *c.json) : dir_.filePath("missing.json").toStdString();
        devsim::Faults faults;
        faults.erase_time_per_block = microseconds(7);
        try {
            devsim::apply_profile(path, faults);
            ADD_FAILURE() << "accepted";
        } catch (const devsim::ProfileError& error) {
            const std::string why = error.what();
            EXPECT_NE(why.find(path), std::string::npos) << why;
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        }
        EXPECT_EQ(faults.erase_time_per_block, microseconds(7)) << "a refused file changes nothing";
    }
}

// On the program's command line the profile is one option among the others: a pacing option given
// after it overrides its rate, one given before is overridden by it.
TEST_F(PaceProfile, TheProgramTakesItInTheOrderOfItsOptions) {
    const std::string profile =
        file("p.json", R"({"rates": {"erase_seconds_per_64k": 0.5, "md5_seconds_per_mb": 0.3, "turnaround_ms_per_block": 4}})");
    // Options act from left to right: the erase time is 100 ms until the profile makes it 500 ms,
    // the MD5 time is 300 ms from the profile until the last option makes it 20 ms, and the
    // latency comes from the profile alone.
    const devsim::ServerOptions options = devsim::parse_server_options(
        {"--link", "x", "--erase-ms-per-64k", "100", "--profile", profile, "--md5-ms-per-mb", "20"});
    EXPECT_EQ(options.faults.erase_time_per_block, microseconds(500000));
    EXPECT_EQ(options.faults.md5_time_per_mb, microseconds(20000));
    EXPECT_EQ(options.faults.reply_latency, microseconds(4000));
    // Through the command line an unreadable profile has to arrive as a UsageError.
    EXPECT_THROW(devsim::parse_server_options({"--link", "x", "--profile", dir_.filePath("none.json").toStdString()}),
                 devsim::UsageError);
}

}  // namespace
