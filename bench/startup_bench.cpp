#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "bench/bench_support.h"
#include "bench/process_stats.h"
#include "flasher/session/native_flasher.h"
#include "updater/stream_guard.h"
#include "window/app.h"

// From process start to the window on screen. This program starts itself again as the measured
// process, which builds the window exactly as the updater's main() does (the updater has no way to
// say when its window is up), reports the moment the window's first paint is done, and exits.
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr char CHILD_FLAG[] = "--measured-start";
constexpr int RUNS = 7;
constexpr double TARGET_MS = 300;

double ms_since(Clock::time_point from) { return Millis(Clock::now() - from).count(); }

// The measured process: the updater's main() step by step, with a clock read between the steps.
int measured_start(int argc, char** argv) {
    const auto entered = Clock::now();
    guard_standard_streams();
    QApplication application(argc, argv);
    const double application_ms = ms_since(entered);
    App app(standard_services([] { return flasher::make_serial_flasher(); }));
    const double window_ms = ms_since(entered);

    // The first paint of any of the window's widgets starts the frame; the zero timer runs once
    // every paint of that frame has been delivered.
    struct FirstPaint : QObject {
        App* window = nullptr;
        std::function<void()> painted;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && painted && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->window() == window) {
                QTimer::singleShot(0, painted);
                painted = nullptr;
            }
            return false;
        }
    } first_paint;
    first_paint.window = &app;
    first_paint.painted = [&] {
        std::printf("shown %.3f %.3f %.3f %.1f\n", application_ms, window_ms, ms_since(entered),
                    bench::peak_resident_bytes() / 1e6);
        std::fflush(stdout);
        application.quit();
    };
    application.installEventFilter(&first_paint);
    app.show();
    return application.exec();
}

struct Start {
    double total_ms = 0;        // spawn to first paint done, as the parent saw it
    double in_main_ms = 0;      // main() entered to first paint done
    double application_ms = 0;  // main() entered to the QApplication built
    double window_ms = 0;       // main() entered to App built
    double resident_mb = 0;
};

std::optional<Start> one_start(const QString& program) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto spawned = Clock::now();
    child.start(program, {QString::fromLatin1(CHILD_FLAG)});
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(10'000))
        said += child.readAllStandardOutput();
    Start start;
    start.total_ms = ms_since(spawned);
    if (!child.waitForFinished(10'000))
        child.kill();
    if (std::sscanf(said.constData(), "shown %lf %lf %lf %lf", &start.application_ms, &start.window_ms, &start.in_main_ms,
                    &start.resident_mb) != 4)
        return std::nullopt;
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], CHILD_FLAG) == 0)
        return measured_start(argc, argv);

    bench::use_offscreen_platform_unless_set();
    QCoreApplication application(argc, argv);
    std::printf("Start-up: process start to the window's first paint, %d runs; the measured process builds App as\n"
                "the updater's main() does (QT_QPA_PLATFORM=%s, %s)\n",
                RUNS, qgetenv("QT_QPA_PLATFORM").constData(), bench::load_note().c_str());
    std::vector<Start> starts;
    for (int run = 0; run < RUNS; ++run) {
        const std::optional<Start> start = one_start(QCoreApplication::applicationFilePath());
        if (!start) {
            std::printf("  run %d: the measured process did not report its window\n", run + 1);
            continue;
        }
        starts.push_back(*start);
        std::printf("  run %d: %.1f ms (before main %.1f, QApplication %.1f, App %.1f, show to first paint %.1f);"
                    " resident %.1f MB\n",
                    run + 1, start->total_ms, start->total_ms - start->in_main_ms, start->application_ms,
                    start->window_ms - start->application_ms, start->in_main_ms - start->window_ms, start->resident_mb);
    }
    if (starts.empty()) {
        bench::print_result("start-up to window shown", "no run reported", "< 0.3 s", false);
        return 1;
    }
    std::vector<double> totals;
    for (const Start& start : starts)
        totals.push_back(start.total_ms);
    const double first = totals.front();
    std::sort(totals.begin(), totals.end());
    const double median = totals[totals.size() / 2];
    const double worst = totals.back();
    std::printf("  first %.1f ms, median %.1f ms, worst %.1f ms\n", first, median, worst);
    bench::print_result("start-up to window shown", bench::text("%.3f s (median; worst %.3f s)", median / 1e3, worst / 1e3),
                        "< 0.3 s", median < TARGET_MS);
    return 0;
}
