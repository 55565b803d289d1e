#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flasher/connection/chip_connection.h"
#include "flasher/job/arguments.h"
#include "flasher/loader/loader.h"
#include "flasher/probe/probe_lines.h"
#include "flasher/probe/probe_results.h"
#include "flasher/report/report.h"
#include "flasher/trace/run_tracing.h"
#include "flasher/transport/transport.h"

namespace flasher {

struct ProbeSettings {
    ConnectSettings connect;
    // Where a results file the probe names itself goes, and the local time its name carries
    // ("YYYYMMDD-HHMMSS"); the current folder and the clock when not set.
    std::string folder = ".";
    std::function<std::string()> stamp;
    // How long a chip that went quiet after a step gone wrong is given to answer a SYNC: long enough
    // to finish erasing the whole scratch region on a worn flash.
    std::chrono::milliseconds patience{15000};
};

// `torvanex-flash probe`: measures how fast the chip erases, hashes and takes a data block, and
// tests what the flasher's recoveries take on trust, inside a scratch region it leaves erased. It
// reaches the chip, and reaches it again, the way an update does; what is its own is the scratch
// region, its steps and its results.
class ChipProbe {
public:
    // With `tracing`, every transport the probe makes writes the run's trace, and the trace ends
    // before the probe's last line, whether it finished or failed.
    ChipProbe(const Job& job, const ReportWriter& writer, const TransportFactory& make_transport, const ProbeSettings& settings,
              trace::RunTracing* tracing = nullptr);
    ChipProbe(const ChipProbe&) = delete;
    ChipProbe& operator=(const ChipProbe&) = delete;

    // Prints the results as a table and writes them as JSON, then throws Error if the probe stopped
    // early or could not leave the scratch region erased. A refusal throws before anything is erased.
    // Whatever ends the run is reported as the flasher reports a failure, its trace written out first.
    ProbeResults run();

    Activity activity = Activity::opening_port;
    std::string port;
    std::string json_written;  // the file the results went to, once written

private:
    void probe();
    void check_chip(const chip::ChipInfo& chip);
    void check_scratch();
    void end_trace(std::string_view how);
    template <typename Step>
    bool step(const std::string& what, Step&& body);
    bool probe_block_sizes();
    bool get_back_in_step();
    void back_in_step();
    void connect_again(const std::string& why);
    void leave_scratch_erased();

    Loader& loader() { return connection_.loader(); }

    const Job& job_;
    Report report_;
    ProbeLines lines_;
    const ProbeSettings& settings_;
    trace::RunTracing* tracing_;
    ChipConnection connection_;
    ProbeResults results_;
    std::string how_back_;  // how the probe last got back in step with the chip
};

// The command line's probe: parses `words`, runs, traced where --trace asks, and returns the exit
// status; throws Error, its failure line already reported, as the flasher's runs do.
int run_probe(const std::vector<std::string>& words, const ReportWriter& writer, const TransportFactory& make_transport,
              const ProbeSettings& settings = {});

}  // namespace flasher
