#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

// Kinds a job posts; the window drops any other.
inline constexpr std::string_view KIND_LOG = "log";
inline constexpr std::string_view KIND_FAIL = "fail";
inline constexpr std::string_view KIND_DONE = "done";

struct ProgressMessage {
    std::string kind;
    std::string text;  // UTF-8

    bool operator==(const ProgressMessage&) const = default;
};

// The only thing the update's worker thread and the GUI thread share. Unbounded: posting never
// blocks the worker, and taking never waits.
class ProgressQueue {
public:
    void post(ProgressMessage message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }

    std::optional<ProgressMessage> take() {
        std::lock_guard lock(mutex_);
        if (messages_.empty())
            return std::nullopt;
        ProgressMessage message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

private:
    std::mutex mutex_;
    std::deque<ProgressMessage> messages_;
};
