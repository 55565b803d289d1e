/*
 * Builds the help text from constant tables laid out in two columns. usage_text goes through the
 * commands, options and exit statuses in table order and hands each row to put_entry, which
 * indents the term and wraps the description beside or below it. option_help gives out the option
 * table itself, so the same rows serve the printed text and other callers. The tables only
 * describe: the command-line parser keeps its own list of what it accepts, so a changed option has
 * to be changed in both places.
 */
#include "flasher/job/usage.h"

namespace flasher {
namespace {

// The rows print in this order. The table lasts for the whole run of the program, which keeps the
// span from option_help and the views inside it valid.
constexpr OptionHelp OPTIONS[] = {
    {"--port", "PORT", "the serial port the device is on, e.g. COM3 or /dev/ttyUSB0 (required)", ""},
    {"--chip", "CHIP", "the chip expected to answer; only esp32c6 (default: esp32c6)", ""},
    {"--baud", "RATE",
     "the rate for writing, from 9600 to 4000000; every connection starts at 115200 and changes to RATE "
     "once the chip answers (default: 115200)",
     ""},
    {"--before", "MODE",
     "default-reset drives DTR and RTS to restart the chip into its serial loader; no-reset expects it "
     "to be there already (default: default-reset)",
     ""},
    {"--after", "MODE",
     "hard-reset restarts the chip into its firmware at the end; no-reset leaves it in its serial loader "
     "(default: hard-reset)",
     ""},
    {"--write-all", "", "write every image in full, even where the flash already holds it", ""},
    {"--force", "",
     "write although the chip refuses it by its security settings (Secure Boot: nothing below 0x8000; "
     "flash encryption: no plain images), an image says it was built for another chip or chip revision, "
     "or an image the chip starts fails its own checksum or SHA-256; such a write can leave the device "
     "unable to start",
     ""},
    {"--block-size", "N",
     "write-flash: send the compressed data in blocks of N bytes, one of 1024, 2048, 4096 or 6144, for "
     "measuring a write on the bench with a chip whose probe took blocks that large; a chip that refuses "
     "them ends the run, and the updater never asks for them (default: 1024)",
     ""},
    {"--trace", "FILE",
     "write a line for every frame to and from the chip and every event of the port (opened, baud, "
     "DTR and RTS, lost, reopened, closed) to FILE, replacing it, for support when a run fails",
     ""},
    {"--help", "", "print this text and exit", "-h"},
    {"--version", "", "print the version and exit", ""},
};

struct Entry {
    std::string_view term;
    std::string_view text;
};

// The term holds the command with its own words. "write-flash OFFSET FILE..." is 26 characters,
// too wide for the column, so its description starts on the next line, while chip-id shares a line
// with its own.
constexpr Entry COMMANDS[] = {
    {"chip-id", "connect, name the chip that answers, then reset it as --after says"},
    {"write-flash OFFSET FILE...",
     "write each FILE at its flash OFFSET (hexadecimal with 0x), leaving in place each 64 KiB the flash "
     "already holds (see --write-all), check each by MD5 read-back, then reset the chip as --after says; "
     "flash outside the images' own sectors is never erased"},
    {"probe --scratch OFFSET [--json FILE]",
     "measure what the flasher assumes of the chip: how fast it erases and hashes, how long a data block "
     "takes, and whether a block is in the flash when answered, a stream survives a SYNC and an MD5, SYNC "
     "is answered at the new rate after a baud change whose answer was lost, what it does with a block "
     "sent twice, and whether it takes data blocks of 2048, 4096 and 6144 bytes (up to the first it does "
     "not); prints a table and writes it as JSON to FILE (default: a new "
     "torvanex-probe-YYYYMMDD-HHMMSS.json in the current folder; an existing file is never overwritten). "
     "It erases and writes only the 256 KiB from OFFSET (hexadecimal with 0x, on a 64 KiB boundary, past "
     "the first 64 KiB), which must be erased to begin with, and leaves them erased; a chip with Secure "
     "Boot or flash encryption is refused. --baud names the rate whose change it tests (460800 when left "
     "at 115200)"},
};

constexpr Entry EXIT_STATUSES[] = {
    {"0", "success: the chip answered and, for write-flash, every image was written and verified; for probe, "
          "the probe ran to its end and left the scratch region erased, whatever it found"},
    {"1", "the run failed (port, connection, chip, file or verification); the report's last lines and "
          "standard error say why"},
    {"2", "the command line was not understood; no port was opened"},
};

// Longer than WIDTH, yet printed without wrapping, so it can be copied as one command.
constexpr std::string_view EXAMPLE =
    "torvanex-flash --port COM3 --baud 460800 write-flash 0x0 bootloader.bin 0x8000 partition-table.bin "
    "0x610000 ota_data_initial.bin 0x10000 stock-ota0.app 0x310000 ble_gps_bridge.bin";

// Counted from the left edge, margin included: text at column 24 has 79 - 24 = 55 characters a
// line.
constexpr std::size_t WIDTH = 79;
constexpr std::size_t INDENT = 2;
constexpr std::size_t TEXT_COLUMN = 24;
// An indent of 2, one digit and a gap of 2 come to exactly 5; a two-digit status would push its
// text to the next line.
constexpr std::size_t STATUS_TEXT_COLUMN = 5;

// A term on the left and its text wrapped in a column of its own; a term too wide for its column
// puts the text on the lines below it.
void put_entry(std::string& out, std::string_view term, std::string_view text, std::size_t column = TEXT_COLUMN) {
    std::string line(INDENT, ' ');
    line += term;
    // The 2 is the gap kept between term and text. At column 24 a term of 20 characters still
    // fits, as 2 + 20 + 2 = 24; one of 21 gets a line to itself.
    if (line.size() + 2 > column) {
        out += line + '\n';
        line.clear();
    }
    // Pads a short term up to the column, or makes a blank margin after a wide one. From here on,
    // a line longer than column is one that already has words.
    line.resize(column, ' ');
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // The last word has no space after it. npos + 1 would wrap to 0 and hand back the same
        // text, so without this case the loop would not end.
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        const bool line_has_words = line.size() > column;
        // The 1 is the space before the word: at 70 characters a word of 8 still fits, making 79,
        // and one of 9 starts a new line. A word too long for any line goes on an empty one and
        // runs over, with no blank line above it.
        if (line_has_words && line.size() + 1 + word.size() > WIDTH) {
            out += line + '\n';
            line.assign(column, ' ');
        }
        if (line.size() > column)
            line += ' ';
        line += word;
    }
    // The loop writes a line only when the next word does not fit, so the last line is still
    // waiting here.
    out += line + '\n';
}

}  // namespace

