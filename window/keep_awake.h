#pragma once

#include <QByteArray>

#include <functional>

// While an update writes, the PC must not go to sleep, nor its display go dark: a device left
// half-written would not start. The control for AppServices::keep_awake: on Windows a power
// request whose reason `powercfg /requests` shows; nothing elsewhere. GUI thread only.
std::function<void(bool on)> system_keep_awake();

// Whether a native event of the window says that the PC is about to suspend anyway (the lid, the
// power button): Windows' WM_POWERBROADCAST with PBT_APMSUSPEND. Never elsewhere.
bool is_suspend_notice(const QByteArray& event_type, void* message);
