#pragma once

#include <cstdint>
#include <string>

#include "flasher/include/flasher.h"
#include "flasher/probe/probe_results.h"

namespace flasher {

// The probe's own words, in one place as the flasher's are in its report: what it does next, what
// went wrong on the way, and its results as a table that reads the same in a terminal and pasted
// into the README.
class ProbeLines {
public:
    explicit ProbeLines(ReportWriter writer) : writer_(std::move(writer)) {}

    void scratch(std::uint32_t offset, std::uint32_t size);
    void measuring(const std::string& what);
    void erasing_scratch();
    void step_failed(const std::string& what, const std::string& why);
    void connecting_again(const std::string& why);
    void stopped(const std::string& why);
    void scratch_left(std::uint32_t offset, bool erased, const std::string& why);
    void table(const ProbeResults& results);
    void results_written(const std::string& path, const std::string& note);

private:
    void line(const std::string& text);

    ReportWriter writer_;
};

// The results as Markdown tables: the rates beside what the flasher and the benches take them to
// be, and each assumption with its verdict and what the chip did.
std::string probe_table(const ProbeResults& results);
// What (e) found at each block size tried, in words.
std::string block_sizes_saw(const ProbeResults& results);

}  // namespace flasher
