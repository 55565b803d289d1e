/*
 * Turns what a chip needs for its work into the forms the benches use: faults for the in-process
 * simulator, options for the devsim program, text for reports and seconds for a tally of traffic.
 * A Pace starts from the modelled figures; from_profile lays a probe's figures over them and reads
 * the same file again for turnarounds by block size. chip_time then prices a finished run's tally
 * at that pace.
 */
#include "bench/bench_pace.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

#include "devsim/pace_profile.h"
#include "flasher/chip/chip_pace.h"

namespace bench {
namespace {

using Seconds = std::chrono::duration<double>;

QString key(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

bool usable(const QJsonValue& turnaround) {
    // A missing key reads as an undefined value, which is not a double, so absent and mistyped
    // entries fail here; a turnaround of 0 passes.
    return turnaround.isDouble() && std::isfinite(turnaround.toDouble()) && turnaround.toDouble() >= 0;
}

// A data block's turnaround at each size a probe's file has one for, the file already read as a
// whole by apply_profile: 1 KiB from its rates, the larger sizes its row (e) found taken. A file
// from a probe before row (e), or whose larger sizes were all refused, has only the first.
std::map<std::uint32_t, double> turnaround_by_block(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text that is no JSON object gives an empty object here, so the lookups below find nothing
    // and the map stays empty.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    std::map<std::uint32_t, double> taken;
    const QJsonValue one_kib = root.value(key(flasher::chip::PACE_RATES_KEY)).toObject().value(key(flasher::chip::PACE_TURNAROUND_KEY));
    if (usable(one_kib))
        taken[1024] = one_kib.toDouble();
    const QJsonObject row = root.value(key(flasher::chip::PACE_LARGER_BLOCKS_KEY)).toObject();
    for (const QJsonValue& entry : row.value(key(flasher::chip::PACE_BLOCK_SIZES_KEY)).toArray()) {
        const QJsonObject size = entry.toObject();
        // A size that is missing or no number becomes -1 and fails the check for a positive block.
        const double block = size.value(key(flasher::chip::PACE_BLOCK_SIZE_KEY)).toDouble(-1);
        const QJsonValue turnaround = size.value(key(flasher::chip::PACE_TURNAROUND_KEY));
        // A later entry of the same size replaces an earlier one, the 1 KiB figure from the rates
        // included.
        if (block > 0 && usable(turnaround))
            taken[static_cast<std::uint32_t>(block)] = turnaround.toDouble();
    }
    return taken;
}

}  // namespace

Pace Pace::from_profile(const std::string& path) {
    Pace pace;
    // The faults start with the modelled figures, so a rate that apply_profile leaves alone comes
    // back unchanged. Programming time is not copied back.
    devsim::Faults faults = pace.paced();
    devsim::apply_profile(path, faults);
    pace.reply_latency = faults.reply_latency;
    pace.erase_per_64k = faults.erase_time_per_block;
    pace.md5_per_mb = faults.md5_time_per_mb;
    pace.profile = path;
    pace.turnaround_ms_by_block = turnaround_by_block(path);
    return pace;
}

devsim::Faults Pace::paced(devsim::Faults faults) const {
    faults.limit_to_baud = true;
    faults.reply_latency = reply_latency;
    faults.erase_time_per_block = erase_per_64k;
    faults.md5_time_per_mb = md5_per_mb;
    faults.program_time_per_page = program_per_page;
    return faults;
}

QStringList Pace::devsim_options() const {
    // The casts to whole milliseconds drop the rest: 1,999 us goes out as 1.
    QStringList options{"--limit-baud", "--latency-us", QString::number(reply_latency.count()), "--erase-ms-per-64k",
                        QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(erase_per_64k).count()),
                        "--md5-ms-per-mb", QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(md5_per_mb).count()),
                        "--program-us-per-page", QString::number(program_per_page.count())};
    if (profile)
        options << "--profile" << QString::fromStdString(*profile);
    return options;
}

std::string Pace::source() const {
    return profile ? "as the probe measured it in " + *profile : "an assumption: no real chip was timed";
}

std::string Pace::figures() const {
    const auto ms = [](std::chrono::microseconds t) { return std::chrono::duration<double, std::milli>(t).count(); };
    char text[200];
    std::snprintf(text, sizeof text, "reply latency %.3f ms, erase %.1f ms per 64 KiB, programming %.3f ms per 256-byte page, "
                  "hashing %.1f ms per MB", ms(reply_latency), ms(erase_per_64k), ms(program_per_page), ms(md5_per_mb));
    return text;
}

ChipTime chip_time(const WireTally& tally, const Pace& pace) {
    // Bytes are divided as doubles, so part of a block costs its share: 98,304 erased bytes at 100
    // ms per 64 KiB are 1.5 blocks and 0.15 s. Hashing counts by 1,000,000 bytes, not by MiB.
    return {double(tally.erased_bytes) / 65536.0 * Seconds(pace.erase_per_64k).count(),
            double(tally.programmed_bytes) / 256.0 * Seconds(pace.program_per_page).count(),
            double(tally.hashed_bytes) / 1e6 * Seconds(pace.md5_per_mb).count(),
            double(tally.requests) * Seconds(pace.reply_latency).count()};
}

}  // namespace bench
