#pragma once

// While an update writes, the PC must not go to sleep: a device left half-written would not start.
// Called on the GUI thread only.
void keep_awake(bool on);
