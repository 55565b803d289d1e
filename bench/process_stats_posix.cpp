#include "process_stats.h"

#include <fstream>

namespace bench {

double peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;  // the kernel's "kB" are KiB
    }
    return 0;
}

std::string load_note() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(loadavg >> one >> five >> fifteen))
        return "load average unknown";
    return "load average " + one + " " + five + " " + fifteen;
}

ThreadTimes this_thread_times() {
    // Nanoseconds on the CPU, nanoseconds waiting on a run queue, time slices.
    std::ifstream schedstat("/proc/thread-self/schedstat");
    double running_ns = 0;
    double waiting_ns = 0;
    if (!(schedstat >> running_ns >> waiting_ns))
        return {};
    return {running_ns / 1e6, waiting_ns / 1e6};
}

}  // namespace bench