std::span<const OptionHelp> option_help() { return OPTIONS; }

std::string usage_text() {
    std::string out =
        "Usage: torvanex-flash [OPTIONS] chip-id\n"
        "       torvanex-flash [OPTIONS] write-flash OFFSET FILE [OFFSET FILE]...\n"
        "       torvanex-flash [OPTIONS] probe --scratch OFFSET [--json FILE]\n"
        "\n"
        "Writes firmware to an ESP32-C6 through its ROM serial loader.\n"
        "Options go before the command.\n"
        "\nCommands:\n";
    for (const Entry& command : COMMANDS)
        put_entry(out, command.term, command.text);
    out += "\nOptions:\n";
    for (const OptionHelp& option : OPTIONS) {
        // The short name goes in front and the value behind, each only when present, as in "-h,
        // --help" and "--baud RATE".
        std::string term;
        if (!option.short_name.empty())
            (term += option.short_name) += ", ";
        term += option.name;
        if (!option.value.empty())
            (term += ' ') += option.value;
        put_entry(out, term, option.text);
    }
    out += "\nExit status:\n";
    for (const Entry& status : EXIT_STATUSES)
        put_entry(out, status.term, status.text, STATUS_TEXT_COLUMN);
    out += "\nExample, the five images of a TORVANEX-410 update:\n";
    (out += std::string(INDENT, ' ')) += EXAMPLE;
    out += '\n';
    return out;
}

}  // namespace flasher
