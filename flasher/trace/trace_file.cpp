#include "flasher/trace/trace_file.h"

#include <QFile>
#include <QString>

#include "flasher/include/flasher.h"

namespace flasher::trace {
namespace {

// Large enough that a full write's trace of a few thousand lines reaches the disk in a few dozen
// writes, small enough to be no weight.
constexpr std::size_t BUFFER_SIZE = 64 * 1024;

}  // namespace

TraceFile::TraceFile(const std::string& path)
    : path_(path), file_(std::make_unique<QFile>(QString::fromStdString(path))) {
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Error(ErrorKind::usage, "--trace '" + path + "' cannot be written: " + file_->errorString().toStdString());
    buffer_.reserve(BUFFER_SIZE + 512);
}

TraceFile::~TraceFile() { flush(); }

void TraceFile::line(std::string_view text) {
    if (!failure_.empty())
        return;
    buffer_ += text;
    buffer_ += '\n';
    if (buffer_.size() >= BUFFER_SIZE)
        flush();
}

void TraceFile::flush() {
    if (!failure_.empty() || buffer_.empty())
        return;
    const qint64 size = static_cast<qint64>(buffer_.size());
    if (file_->write(buffer_.data(), size) != size || !file_->flush())
        failure_ = file_->errorString().toStdString();
    buffer_.clear();
}

}  // namespace flasher::trace
