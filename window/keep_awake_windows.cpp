#include "keep_awake.h"

#include <windows.h>

// The request belongs to the calling thread and lasts until it is withdrawn, so it is made and
// withdrawn on the GUI thread, which outlives every update.
void keep_awake(bool on) {
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}
