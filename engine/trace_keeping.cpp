/*
 * Saves a trace as a new text file in a given folder and words the log line that tells the user
 * how it went. keep_trace draws names from file_name_now until one can be created, then hands back
 * the path or a reason, which the caller passes to trace_kept_line or trace_not_kept_line.
 */
#include "engine/trace_keeping.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

// A name taken in the same second by another run, or by anything else, is passed over: a few
// random suffixes more find a free one long before this runs out.
constexpr int NAME_TRIES = 16;

QString file_name_now() {
    return QStringLiteral("torvanex-trace-%1-%2.txt")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
        .arg(QRandomGenerator::global()->bounded(0x10000), 4, 16, QLatin1Char('0'));
}

}  // namespace

QString default_trace_folder() {
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return temp.isEmpty() ? QDir::tempPath() : temp;
}

std::optional<QString> keep_trace(const MemoryTrace& trace, const QString& folder, std::string& why) {
    const std::string text = trace.text();
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        QFile file(QDir(folder).filePath(file_name_now()));
        // NewOnly makes the test for an existing file and its creation one step, so two runs
        // cannot both take the same name.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            why = file.errorString().toStdString();
            return std::nullopt;
        }
        const qint64 size = static_cast<qint64>(text.size());
        if (file.write(text.data(), size) != size || !file.flush()) {
            // The reason is read before remove(), which can replace the file's error with its own.
            why = file.errorString().toStdString();
            file.remove();
            return std::nullopt;
        }
        return QDir::toNativeSeparators(file.fileName());
    }
    why = "no free file name in " + QDir::toNativeSeparators(folder).toStdString();
    return std::nullopt;
}

std::string trace_kept_line(const QString& path) {
    return "통신 기록을 " + path.toStdString() + " 에 저장했습니다. 기기를 지원하는 담당자에게 이 파일을 보내 주세요.";
}

std::string trace_not_kept_line(const std::string& why) {
    return "통신 기록을 파일로 저장하지 못했습니다(" + why + ").";
}
