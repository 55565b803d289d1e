#include "keep_awake.h"

// Desktop sessions elsewhere are the developers' own; nothing to hold off.
void keep_awake(bool) {}
