#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image_set.h"
#include "engine/update_job.h"
#include "flasher/include/flasher.h"
#include "tests/support/job_messages.h"
#include "tests/support/pass_through_transport.h"
#include "tests/support/sample_firmware_set.h"

// What the fault cases share: the sample firmware in an application folder, a flash that shows
// every byte a run touched, and the update job run on its own thread under a hang guard.
namespace faults {

using Bytes = std::vector<std::uint8_t>;

// Long enough for the slowest honest ending (a silent device, five connect attempts), short
// enough that a wait without a deadline shows up as a failure rather than a stuck suite.
inline constexpr std::chrono::seconds HANG_GUARD{15};

inline const Bytes& patterned_8mib() {
    static const Bytes flash = patterned_flash(8 * 1024 * 1024);
    return flash;
}

// The flash after a complete update over `before`.
inline Bytes updated_flash(const Bytes& before) { return flash_after(before, sample_firmware_set()); }

// Where the settings and records live: everything the sample images' sectors do not cover.
inline testing::AssertionResult only_image_sectors_differ(const Bytes& before, const Bytes& after) {
    if (before.size() != after.size())
        return testing::AssertionFailure() << "the flash changed size";
    std::vector<bool> inside(before.size(), false);
    for (const SampleImage& image : sample_firmware_set())
        std::fill(inside.begin() + image.offset, inside.begin() + std::ptrdiff_t(sector_end(image)), true);
    for (std::size_t at = 0; at < before.size(); ++at)
        if (!inside[at] && before[at] != after[at])
            return testing::AssertionFailure() << "flash byte 0x" << QString::number(at, 16).toStdString()
                                               << " outside the images changed";
    return testing::AssertionSuccess();
}

// An application folder inside a temporary directory, with the firmware folder beside the
// "executable" holding the sample set.
class AppFolder {
public:
    explicit AppFolder(const QString& name) : path_(root_.filePath(name)) { QDir().mkpath(path_); }

    QString path() const { return path_; }
    QString firmware_folder() const { return QDir(path_).filePath(QString::fromUtf16(FIRMWARE_FOLDER)); }

    void put_sample_set() const { sample_firmware::write_set(std::filesystem::path(firmware_folder().toStdU16String())); }

    void replace(std::string_view key, const Bytes& bytes) const {
        QFile file(fw(key, path_));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
    }

    void remove(std::string_view key) const { ASSERT_TRUE(QFile::remove(fw(key, path_))); }

private:
    QTemporaryDir root_;
    QString path_;
};

// Counts every byte the host puts on the wire, so a fault can be placed at a share of a run.
class CountingTransport : public PassThroughTransport {
public:
    CountingTransport(std::unique_ptr<flasher::Transport> inner, std::shared_ptr<std::atomic<std::size_t>> sent)
        : PassThroughTransport(std::move(inner)), sent_(std::move(sent)) {}

    void write(std::span<const std::uint8_t> bytes, flasher::Deadline deadline) override {
        *sent_ += bytes.size();
        PassThroughTransport::write(bytes, deadline);
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> sent_;
};

// Passes each run to the real flasher, first letting the test act at that moment of the job.
class ObservedFlasher : public flasher::Flasher {
public:
    using BeforeRun = std::function<void(const std::vector<std::string>& args)>;

    ObservedFlasher(std::unique_ptr<flasher::Flasher> inner, BeforeRun before_run)
        : inner_(std::move(inner)), before_run_(std::move(before_run)) {}

    int run(const std::vector<std::string>& args, const flasher::ReportWriter& report, flasher::TraceSink* trace) override {
        if (before_run_)
            before_run_(args);
        return inner_->run(args, report, trace);
    }

private:
    std::unique_ptr<flasher::Flasher> inner_;
    BeforeRun before_run_;
};

inline bool is_write_run(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "write-flash") != args.end();
}

struct JobOutcome {
    bool ended = false;  // false: no final message before the hang guard
    std::vector<ProgressMessage> messages;

    ProgressMessage last() const { return messages.empty() ? ProgressMessage{} : messages.back(); }
    std::size_t finals() const {
        return std::size_t(std::count_if(messages.begin(), messages.end(), [](const auto& m) { return m.kind != KIND_LOG; }));
    }
    bool logged(const std::string& phrase) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const auto& m) { return m.kind == KIND_LOG && m.text.find(phrase) != std::string::npos; });
    }
    std::string log_text() const {
        std::string text;
        for (const ProgressMessage& m : messages)
            text += m.kind + ": " + m.text + "\n";
        return text;
    }
};

// The whole update as the window starts it: every image key, on a thread of its own. A job still
// running at the guard is left to itself; everything it uses is shared with it, so nothing dangles.
// A failed job leaves its trace in `trace_folder`, where one is named.
inline JobOutcome run_job(std::shared_ptr<flasher::Flasher> flasher, const std::string& port, const QString& app_directory,
                          const QString& trace_folder = {}) {
    struct Shared {
        std::shared_ptr<flasher::Flasher> flasher;
        ProgressQueue q;
        std::atomic<bool> ended{false};
    };
    auto shared = std::make_shared<Shared>();
    shared->flasher = std::move(flasher);
    std::vector<std::string> need;
    for (const ImageEntry& entry : PARTS)
        need.emplace_back(entry.key);

    std::unique_ptr<QThread> worker(QThread::create([shared, port, need, app_directory, trace_folder] {
        run_update_job(*shared->flasher, port, need, shared->q, app_directory, {}, trace_folder);
        shared->ended = true;
    }));
    worker->start();
    JobOutcome outcome;
    if (!worker->wait(QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(HANG_GUARD)))) {
        worker.release();  // a hung job cannot be stopped; the process ends it
        return outcome;
    }
    outcome.ended = shared->ended;
    while (std::optional<ProgressMessage> m = shared->q.take())
        outcome.messages.push_back(std::move(*m));
    return outcome;
}

// A job that ended with exactly one final message, and that one is `expected`.
inline testing::AssertionResult ended_with(const JobOutcome& outcome, const ProgressMessage& expected) {
    if (!outcome.ended)
        return testing::AssertionFailure() << "no final message within " << HANG_GUARD.count() << " s";
    if (outcome.finals() != 1 || outcome.last() != expected)
        return testing::AssertionFailure() << "expected to end in " << expected.kind << ": " << expected.text << "\n"
                                           << outcome.log_text();
    return testing::AssertionSuccess();
}

}  // namespace faults
