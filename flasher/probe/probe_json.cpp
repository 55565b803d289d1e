/*
 * Turns the probe's results into one indented JSON document and stores it in a file that did not
 * exist before. probe_json builds the text from small helpers, one for each nested object, and
 * write_probe_json takes that text and finds a name for it. A value that was not measured stays in
 * the document as null, so the set of keys does not depend on how far the probe got.
 */
#include "flasher/probe/probe_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "flasher/include/flasher.h"
#include "flasher/job/arguments.h"
#include "flasher/probe/probe_lines.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

// Keys that more than one object of the file uses, each with one meaning wherever it is.
constexpr QLatin1StringView RESULT_KEY("result");
constexpr QLatin1StringView SAW_KEY("saw");
constexpr QLatin1StringView BLOCKS_SECONDS_KEY("data_blocks_seconds");
constexpr QLatin1StringView WIRE_MS_KEY("data_block_wire_ms");

QString q(const std::string& text) { return QString::fromStdString(text); }
// The length is passed on because a string_view need not end in a null character.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Null keeps "not measured" apart from 0.0, which is a possible result because the rates are
// clamped at zero.
QJsonValue number(const std::optional<double>& value) { return value ? QJsonValue(*value) : QJsonValue(); }

QJsonObject rates(const chip::ChipPace& pace) {
    QJsonObject object;
    object.insert(q(chip::PACE_ERASE_KEY), number(pace.erase_seconds_per_64k));
    object.insert(q(chip::PACE_MD5_KEY), number(pace.md5_seconds_per_mb));
    object.insert(q(chip::PACE_TURNAROUND_KEY), number(pace.turnaround_ms_per_block));
    return object;
}

// The block count, baud and wire time are not optional and are written as plain numbers even when
// data_blocks_seconds is null, so a reader must look at the seconds first.
QJsonObject timings(const Timings& t) {
    return {{"begin_64k_seconds", number(t.begin_64k)},
            {"begin_256k_seconds", number(t.begin_256k)},
            {"md5_256k_seconds", number(t.md5_256k)},
            {"md5_1mib_seconds", number(t.md5_1mb)},
            {"data_blocks", t.block_count},
            {BLOCKS_SECONDS_KEY, number(t.blocks)},
            {"data_blocks_baud", t.block_baud},
            {WIRE_MS_KEY, t.block_wire_ms}};
}

// A row of the table as the file holds it: the assumptions and (e) alike.
QJsonObject row(std::string_view key, std::string_view statement, const std::string& result, const std::string& saw) {
    return {{"key", q(key)}, {"assumption", q(statement)}, {RESULT_KEY, q(result)}, {SAW_KEY, q(saw)}};
}

QJsonObject block_sizes(const ProbeResults& r) {
    QJsonArray sizes;
    for (const BlockSizeTry& t : r.block_sizes) {
        // A null result means that this size was begun or listed but has no outcome; a null error
        // means that no refusal code was recorded.
        QJsonObject size{{q(chip::PACE_BLOCK_SIZE_KEY), static_cast<qint64>(t.size)},
                         {RESULT_KEY, t.take ? QJsonValue(q(block_take_text(*t.take))) : QJsonValue()},
                         {"blocks", t.blocks},
                         {BLOCKS_SECONDS_KEY, number(t.seconds)},
                         {WIRE_MS_KEY, t.wire_ms},
                         {"error", t.error_code ? QJsonValue(q(hex8(*t.error_code))) : QJsonValue()},
                         {SAW_KEY, q(t.saw)}};
        size.insert(q(chip::PACE_TURNAROUND_KEY), number(t.turnaround_ms));
        sizes.append(size);
    }
    // Starts from the same four keys as an assumption's row, then adds the array with one entry
    // per size, so (e) can be read like the others.
    QJsonObject object = row("e", LARGEST_BLOCK, r.largest_block(), block_sizes_saw(r));
    object.insert(q(chip::PACE_BLOCK_SIZES_KEY), sizes);
    return object;
}

// Opens `path` only if no file of that name exists, so that nothing is ever written over.
bool write_new(const QString& path, const std::string& json) {
    QFile file(path);
    // NewOnly makes the check for an existing file and its creation a single step, so a file that
    // appears just before the open is kept as well.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const auto size = static_cast<qint64>(json.size());
    // A short write counts as failure, and the flush brings out errors that QFile's own buffer
    // would otherwise hold back until the file is closed.
    return file.write(json.data(), size) == size && file.flush();
}

}  // namespace

std::string probe_json(const ProbeResults& r, const std::string& stamp) {
    QJsonArray assumptions;
    for (const AssumptionResult& a : r.assumptions) {
        QJsonObject object = row(a.key, a.statement, std::string(verdict_text(a.verdict)), a.saw);
        object.insert("answer", a.answer.empty() ? QJsonValue() : QJsonValue(q(a.answer)));
        assumptions.append(object);
    }
    QJsonArray failed;
    for (const FailedStep& step : r.failed_steps)
        failed.append(QJsonObject{{"step", q(step.what)}, {"why", q(step.why)}});
    // The sizes are cast to qint64 because QJsonValue has no constructor for unsigned integers and
    // the choice between its number types would be ambiguous. stopped_early is null for a probe
    // that ran to its end without trouble.
    QJsonObject root{{"probe", "torvanex-flash probe"},
                     {"time", q(stamp)},
                     {"port", q(r.port)},
                     {"chip", q(r.chip)},
                     {"mac", q(r.mac)},
                     {"flash_size", static_cast<qint64>(r.flash_size)},
                     {"scratch", q(hex32(r.scratch))},
                     {"scratch_size", static_cast<qint64>(SCRATCH_SIZE)},
                     {"baud", r.baud},
                     {"tested_baud", r.tested_baud},
                     {"timings", timings(r.timings)},
                     {"assumptions", assumptions},
                     {"failed_steps", failed},
                     {"scratch_left_erased", r.scratch_left_erased},
                     {"stopped_early", r.trouble.empty() ? QJsonValue() : QJsonValue(q(r.trouble))}};
    root.insert(q(chip::PACE_RATES_KEY), rates(r.pace));
    root.insert(q(chip::PACE_LARGER_BLOCKS_KEY), block_sizes(r));
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

WrittenResults write_probe_json(const std::string& json, const std::optional<std::string>& asked, const std::string& folder,
                                const std::string& stamp) {
    WrittenResults written;
    // A failure here does not end the call: the note records it, and the results go to a numbered
    // name in the folder instead.
    if (asked) {
        if (write_new(q(*asked), json))
            return {*asked, ""};
        written.note = *asked + " could not be made (it exists already, or its folder cannot be written to)";
    }
    const QDir dir(q(folder));
    // The first name has no number, the second ends in -2 and the last in -999.
    for (int n = 1; n < 1000; ++n) {
        const QString name = "torvanex-probe-" + q(stamp) + (n == 1 ? QString() : "-" + QString::number(n)) + ".json";
        const QString path = folder == "." ? name : dir.filePath(name);
        // write_new gives false both for a taken name and for a folder that cannot be written to.
        // Checking first tells them apart: a taken name moves on to the next number, while a
        // failed write ends the search, as another number would hardly help.
        if (QFileInfo::exists(path))
            continue;
        if (!write_new(path, json))
            break;
        written.path = path.toStdString();
        return written;
    }
    // Reached after a failed write or when all 999 names are taken; the note adds why the file
    // asked for failed too.
    throw Error(ErrorKind::file, "the probe's results could not be written to a new file in " + folder +
                                     (written.note.empty() ? "" : " (" + written.note + ")"));
}

}  // namespace flasher
