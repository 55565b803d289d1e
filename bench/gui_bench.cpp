#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_window.h"
#include "bench/process_stats.h"
#include "flasher/session/native_flasher.h"
#include "window/app.h"

// The window during a full update against the simulated chip at full speed (the devsim program
// on a pseudo-terminal, no throttling): how long the GUI thread's event loop ever stood still,
// and how much memory the process held at its peak.
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr auto PROBE_INTERVAL = 1ms;
constexpr double STALL_TARGET_MS = 16;
constexpr double MEMORY_TARGET_MB = 60;
constexpr auto UPDATE_DEADLINE = 180s;

// A 1 ms timer on the GUI thread: any gap between its runs beyond the interval is time the
// event loop could not turn.
class StallProbe {
public:
    struct Stall {
        double beyond_ms;
        double at_s;
        double ran_ms;     // the GUI thread on a CPU within the gap
        double queued_ms;  // the GUI thread ready to run but waiting for a CPU within the gap
        long major_faults; // pages it had to wait for from disk within the gap
    };

    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(int(PROBE_INTERVAL.count()));
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    void start(Clock::time_point origin) {
        began_ = origin;
        last_ = Clock::now();
        last_times_ = bench::this_thread_times();
        timer_.start();
    }
    void stop() { timer_.stop(); }

    // Largest first.
    std::vector<Stall> worst(std::size_t count) const {
        std::vector<Stall> sorted = stalls_;
        std::sort(sorted.begin(), sorted.end(), [](const Stall& a, const Stall& b) { return a.beyond_ms > b.beyond_ms; });
        sorted.resize(std::min(count, sorted.size()));
        return sorted;
    }
    std::size_t ticks() const { return ticks_; }
    std::size_t over(double ms) const {
        return std::size_t(std::count_if(stalls_.begin(), stalls_.end(), [ms](const Stall& s) { return s.beyond_ms > ms; }));
    }

private:
    void tick() {
        const auto now = Clock::now();
        const bench::ThreadTimes times = bench::this_thread_times();
        const double beyond = Millis(now - last_ - PROBE_INTERVAL).count();
        if (beyond > 0.5)
            stalls_.push_back({beyond, std::chrono::duration<double>(now - began_).count(),
                               times.running_ms - last_times_.running_ms,
                               times.waiting_for_cpu_ms - last_times_.waiting_for_cpu_ms,
                               times.major_faults - last_times_.major_faults});
        last_ = now;
        last_times_ = times;
        ++ticks_;
    }

    QTimer timer_;
    bench::ThreadTimes last_times_;
    Clock::time_point began_;
    Clock::time_point last_;
    std::vector<Stall> stalls_;
    std::size_t ticks_ = 0;
};

// Times every event the GUI thread handles at the top level, so a stall can be put down to the
// handler that ran through it, or to none (the thread was not running at all).
class TimedApplication : public QApplication {
public:
    struct Handled {
        double began_s;
        double ms;
        QString what;
    };

    using QApplication::QApplication;

    struct PaintCost {
        int count = 0;
        double total_ms = 0;
        double max_ms = 0;
    };

    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            return timed_paint(receiver, event);
        if (depth_++ > 0) {
            const bool result = QApplication::notify(receiver, event);
            --depth_;
            return result;
        }
        const auto began = Clock::now();
        const int type = event->type();
        const QString what = QString::fromLatin1(receiver->metaObject()->className()) + u' ' +
                             receiver->objectName() + QStringLiteral(" event %1").arg(type);
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const double ms = Millis(Clock::now() - began).count();
        if (ms > 2)
            slow_.push_back({std::chrono::duration<double>(began - origin_).count(), ms, what});
        return result;
    }

    void start_clock(Clock::time_point origin) {
        origin_ = origin;
        slow_.clear();
        paints_.clear();
    }
    // Paint handlers by widget class, since the clock started.
    const std::map<QString, PaintCost>& paints() const { return paints_; }
    // Handlers longer than 2 ms that ran within [from, to] seconds of the origin.
    std::vector<Handled> during(double from, double to) const {
        std::vector<Handled> found;
        for (const Handled& h : slow_)
            if (h.began_s + h.ms / 1e3 >= from && h.began_s <= to)
                found.push_back(h);
        return found;
    }

private:
    bool timed_paint(QObject* receiver, QEvent* event) {
        const auto began = Clock::now();
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const double ms = Millis(Clock::now() - began).count();
        PaintCost& cost = paints_[QString::fromLatin1(receiver->metaObject()->className()) + u' ' + receiver->objectName()];
        ++cost.count;
        cost.total_ms += ms;
        cost.max_ms = std::max(cost.max_ms, ms);
        return result;
    }

    int depth_ = 0;
    Clock::time_point origin_ = Clock::now();
    std::vector<Handled> slow_;
    std::map<QString, PaintCost> paints_;
};

}  // namespace

