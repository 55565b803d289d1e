/*
 * Shared helpers of the bench programs: report lines on stdout, a temporary application directory
 * filled with sample firmware, and a devsim process with its link and flash file in a temporary
 * directory. The two classes do their setup in the constructor and hold the directories as
 * members, so the files last as long as the objects.
 */
#include "bench/bench_support.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "engine/image_set.h"
#include "tests/support/devsim_process.h"
#include "tools/sample_firmware.h"

namespace bench {

void print_result(std::string_view measure, std::string_view value, std::string_view target, std::optional<bool> met) {
    const char* verdict = !met ? "-" : *met ? "met" : "NOT MET";
    std::printf("RESULT\t%.*s\t%.*s\t%.*s\t%s\n", int(measure.size()), measure.data(), int(value.size()), value.data(),
                int(target.size()), target.data(), verdict);
    std::fflush(stdout);
}

std::string text(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args while it measures, so the second needs a copy: for "%d"
    // with 42 it measures 2, and size + 1 leaves room for the terminator.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(size > 0 ? std::size_t(size) : 0, '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

void use_offscreen_platform_unless_set() {
    // Must run before the QGuiApplication is built, which reads the variable then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString platform_note() { return QStringLiteral("Qt platform: %1").arg(QGuiApplication::platformName()); }

SampleAppDir::SampleAppDir() {
    const QString folder = QDir(dir_.path()).filePath(QString::fromUtf16(FIRMWARE_FOLDER));
    sample_firmware::write_set(std::filesystem::path(folder.toStdU16String()));
    for (const sample_firmware::Image& image : sample_firmware::make_set()) {
        total_ += image.bytes.size();
        listing_.push_back(text("%-22s %8zu bytes at 0x%06x", image.file_name.c_str(), image.bytes.size(), image.offset));
    }
}

DevsimServer::DevsimServer(const QStringList& fault_options)
    : process_(std::make_unique<DevsimProcess>(QStringLiteral(DEVSIM_PROGRAM), QDir(dir_.path()).filePath("ttyDEVSIM"),
                                               QDir(dir_.path()).filePath("flash.bin"))) {
    serving_ = process_->start(fault_options);
    if (!serving_)
        failure_ = "the devsim program did not start serving on " + process_->link().toStdString();
}

// Defined here, where DevsimProcess is a complete type, as unique_ptr needs to delete it. Members
// go in reverse order: the process before the directory it uses.
DevsimServer::~DevsimServer() = default;

QString DevsimServer::link() const { return serving_ ? process_->link() : QString(); }

}  // namespace bench
