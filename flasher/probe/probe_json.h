#pragma once

#include <optional>
#include <string>

#include "flasher/probe/probe_results.h"

namespace flasher {

// The results as the JSON file holds them: the three rates under the names the simulated chip and
// the benches read (chip_pace.h), the timings behind them, and one entry per assumption.
std::string probe_json(const ProbeResults& results, const std::string& stamp);

struct WrittenResults {
    std::string path;
    std::string note;  // why it is not the file asked for, when it is not
};

// Writes the JSON to `asked`, or to a new torvanex-probe-STAMP.json in `folder` (numbered when that
// name is taken), never over a file that exists: a file asked for that turned up meanwhile sends
// the results to a new one instead. Throws Error(file) when nothing could be written.
WrittenResults write_probe_json(const std::string& json, const std::optional<std::string>& asked, const std::string& folder,
                                const std::string& stamp);

}  // namespace flasher
