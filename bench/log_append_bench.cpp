#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/bench_support.h"
#include "bench/bench_window.h"
#include "bench/process_stats.h"
#include "window/app.h"
#include "window/log_view.h"

// What appending lines to the window's log costs: `say` a line at a time (insert at the end, then
// scroll to the end), `say` in drains of 50 lines the way the pump takes a run of log lines (one
// edit of the document and one scroll per drain), the same insert without the scroll on the same
// widget, and `say` in a window that is not on screen.
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Lines like the flasher's report: short, mostly alike, now and then a long one that wraps.
QString report_line(std::int64_t i) {
    if (i % 50 == 49)
        return QStringLiteral("Wrote %1 bytes (%2 compressed) at 0x%3 in %4 seconds (%5 kbit/s) and the hash of "
                              "the data was verified against the file on the computer")
            .arg(1'200'000 + i)
            .arg(700'000 + i)
            .arg(0x10000 + i, 8, 16, QLatin1Char('0'))
            .arg(double(i % 97) / 3.0, 0, 'f', 1)
            .arg(330 + i % 40);
    return QStringLiteral("Writing at 0x%1... (%2 %)").arg(0x10000 + i * 0x400, 8, 16, QLatin1Char('0')).arg(i % 100);
}

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

enum class Append { say, say_in_drains, insert_only, say_unshown };

constexpr std::int64_t DRAIN_LINES = 50;

void append_lines(benchmark::State& state, Append how) {
    const std::int64_t lines = state.range(0);
    std::vector<QString> texts;
    for (std::int64_t i = 0; i < 200; ++i)
        texts.push_back(report_line(i));
    const QTemporaryDir app_dir;
    Seconds appending{};
    Seconds repainting{};
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<App>(bench::quiet_services(app_dir.path()));
        if (how != Append::say_unshown)
            app->show();
        settle();
        auto* log = app->findChild<QPlainTextEdit*>(QStringLiteral("log"));
        state.ResumeTiming();

        const auto began = Clock::now();
        std::optional<LogView::Batch> drain;
        for (std::int64_t i = 0; i < lines; ++i) {
            const QString& line = texts[std::size_t(i % std::int64_t(texts.size()))];
            if (how == Append::say_in_drains && i % DRAIN_LINES == 0) {
                drain.reset();
                drain.emplace(*static_cast<LogView*>(log));
            }
            if (how != Append::insert_only) {
                app->say(line);
            } else {
                QTextCursor end(log->document());
                end.movePosition(QTextCursor::End);
                end.insertText(line + u'\n');
            }
        }
        drain.reset();
        const auto appended = Clock::now();
        settle();  // the repaint that the appends asked for
        appending += appended - began;
        repainting += Clock::now() - appended;

        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["append_ms"] = appending.count() / runs * 1e3;
    state.counters["us_per_line"] = appending.count() / runs / double(lines) * 1e6;
    state.counters["repaint_ms"] = repainting.count() / runs * 1e3;
}

void say(benchmark::State& state) { append_lines(state, Append::say); }
void say_in_drains(benchmark::State& state) { append_lines(state, Append::say_in_drains); }
void insert_without_scroll(benchmark::State& state) { append_lines(state, Append::insert_only); }
// With nothing on screen the scroll moves no pixels: the difference to `say` is the scroll's blit.
void say_window_not_shown(benchmark::State& state) { append_lines(state, Append::say_unshown); }

BENCHMARK(say)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(say)->Arg(100'000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(say_in_drains)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(say_in_drains)->Arg(100'000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(insert_without_scroll)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(insert_without_scroll)->Arg(100'000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(say_window_not_shown)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The console table as usual, and a summary row per run of `say` for scripts/bench.sh.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Plain columns: the output usually goes through a pipe into scripts/bench.sh.
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        static const std::map<std::string, std::string> measures{
            {"say", "say x %s log lines"},
            {"say_in_drains", "say in drains of 50 x %s"},
            {"insert_without_scroll", "same insert, no scroll x %s"},
            {"say_window_not_shown", "say, window not shown x %s"},
        };
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const auto family = measures.find(name.substr(0, name.find('/')));
            if (family == measures.end() || run.counters.count("append_ms") == 0)
                continue;
            const std::string lines = name.substr(family->first.size() + 1, name.find('/', family->first.size() + 1) -
                                                                                 family->first.size() - 1);
            bench::print_result(bench::text(family->second.c_str(), lines.c_str()),
                                bench::text("%.0f ms (%.1f us/line, repaint %.0f ms)", run.counters.at("append_ms").value,
                                            run.counters.at("us_per_line").value, run.counters.at("repaint_ms").value),
                                "-", std::nullopt);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    bench::use_offscreen_platform_unless_set();
    QApplication application(argc, argv);
    std::printf("Log append cost: App::say a line at a time and in drains, and the insert alone (%s, %s)\n",
                bench::platform_note().toUtf8().constData(), bench::load_note().c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