int main(int argc, char** argv) {
    bench::use_offscreen_platform_unless_set();
    TimedApplication application(argc, argv);
    std::printf("GUI thread during a full update against the unthrottled devsim program (%s, %s)\n",
                bench::platform_note().toUtf8().constData(), bench::load_note().c_str());

    const bench::SampleAppDir app_dir;
    bench::DevsimServer devsim({});
    if (devsim.link().isEmpty()) {
        std::printf("  %s\n", devsim.failure().c_str());
        bench::print_result("largest GUI stall in an update", "devsim did not start", "<= 16 ms", false);
        return 1;
    }

    // The program's own services, but for the port list, the boxes and where the firmware lies.
    AppServices services = standard_services([] { return flasher::make_serial_flasher(); });
    services.ports = std::make_shared<bench::FixedPorts>(
        std::vector<PortInfo>{{devsim.link(), QStringLiteral("USB-SERIAL CH340 (devsim)"), ADAPTER_VENDOR_ID}});
    auto boxes = std::make_shared<bench::AnsweringBoxes>();
    services.boxes = boxes;
    services.app_directory = [path = app_dir.path()] { return path; };

    App app(services);
    app.show();

    QEventLoop loop;
    QString outcome = QStringLiteral("no outcome before the deadline");
    QElapsedTimer update_clock;
    double update_seconds = 0;
    boxes->on_outcome = [&](const QString& title, const QString& text) {
        update_seconds = double(update_clock.nsecsElapsed()) / 1e9;
        outcome = title + QStringLiteral(": ") + text;
        // Keep probing a little: the last lines and the bar's reset are painted after the box.
        QTimer::singleShot(250, &loop, &QEventLoop::quit);
    };
    StallProbe probe;
    QTimer::singleShot(200, &app, [&] {
        const auto origin = Clock::now();
        application.start_clock(origin);
        probe.start(origin);
        QTimer::singleShot(50, &app, [&] {
            update_clock.start();
            app.start();
        });
    });
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(UPDATE_DEADLINE), &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();

    const bool done = outcome.startsWith(QStringLiteral("완료"));
    const auto worst = probe.worst(5);
    const double largest = worst.empty() ? 0.0 : worst.front().beyond_ms;
    std::printf("  outcome: %s after %.2f s\n", outcome.toUtf8().constData(), update_seconds);
    std::printf("  probe: %zu runs of a %lld ms timer; %zu gaps over 16 ms, %zu over 5 ms\n", probe.ticks(),
                static_cast<long long>(PROBE_INTERVAL.count()), probe.over(16), probe.over(5));
    std::printf("  largest stalls beyond the interval:");
    for (const auto& stall : worst)
        std::printf("  %.2f ms at %.2f s", stall.beyond_ms, stall.at_s);
    std::printf("\n");
    for (const auto& stall : worst) {
        const auto handlers = application.during(stall.at_s - stall.beyond_ms / 1e3 - 0.001, stall.at_s);
        std::printf("    the %.2f ms stall at %.2f s: the GUI thread ran %.2f ms, waited for a CPU %.2f ms, faulted %ld pages"
                    " in from disk;", stall.beyond_ms, stall.at_s, stall.ran_ms, stall.queued_ms, stall.major_faults);
        if (handlers.empty())
            std::printf(" no event handler over 2 ms");
        for (const auto& h : handlers)
            std::printf(" [%s: %.2f ms]", h.what.toUtf8().constData(), h.ms);
        std::printf("\n");
    }

    std::printf("  paint handlers during the update (widget: count, total, longest):\n");
    for (const auto& [widget, cost] : application.paints())
        if (cost.max_ms >= 0.5)
            std::printf("    %s: %d, %.1f ms, %.2f ms\n", widget.toUtf8().constData(), cost.count, cost.total_ms, cost.max_ms);

    const double peak = bench::peak_resident_bytes() / 1e6;
    std::printf("Peak resident memory of this process (VmHWM) over start-up and the full update: %.1f MB\n"
                "  (the window, the serial flasher on its worker thread and the probe; the chip is in the devsim process)\n",
                peak);

    if (!done) {
        bench::print_result("largest GUI stall in an update", "update did not finish", "<= 16 ms", false);
        bench::print_result("peak memory over an update", "update did not finish", "< 60 MB", false);
        return 1;
    }
    bench::print_result("largest GUI stall in an update", bench::text("%.1f ms", largest), "<= 16 ms",
                        largest <= STALL_TARGET_MS);
    bench::print_result("peak memory over an update", bench::text("%.1f MB", peak), "< 60 MB", peak < MEMORY_TARGET_MB);
    return 0;
}
