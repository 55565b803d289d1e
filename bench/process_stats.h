#pragma once

#include <string>

// What the operating system can tell about this process and the machine (process_stats_posix.cpp
// reads Linux's /proc).
namespace bench {

// VmHWM: the most this process has held resident since it started, in bytes; 0 if unknown.
double peak_resident_bytes();

// The machine's load averages, as "load average 0.52 0.61 0.70". Timings stretch on a busy
// machine, so every report states it.
std::string load_note();

// Where the calling thread's time has gone since it started, in milliseconds: running on a CPU,
// and ready to run but waiting for one; and how often it waited for a page to come from disk.
// All 0 where the system does not say.
struct ThreadTimes {
    double running_ms = 0;
    double waiting_for_cpu_ms = 0;
    long major_faults = 0;
};
ThreadTimes this_thread_times();

}  // namespace bench
