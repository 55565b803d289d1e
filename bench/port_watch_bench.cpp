#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "device/system_ports.h"
#include "window/app.h"

// What the window's once-a-second look at the port list costs on the GUI thread: the change stamp
// it reads every second, the whole look while nothing changes, and the listing it takes when the
// stamp moves (SetupAPI and the serial map on Windows, QSerialPortInfo elsewhere) or that
// [새로고침] and the press take. Builds for Windows too, where the listing is the one that matters.
namespace {

using Clock = std::chrono::steady_clock;

struct Spread {
    double median_ms;
    double worst_ms;
};

template <typename Step>
Spread time(int runs, Step step) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    constexpr int kRuns = 200;

    const SystemPortEnumerator system;
    std::size_t listed = 0;
    bool stamped = false;
    const Spread stamp = time(kRuns, [&] { stamped = system.change_stamp().has_value(); });
    const Spread listing = time(kRuns, [&] { listed = system.enumerate().size(); });

    AppServices services = standard_services({});
    App app(services);
    const Spread look = time(kRuns, [&] { app.watch_ports(); });

    std::printf("%zu ports listed; %d of each\n", listed, kRuns);
    std::printf("change stamp:             median %.4f ms, worst %.4f ms%s\n", stamp.median_ms, stamp.worst_ms,
                stamped ? "" : " (none here: every look lists)");
    std::printf("one look, nothing changed: median %.4f ms, worst %.4f ms\n", look.median_ms, look.worst_ms);
    std::printf("system listing:           median %.3f ms, worst %.3f ms\n", listing.median_ms, listing.worst_ms);
    std::printf("share of the GUI thread at one look a second: %.4f %%\n", look.median_ms / 1000.0 * 100.0);
    char value[128];
    std::snprintf(value, sizeof value, "%.4f ms (worst %.3f ms)", look.median_ms, look.worst_ms);
    std::printf("RESULT\tport watch, a look while nothing changes\t%s\t<= 16 ms\t%s\n", value,
                look.worst_ms <= 16.0 ? "met" : "NOT MET");
    std::snprintf(value, sizeof value, "%.1f ms (worst %.1f ms), %zu ports", listing.median_ms, listing.worst_ms, listed);
    std::printf("RESULT\tport listing, when a port comes or goes\t%s\t-\t-\n", value);
    return 0;
}
