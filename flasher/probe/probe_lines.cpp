/*
 * Puts the probe's progress and results into words. ProbeLines sends each message through its
 * writer and stays silent without one, while probe_table builds its Markdown from ProbeResults
 * alone and needs no writer. The rate rows set each measured value beside the flasher's own
 * limits, taken from the timeout constants so that the table follows them. block_sizes_saw serves
 * both this table and the JSON file.
 */
#include "flasher/probe/probe_lines.h"

#include "flasher/loader/timeouts.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

constexpr double BYTES_64K = 65536.0;

std::string seconds(const std::optional<double>& value) { return value ? format("%.3f s", *value) : "-"; }

// A table cell holds no line break and no bar of its own.
std::string cell(std::string text) {
    // Each character is replaced by one other, so "a|b" becomes "a/b" and a line break becomes a
    // space; either would otherwise split the table's row.
    for (char& c : text) {
        if (c == '|' || c == '\n')
            c = c == '|' ? '/' : ' ';
    }
    return text;
}

std::string erase_row(const ProbeResults& r) {
    const Timings& t = r.timings;
    // The rate decides whether anything is shown; a single timing that is missing beside it prints
    // as "-".
    const std::string measured = r.pace.erase_seconds_per_64k
                                     ? format("%.3f s per 64 KiB (a BEGIN of 64 KiB took %s, of 256 KiB %s)",
                                              *r.pace.erase_seconds_per_64k, seconds(t.begin_64k).c_str(), seconds(t.begin_256k).c_str())
                                     : "not measured";
    // The allowance is kept per 1,000,000 bytes and scaled to 65,536 here: 10 s per MB would show
    // as 0.66 s per 64 KiB.
    return "| erase | " + measured +
           format(" | %.2f s per 64 KiB (%.0f s per MB, at least %.0f s a BEGIN) |", ERASE_SECONDS_PER_MB * BYTES_64K / 1e6,
                  ERASE_SECONDS_PER_MB, std::chrono::duration<double>(DEFAULT_TIMEOUT).count());
}

std::string hashing_row(const ProbeResults& r) {
    const Timings& t = r.timings;
    // MB is 1,000,000 bytes in the rate, but the two timings are for binary sizes. Their
    // difference covers 786,432 bytes, so 0.786 s between them gives about 1 s per MB.
    const std::string measured = r.pace.md5_seconds_per_mb
                                     ? format("%.3f s per MB (256 KiB in %s, 1 MiB in %s)", *r.pace.md5_seconds_per_mb,
                                              seconds(t.md5_256k).c_str(), seconds(t.md5_1mb).c_str())
                                     : "not measured";
    return "| MD5 | " + measured +
           format(" | %.0f s per MB, at least %.0f s an MD5 |", MD5_SECONDS_PER_MB,
                  std::chrono::duration<double>(DEFAULT_TIMEOUT).count());
}

std::string turnaround_row(const ProbeResults& r) {
    const Timings& t = r.timings;
    // The 1 KiB is fixed text, not read from the results, so it has to be changed along with the
    // block size that measure_turnaround streams.
    const std::string measured =
        r.pace.turnaround_ms_per_block
            ? format("%.2f ms a block beyond its %.2f ms on the wire at %d baud (%d blocks of 1 KiB in %s)",
                     *r.pace.turnaround_ms_per_block, t.block_wire_ms, t.block_baud, t.block_count, seconds(t.blocks).c_str())
            : "not measured";
    return "| data block turnaround | " + measured +
           format(" | %.0f s a block |", std::chrono::duration<double>(DEFAULT_TIMEOUT).count());
}

}  // namespace

std::string block_sizes_saw(const ProbeResults& r) {
    std::string saw;
    for (const BlockSizeTry& tried : r.block_sizes) {
        if (!saw.empty())
            saw += ". ";
        // A size whose step ended without an outcome reads "not finished", followed by whatever
        // was noted for it.
        saw += std::to_string(tried.size) + " bytes " + (tried.take ? std::string(block_take_text(*tried.take)) : "not finished") +
               ": " + tried.saw;
    }
    return saw.empty() ? "not tested" : saw;
}

std::string probe_table(const ProbeResults& r) {
    std::string text = "| rate | measured | the flasher allows |\n|---|---|---|\n";
    text += erase_row(r) + "\n" + hashing_row(r) + "\n" + turnaround_row(r) + "\n\n";
    text += "| | assumption | result | what the probe saw |\n|---|---|---|---|\n";
    const auto row = [&](const AssumptionResult& a) {
        text += "| (" + std::string(a.key) + ") | " + std::string(a.statement) + " | " + result_text(a) + " | " + cell(a.saw) +
                " |\n";
    };
    // (e) in its place by its letter, though it measures rather than tests.
    for (const AssumptionResult& a : r.assumptions) {
        // Keys compare as text, so "d" comes before the (e) row and "f" after it. An assumption
        // with the key "e" itself would appear in neither loop.
        if (a.key < "e")
            row(a);
    }
    text += "| (e) | " + std::string(LARGEST_BLOCK) + " | " + r.largest_block() + " | " + cell(block_sizes_saw(r)) + " |\n";
    for (const AssumptionResult& a : r.assumptions) {
        if (a.key > "e")
            row(a);
    }
    return text;
}

void ProbeLines::line(const std::string& text) {
    if (writer_)
        writer_(text + "\n");
}

void ProbeLines::scratch(std::uint32_t offset, std::uint32_t size) {
    // The end shown is the last byte inside the region: 0x40000 bytes from 0x200000 end at
    // 0x23FFFF. The size must not be zero, or the end would lie before the start.
    line("The scratch region " + hex32(offset) + "-" + hex32(offset + size - 1) +
         " is erased; the probe writes only there and leaves it erased.");
}

void ProbeLines::measuring(const std::string& what) { line("Probing " + what + "..."); }

void ProbeLines::erasing_scratch() { line("Erasing the scratch region again..."); }

void ProbeLines::step_failed(const std::string& what, const std::string& why) {
    line("Could not finish " + what + " (" + why + "); getting back in step with the chip before the next...");
}

void ProbeLines::connecting_again(const std::string& why) {
    line("The chip has to be connected again (" + why + "); resetting it and setting up its flash again...");
}

void ProbeLines::stopped(const std::string& why) { line("The probe stops here: the chip could not be reached again (" + why + ")."); }

// The reason is used only when the erase failed; it is ignored otherwise.
void ProbeLines::scratch_left(std::uint32_t offset, bool erased, const std::string& why) {
    if (erased)
        line("The scratch region from " + hex32(offset) + " is erased again, as it was found.");
    else
        line("Warning: the scratch region from " + hex32(offset) + " could not be left erased (" + why +
             "); it may still hold the probe's test data, and a probe there is refused until it is erased: choose "
             "another --scratch next time.");
}

void ProbeLines::table(const ProbeResults& r) {
    line("");
    line("Probe of " + r.chip + " (" + size_text(r.flash_size) + " flash) on " + r.port + " at " + std::to_string(r.baud) +
         " baud, scratch " + hex32(r.scratch) + ":");
    line("");
    // Written directly because the table already ends its last row with a line break and line()
    // would add another. That also means testing the writer here.
    if (writer_)
        writer_(probe_table(r));
    line("");
}

void ProbeLines::results_written(const std::string& path, const std::string& note) {
    line("Wrote the probe's results to " + path + (note.empty() ? "." : " (" + note + ")."));
}

}  // namespace flasher
