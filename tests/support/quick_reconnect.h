#pragma once

#include <chrono>

#include "flasher/session/native_flasher.h"

// For runs on the in-process chip, whose lost link comes back at once or not at all: waiting the
// updater's half a minute for a port that never returns would only slow the suite down.
inline flasher::SessionSettings quick_reconnect(flasher::ConnectSettings connect = {}) {
    flasher::SessionSettings settings;
    settings.connect = connect;
    settings.reconnect.wait = std::chrono::milliseconds(300);
    settings.reconnect.poll = std::chrono::milliseconds(20);
    return settings;
}
