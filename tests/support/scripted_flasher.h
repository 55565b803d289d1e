#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "flasher/include/flasher.h"

// A stand-in for the flasher: each run is answered by the next step of a script, and every
// argument vector it was given is recorded.
class ScriptedFlasher : public flasher::Flasher {
public:
    using Step = std::function<int(const std::vector<std::string>& args, const flasher::ReportWriter& report)>;

    explicit ScriptedFlasher(std::vector<Step> steps) : steps_(std::move(steps)) {}

    int run(const std::vector<std::string>& args, const flasher::ReportWriter& report, flasher::TraceSink*) override {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            index = calls_.size();
            calls_.push_back(args);
        }
        if (index >= steps_.size())
            throw flasher::Error(flasher::ErrorKind::usage, "script ran out of steps");
        return steps_[index](args, report);
    }

    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // A step that writes `report` in one chunk and ends with `status`.
    static Step says(std::string report, int status = 0) {
        return [report = std::move(report), status](const auto&, const flasher::ReportWriter& write) {
            write(report);
            return status;
        };
    }

    // A step that writes `report` and then fails with an error carrying `text`.
    static Step fails(std::string report, std::string text) {
        return [report = std::move(report), text = std::move(text)](const auto&, const flasher::ReportWriter& write) -> int {
            write(report);
            throw flasher::Error(flasher::ErrorKind::connection, text);
        };
    }

private:
    std::vector<Step> steps_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};
