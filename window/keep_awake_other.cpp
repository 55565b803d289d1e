#include "window/keep_awake.h"

// Desktop sessions elsewhere are the developers' own; nothing to hold off.
std::function<void(bool on)> system_keep_awake() {
    return [](bool) {};
}

bool is_suspend_notice(const QByteArray&, void*) { return false; }
