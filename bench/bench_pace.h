#pragma once

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bench/counting_transport.h"
#include "devsim/faults.h"

namespace bench {

// How fast the simulated chip works in a bench: the benches' own assumption (no real chip was
// timed) unless a probe of a real chip says otherwise (`torvanex-flash probe`'s JSON).
struct Pace {
    std::chrono::microseconds reply_latency{1000};
    std::chrono::microseconds erase_per_64k{290000};
    std::chrono::microseconds md5_per_mb{250000};  // per 1,000,000 bytes hashed
    std::optional<std::string> profile;            // the probe's file the pace came from
    // A data block's turnaround at each block size the probe's row (e) found taken, in milliseconds.
    std::map<std::uint32_t, double> turnaround_ms_by_block;

    // The assumption with every rate the probe measured put in its place. Throws devsim::ProfileError.
    static Pace from_profile(const std::string& path);

    // `faults` with the link held to its baud rate and the chip at this pace.
    devsim::Faults paced(devsim::Faults faults = {}) const;
    // The same for the devsim program: the profile itself where there is one, so that the program
    // reads it as a user's would.
    QStringList devsim_options() const;
    // Where the pace came from, for the printed report.
    std::string source() const;
};

// What the chip spends of a run at this pace: erasing, hashing, and the latency before each answer.
struct ChipTime {
    double erase = 0;
    double hashing = 0;
    double latency = 0;
    double total() const { return erase + hashing + latency; }
};

ChipTime chip_time(const WireTally& tally, const Pace& pace);

}  // namespace bench
