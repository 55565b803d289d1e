/*
 * Feeds word lists to the flasher's command-line parser and checks what comes out: a filled Job, a
 * Request, or a thrown flasher::Error. Accepted lines are compared with whole Jobs, so an option
 * that leaks into a field it does not own fails the comparison as well. Refused lines are judged
 * by the error's kind and a phrase of its message. parse_command_line can answer with help or
 * version as well as a run, while parse_arguments takes only a run, and the tests hold the two
 * apart. The last test walks the usage text's own option table through the parser. The tests share
 * only constant data and helpers, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "flasher/include/flasher.h"
#include "flasher/job/arguments.h"
#include "flasher/job/usage.h"
#include "tests/support/appending.h"

using flasher::Command;
using flasher::Job;
using flasher::ResetAfter;
using flasher::ResetBefore;

namespace {

// Holds options only, so a caller appends the command and its operands after it: the parser
// refuses an option that follows the command. These six words plus "chip-id" make the seven-word
// vector.
Words base(const std::string& port = "COM3") { return {"--chip", "esp32c6", "--port", port, "--baud", "460800"}; }

// The default for `after` mirrors what the parser must fill in when --after is absent, so most
// rows need not name it.
Job job(const std::string& port, int baud, Command command, ResetAfter after = ResetAfter::hard_reset,
        std::vector<flasher::ImageArgument> images = {}) {
    // Starts from a default Job. Fields without a parameter here, such as before, force,
    // block_size and trace, keep their defaults, and a case that needs another value sets it on
    // the returned Job.
    Job expected;
    expected.port = port;
    expected.baud = baud;
    expected.command = command;
    expected.after = after;
    expected.images = std::move(images);
    return expected;
}

struct GoodCase {
    const char* name;
    Words words;
    // The complete result, not just the fields the words mention.
    Job expected;
};

// Has a space and non-ASCII letters, so a parser that split or re-encoded a path would fail the
// comparison. The closing backslash lets a file name be appended directly.
const std::string HANGUL_DIR = "C:\\Program Files\\토르바넥스\\펌웨어\\";

// Rows also pin the finer rules: without --baud the rate is 115200, the prefix 0X counts as
// hexadecimal, and the word after an offset is a file name even if it starts with dashes. Images
// keep the order given: in the five-image row 0x610000 stays ahead of 0x10000.
TEST(ArgumentsTest, ParsesEveryVectorTheUpdaterSendsAndTheOptionVariants) {
    Job no_reset_both = job("/dev/ttyUSB0", 115200, Command::chip_id, ResetAfter::no_reset);
    no_reset_both.before = ResetBefore::no_reset;
    Job everything = job("p", 115200, Command::write_flash, ResetAfter::hard_reset, {{0x0, "a.bin"}});
    everything.write_all = true;
    Job forced = job("p", 115200, Command::write_flash, ResetAfter::hard_reset, {{0x0, "a.bin"}});
    forced.force = true;
    Job probe = job("COM3", 460800, Command::probe);
    // A multiple of 0x10000 (0x5D times it), as the parser demands of a scratch offset. The rows
    // spell it with both upper-case and lower-case digits.
    probe.scratch = 0x5D0000;
    // Its row puts --json ahead of --scratch, so the probe's own options are shown to work in that
    // order too.
    Job probe_to_file = probe;
    probe_to_file.json_path = HANGUL_DIR + "probe.json";
    Job smaller_blocks = job("p", 115200, Command::write_flash, ResetAfter::hard_reset, {{0x0, "a.bin"}});
    // Differs from the default on purpose. The row naming 6144 expects a Job with block_size
    // untouched, which proves that 6144 is the default.
    smaller_blocks.block_size = 1024;
    Job traced = job("COM3", 460800, Command::chip_id);
    // The row passes this same string as the word after --trace, so input and expectation cannot
    // drift apart.
    traced.trace = "C:\\Users\\기술자\\trace run.txt";
    const GoodCase cases[] = {
        {"chip identification, 7 words", base() + Words{"chip-id"}, job("COM3", 460800, Command::chip_id)},
        {"write of five images, 17 words",
         base() + Words{"write-flash", "0x0", HANGUL_DIR + "bootloader.bin", "0x8000", HANGUL_DIR + "partition-table.bin",
                        "0x610000", HANGUL_DIR + "ota_data_initial.bin", "0x10000", HANGUL_DIR + "stock.bin", "0x310000",
                        HANGUL_DIR + "bridge.bin"},
         job("COM3", 460800, Command::write_flash, ResetAfter::hard_reset,
             {{0x0, HANGUL_DIR + "bootloader.bin"},
              {0x8000, HANGUL_DIR + "partition-table.bin"},
              {0x610000, HANGUL_DIR + "ota_data_initial.bin"},
              {0x10000, HANGUL_DIR + "stock.bin"},
              {0x310000, HANGUL_DIR + "bridge.bin"}})},
        {"reset run, 9 words", base() + Words{"--after", "hard-reset", "chip-id"}, job("COM3", 460800, Command::chip_id)},
        {"defaults: only a port", {"--port", "/dev/ttyUSB0", "chip-id"}, job("/dev/ttyUSB0", 115200, Command::chip_id)},
        {"no reset either side",
         {"--before", "no-reset", "--after", "no-reset", "--port", "/dev/ttyUSB0", "chip-id"},
         no_reset_both},
        {"port name with odd characters and upper-case hex",
         {"--port", "\\\\.\\COM12", "write-flash", "0X1F000", "a b.bin"},
         job("\\\\.\\COM12", 115200, Command::write_flash, ResetAfter::hard_reset, {{0x1F000, "a b.bin"}})},
        {"a path that looks like an option", {"--port", "p", "write-flash", "0x0", "--weird.bin"},
         job("p", 115200, Command::write_flash, ResetAfter::hard_reset, {{0x0, "--weird.bin"}})},
        {"writing everything, comparing nothing", {"--write-all", "--port", "p", "write-flash", "0x0", "a.bin"}, everything},
        {"writing past the chip's own refusals", {"--force", "--port", "p", "write-flash", "0x0", "a.bin"}, forced},
        {"a probe", base() + Words{"probe", "--scratch", "0x5D0000"}, probe},
        {"a probe writing its results where told", base() + Words{"probe", "--json", HANGUL_DIR + "probe.json", "--scratch", "0x5d0000"},
         probe_to_file},
        {"blocks of 1 KiB for the bench", {"--block-size", "1024", "--port", "p", "write-flash", "0x0", "a.bin"}, smaller_blocks},
        {"blocks of 6 KiB named, as without the option",
         {"--block-size", "6144", "--port", "p", "write-flash", "0x0", "a.bin"},
         job("p", 115200, Command::write_flash, ResetAfter::hard_reset, {{0x0, "a.bin"}})},
        {"a trace to a file, its name as given", base() + Words{"--trace", traced.trace, "chip-id"}, traced},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal would throw out of this loop and end the test, leaving the later rows
        // unchecked.
        EXPECT_EQ(flasher::parse_arguments(c.words), c.expected);
    }
}

// Has no name field: the words themselves label the row in a failure.
struct BadCase {
    Words words;
    const char* says;  // a word the one-line reason must contain
};

// Position matters as much as spelling: --after behind chip-id is refused though valid before it,
// and --scratch ahead of probe is unknown because it belongs to that command.
TEST(ArgumentsTest, RefusesAnythingElseWithOneUsageLine) {
    // Several numbers sit just past a limit. 4294971392 is 2^32 + 4096, which would pass as 4096
    // if cut to 32 bits, and 0x100000000 is one more than a 32-bit offset can hold. Scratch
    // 0x5D1000 lies 0x1000 past a 64 KiB boundary, while 0x0 is on one and so needs a refusal of
    // its own. An offset written as 4096 is refused for its missing 0x, not read as decimal.
    const BadCase cases[] = {
        {{}, "no command"},
        {{"--port", "COM3"}, "no command"},
        {{"chip-id"}, "--port is required"},
        {{"--port", "COM3", "flash-id"}, "unknown command"},
        {{"--port", "COM3", "--verbose", "chip-id"}, "unknown option"},
        {{"--port"}, "needs a value"},
        {{"--port", "COM3", "--baud"}, "needs a value"},
        {{"--port", "", "chip-id"}, "port name"},
        {{"--chip", "esp32", "--port", "COM3", "chip-id"}, "not supported"},
        {{"--port", "COM3", "--baud", "fast", "chip-id"}, "baud"},
        {{"--port", "COM3", "--baud", "-460800", "chip-id"}, "baud"},
        {{"--port", "COM3", "--baud", "460800x", "chip-id"}, "baud"},
        {{"--port", "COM3", "--baud", "99999999999", "chip-id"}, "baud"},
        {{"--port", "COM3", "--baud", "300", "chip-id"}, "baud"},
        {{"--port", "COM3", "--before", "usb-reset", "chip-id"}, "--before"},
        {{"--port", "COM3", "--after", "soft-reset", "chip-id"}, "--after"},
        {{"--port", "COM3", "chip-id", "--after", "hard-reset"}, "options go before the command"},
        {{"--port", "COM3", "write-flash", "0x0", "a.bin", "--after", "no-reset"}, "options go before the command"},
        {{"--port", "COM3", "write-flash"}, "at least one"},
        {{"--port", "COM3", "write-flash", "0x0"}, "no file"},
        {{"--port", "COM3", "write-flash", "0x0", "a.bin", "0x8000"}, "no file"},
        {{"--port", "COM3", "write-flash", "4096", "a.bin"}, "hexadecimal"},
        {{"--port", "COM3", "write-flash", "0x", "a.bin"}, "hexadecimal"},
        {{"--port", "COM3", "write-flash", "0x10g00", "a.bin"}, "hexadecimal"},
        {{"--port", "COM3", "write-flash", "0x100000000", "a.bin"}, "hexadecimal"},
        {{"--port", "COM3", "write-flash", "0x0", ""}, "empty"},
        {{"--port", "COM3", "--write-all", "chip-id"}, "only with write-flash"},
        {{"--port", "COM3", "--force", "chip-id"}, "--force goes only with write-flash"},
        {{"--port", "COM3", "write-flash", "0x0", "a.bin", "--write-all"}, "options go before the command"},
        {{"--port", "COM3", "probe"}, "probe needs --scratch OFFSET"},
        {{"--port", "COM3", "probe", "--json", "p.json"}, "probe needs --scratch OFFSET"},
        {{"--port", "COM3", "probe", "--scratch"}, "needs a value"},
        {{"--port", "COM3", "probe", "--scratch", "5D0000"}, "hexadecimal"},
        {{"--port", "COM3", "probe", "--scratch", "0x5D1000"}, "64 KiB boundary"},
        {{"--port", "COM3", "probe", "--scratch", "0x0"}, "would erase the bootloader"},
        {{"--port", "COM3", "probe", "--scratch", "0x5D0000", "--json", ""}, "--json needs a file name"},
        {{"--port", "COM3", "probe", "--scratch", "0x5D0000", "0x10000", "a.bin"}, "unexpected word"},
        {{"--port", "COM3", "--scratch", "0x5D0000", "probe"}, "unknown option"},
        {{"--port", "COM3", "--force", "probe", "--scratch", "0x5D0000"}, "--force goes only with write-flash"},
        {{"--port", "COM3", "--block-size", "3072", "write-flash", "0x0", "a.bin"}, "not one of 1024, 2048, 4096 or 6144"},
        {{"--port", "COM3", "--block-size", "8192", "write-flash", "0x0", "a.bin"}, "not one of 1024, 2048, 4096 or 6144"},
        {{"--port", "COM3", "--block-size", "0", "write-flash", "0x0", "a.bin"}, "not one of 1024, 2048, 4096 or 6144"},
        {{"--port", "COM3", "--block-size", "0x1000", "write-flash", "0x0", "a.bin"}, "not one of 1024, 2048, 4096 or 6144"},
        {{"--port", "COM3", "--block-size", "4096 ", "write-flash", "0x0", "a.bin"}, "not one of 1024, 2048, 4096 or 6144"},
        {{"--port", "COM3", "--block-size", "+4096", "write-flash", "0x0", "a.bin"}, "not one of 1024, 2048, 4096 or 6144"},
        {{"--port", "COM3", "--block-size", "4294971392", "write-flash", "0x0", "a.bin"}, "not one of 1024, 2048, 4096 or 6144"},
        {{"--port", "COM3", "--block-size"}, "needs a value"},
        {{"--port", "COM3", "--block-size", "4096", "chip-id"}, "--block-size goes only with write-flash"},
        {{"--port", "COM3", "--block-size", "4096", "probe", "--scratch", "0x5D0000"}, "--block-size goes only with write-flash"},
        {{"--port", "COM3", "write-flash", "0x0", "a.bin", "--block-size", "4096"}, "options go before the command"},
        {{"--port", "COM3", "--trace"}, "needs a value"},
        {{"--port", "COM3", "--trace", "", "chip-id"}, "--trace needs a file name"},
        {{"--port", "COM3", "chip-id", "--trace", "t.txt"}, "options go before the command"},
    };
    for (const BadCase& c : cases) {
        std::string shown;
        // Brackets make empty words and stray spaces visible: an empty port name shows as
        // [--port][][chip-id].
        for (const auto& word : c.words)
            shown += "[" + word + "]";
        SCOPED_TRACE(shown);
        try {
            flasher::parse_arguments(c.words);
            // Reached only if nothing was thrown. It records a failure without leaving the test,
            // so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const flasher::Error& error) {
            EXPECT_EQ(error.kind(), flasher::ErrorKind::usage);
            const std::string reason = error.what();
            EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
            // The reason has to stay on one line, so even a trailing newline fails.
            EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        }
    }
}

}  // namespace

namespace {

// The answer is given as soon as the word is met, so what follows is not judged: --version wins
// over the unknown option and command behind it, and -h over a write-flash that lacks its file.
TEST(ArgumentsTest, HelpAndVersionAnswerInsteadOfARunWhereverTheyStandAmongTheOptions) {
    struct Case {
        Words words;
        flasher::Request asked;
    };
    const Case cases[] = {
        {{"--help"}, flasher::Request::help},
        {{"-h"}, flasher::Request::help},
        {{"--version"}, flasher::Request::version},
        {{"--port", "COM3", "--baud", "460800", "--help"}, flasher::Request::help},
        {{"--port", "COM3", "-h", "write-flash", "0x0"}, flasher::Request::help},
        {{"--version", "--bogus", "flash-id"}, flasher::Request::version},
        {{"--port", "COM3", "chip-id"}, flasher::Request::run},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // Only the request is compared. A lone --help passes, so no port is needed to ask for it.
        EXPECT_EQ(flasher::parse_command_line(c.words).request, c.asked);
    }
}

// The words are taken from left to right: --bogus is refused before the --help behind it is
// reached, the reverse of --version followed by --bogus.
TEST(ArgumentsTest, HelpIsNoOptionOnceTheCommandHasBegunNorPartOfARun) {
    const Words cases[] = {
        {"--port", "COM3", "chip-id", "--help"},
        {"--port", "COM3", "write-flash", "0x0", "a.bin", "--help"},
        {"--bogus", "--help"},
    };
    for (const Words& words : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_THROW(flasher::parse_command_line(words), flasher::Error);
    }
    for (const char* asked : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(asked);
        try {
            // The line would be a valid run without the word under test. parse_arguments returns a
            // Job, which cannot express a request for help, so it must throw.
            flasher::parse_arguments({"--port", "COM3", asked, "chip-id"});
            ADD_FAILURE() << "a run took " << asked;
        } catch (const flasher::Error& error) {
            EXPECT_EQ(error.kind(), flasher::ErrorKind::usage);
        }
    }
}

// The usage text is written by hand beside the parser: an option it shows must be one the
// parser takes, or a user following the text gets "unknown option".
TEST(ArgumentsTest, EveryOptionTheUsageTextShowsIsOneTheParserKnows) {
    for (const flasher::OptionHelp& option : flasher::option_help()) {
        // Both spellings are tried, and an option without a short form leaves that name empty.
        for (std::string_view name : {option.name, option.short_name}) {
            if (name.empty())
                continue;
            SCOPED_TRACE(std::string(name));
            Words words{"--port", "COM3", std::string(name)};
            // The placeholder from the usage text stands in for a value. Without it the parser
            // would take chip-id as the value and find no command.
            if (!option.value.empty())
                words.emplace_back(option.value);
            words.emplace_back("chip-id");
            try {
                // Not throwing passes too. parse_command_line is used because parse_arguments
                // refuses --help, -h and --version. Other refusals are tolerated, such as --force
                // going only with write-flash, since they show that the option was recognised.
                flasher::parse_command_line(words);
            } catch (const flasher::Error& error) {
                // A placeholder value may be refused; the option itself must not be.
                EXPECT_EQ(std::string(error.what()).find("unknown option"), std::string::npos) << error.what();
            }
        }
    }
}

}  // namespace
