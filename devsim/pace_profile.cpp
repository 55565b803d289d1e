/*
 * Takes measured rates from a probe's JSON file into the pacing fields of a Faults.
 * apply_profile() finds the object of rates, rate() checks each value, and scaled() turns it into
 * whole microseconds. All three rates are read before a field is set, so a file that is refused
 * leaves `faults` untouched.
 */
#include "devsim/pace_profile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "flasher/chip/chip_pace.h"

namespace devsim {
namespace {

// Passes the length along, since a string_view need not end in a null character.
QString key(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

// Far beyond any chip, and still inside what the simulated chip's clock can hold.
constexpr double MOST = 1e6;

// A rate is a number of zero or more, or null where the probe could not measure it.
std::optional<double> rate(const std::string& path, const QJsonObject& rates, std::string_view name) {
    const QJsonValue value = rates.value(key(name));
    // A key that is absent counts as not measured, just like null.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || value.toDouble() < 0 || value.toDouble() > MOST)
        throw ProfileError(path + ": the rate " + std::string(name) + " is not a number from 0 to 1000000");
    return value.toDouble();
}

template <typename Duration>
Duration scaled(double value, double units_per_value) {
    // Rounds to the nearest unit: 0.29 seconds times 1e6 gives 290000 microseconds. The bound in
    // rate() keeps the product at 1e12 or less, well within llround's range.
    return Duration(static_cast<typename Duration::rep>(std::llround(value * units_per_value)));
}

}  // namespace

void apply_profile(const std::string& path, Faults& faults) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ProfileError(path + " cannot be read: " + file.errorString().toStdString());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Catches both text that does not parse and valid JSON with something else at the top, such as
    // an array; the message tells them apart.
    if (!document.isObject())
        throw ProfileError(path + " is not a probe's results: " +
                           (error.error != QJsonParseError::NoError ? error.errorString().toStdString() : "not a JSON object"));
    const QJsonValue rates = document.object().value(key(flasher::chip::PACE_RATES_KEY));
    // A missing key gives an undefined value, which fails this test too.
    if (!rates.isObject())
        throw ProfileError(path + " is not a probe's results: it holds no \"" + std::string(flasher::chip::PACE_RATES_KEY) +
                           "\" object");
    const auto erase = rate(path, rates.toObject(), flasher::chip::PACE_ERASE_KEY);
    const auto md5 = rate(path, rates.toObject(), flasher::chip::PACE_MD5_KEY);
    const auto turnaround = rate(path, rates.toObject(), flasher::chip::PACE_TURNAROUND_KEY);
    // The factors follow the units: erase and MD5 rates are in seconds, the turnaround in
    // milliseconds.
    if (erase)
        faults.erase_time_per_block = scaled<std::chrono::microseconds>(*erase, 1e6);
    if (md5)
        faults.md5_time_per_mb = scaled<std::chrono::microseconds>(*md5, 1e6);
    if (turnaround)
        faults.reply_latency = scaled<std::chrono::microseconds>(*turnaround, 1e3);
}

}  // namespace devsim
