#pragma once

// A windowed program may start without standard output or error. Where either is missing, a stream
// to the null device takes its place, so stray writes vanish instead of failing, and on POSIX so the
// next file the program opens cannot land on descriptor 1 or 2 and receive them.
void guard_standard_streams();
