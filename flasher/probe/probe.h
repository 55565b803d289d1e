#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flasher/job/arguments.h"
#include "flasher/loader/loader.h"
#include "flasher/probe/probe_lines.h"
#include "flasher/probe/probe_results.h"
#include "flasher/report/report.h"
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
// tests what the flasher's recoveries take on trust, inside a scratch region it leaves erased.
class ChipProbe {
public:
    ChipProbe(const Job& job, const ReportWriter& writer, const TransportFactory& make_transport, const ProbeSettings& settings);
    ~ChipProbe();
    ChipProbe(const ChipProbe&) = delete;
    ChipProbe& operator=(const ChipProbe&) = delete;

    // Prints the results as a table and writes them as JSON, then throws Error if the probe stopped
    // early or could not leave the scratch region erased. A refusal throws before anything is erased.
    // Whatever ends the run is reported as the flasher reports a failure.
    ProbeResults run();

    Activity activity = Activity::opening_port;
    std::string port;
    std::string json_written;  // the file the results went to, once written

private:
    void probe();
    void connect();
    void prepare_flash();
    void check_scratch();
    template <typename Step>
    bool step(const std::string& what, Step&& body);
    bool probe_block_sizes();
    bool get_back_in_step();
    void back_in_step();
    void connect_again(const std::string& why);
    void leave_scratch_erased();

    const Job& job_;
    Report report_;
    ProbeLines lines_;
    const TransportFactory& make_transport_;
    const ProbeSettings& settings_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<Loader> loader_;
    ProbeResults results_;
    std::string how_back_;  // how the probe last got back in step with the chip
};

// The command line's probe: parses `words`, runs, and returns the exit status; throws Error, its
// failure line already reported, as the flasher's runs do.
int run_probe(const std::vector<std::string>& words, const ReportWriter& writer, const TransportFactory& make_transport,
              const ProbeSettings& settings = {});

}  // namespace flasher
