#include "bench/process_stats.h"

#include <fstream>
#include <sstream>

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
    ThreadTimes times{running_ns / 1e6, waiting_ns / 1e6, 0};
    // The name in parentheses may hold spaces; the fields after it start with the state, and the
    // count of major faults is the tenth of them.
    std::ifstream stat("/proc/thread-self/stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(')');
    if (name_end != std::string::npos) {
        std::istringstream fields(line.substr(name_end + 1));
        std::string field;
        for (int i = 0; i < 10 && fields >> field; ++i)
            if (i == 9)
                times.major_faults = std::stol(field);
    }
    return times;
}

}  // namespace bench
