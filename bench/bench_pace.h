#pragma once

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bench/counting_transport.h"
#include "devsim/faults.h"
#include "devsim/modelled_pace.h"

namespace bench {

// How fast the simulated chip works in a bench: the modelled pace (no real chip was timed) unless a
// probe of a real chip says otherwise (`torvanex-flash probe`'s JSON).
struct Pace {
    std::chrono::microseconds reply_latency = devsim::modelled_pace::REPLY_LATENCY;
    std::chrono::microseconds erase_per_64k = devsim::modelled_pace::ERASE_PER_64K;
    std::chrono::microseconds md5_per_mb = devsim::modelled_pace::MD5_PER_MB;  // per 1,000,000 bytes hashed
    // The probe does not measure programming, so this one stays the model's.
    std::chrono::microseconds program_per_page = devsim::modelled_pace::PROGRAM_PER_PAGE;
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
    // The four figures on one line, for a bench's table header.
    std::string figures() const;
};

// What the chip spends of a run at this pace: erasing, programming, hashing, and the latency before
// each answer.
struct ChipTime {
    double erase = 0;
    double programming = 0;
    double hashing = 0;
    double latency = 0;
    double total() const { return erase + programming + hashing + latency; }
};

ChipTime chip_time(const WireTally& tally, const Pace& pace);

}  // namespace bench
