#include "bench/bench_pace.h"

#include "devsim/pace_profile.h"

namespace bench {
namespace {

using Seconds = std::chrono::duration<double>;

}  // namespace

Pace Pace::from_profile(const std::string& path) {
    Pace pace;
    devsim::Faults faults = pace.paced();
    devsim::apply_profile(path, faults);
    pace.reply_latency = faults.reply_latency;
    pace.erase_per_64k = faults.erase_time_per_block;
    pace.md5_per_mb = faults.md5_time_per_mb;
    pace.profile = path;
    return pace;
}

devsim::Faults Pace::paced(devsim::Faults faults) const {
    faults.limit_to_baud = true;
    faults.reply_latency = reply_latency;
    faults.erase_time_per_block = erase_per_64k;
    faults.md5_time_per_mb = md5_per_mb;
    return faults;
}

QStringList Pace::devsim_options() const {
    QStringList options{"--limit-baud", "--latency-us", QString::number(reply_latency.count()), "--erase-ms-per-64k",
                        QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(erase_per_64k).count()),
                        "--md5-ms-per-mb", QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(md5_per_mb).count())};
    if (profile)
        options << "--profile" << QString::fromStdString(*profile);
    return options;
}

std::string Pace::source() const {
    return profile ? "as the probe measured it in " + *profile : "an assumption: no real chip was timed";
}

ChipTime chip_time(const WireTally& tally, const Pace& pace) {
    return {double(tally.erased_bytes) / 65536.0 * Seconds(pace.erase_per_64k).count(),
            double(tally.hashed_bytes) / 1e6 * Seconds(pace.md5_per_mb).count(),
            double(tally.requests) * Seconds(pace.reply_latency).count()};
}

}  // namespace bench
