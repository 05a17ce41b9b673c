// The response filter with a pattern that makes every search give up (each
// one runs to the engine's effort bound): the filter bar and the response
// window on screen, the pattern typed key by key over a large log, then lines
// arriving while it is in force. Reports the event loop's longest stall (a
// 1-ms timer's longest gap) and how far the views lag behind the log.
#include "app/app_root.h"
#include "bench_platform.h"
#include "pages/response/response_filter.h"
#include "pages/response/response_window.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"
#include "support/pty_serial_port_api.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <time.h>

namespace {
const QString costlyPattern = QStringLiteral("(x+)+\\d");

// CPU time of the calling thread, in nanoseconds.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The event loop's pulse: a 1-ms timer whose longest gap is the longest
// stall. On a machine shared with other work a gap may also be time the UI
// thread waited for a core, so the most CPU time the UI thread itself spent
// within one gap is reported beside it.
struct Pulse {
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 lastCpu = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    QTimer timer;
    Pulse() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (last >= 0) {
                longest = std::max(longest, now - last);
                longestCpu = std::max(longestCpu, cpu - lastCpu);
            }
            last = now;
            lastCpu = cpu;
        });
        clock.start();
        timer.start();
    }
    void report(benchmark::State& state) const {
        state.counters["longest_stall_ms"] = double(longest) / 1e6;
        state.counters["longest_ui_cpu_ms"] = double(longestCpu) / 1e6;
    }
};

// Runs the event loop for `ms`, calling `tick` every `everyMs` meanwhile.
void runFor(int ms, int everyMs = 0, const std::function<void()>& tick = {}) {
    QTimer ticker;
    if (tick) {
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, tick);
        ticker.start(everyMs);
    }
    // Asleep between events, as the window's loop is (a polling loop would
    // take a core from the filter's workers); the single shot ends the wait.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

struct Screen {
    BenchPlatform platform;
    AppRoot root{platform, std::make_shared<PtySerialPortApi>()};
    QWidget host;
    ResponseFilter* filter;
    ResponseWindow* window;
    Screen() {
        root.commSettingsStore().rxLineEnding(LineEnding::cr);
        auto* layout = new QVBoxLayout(&host);
        filter = new ResponseFilter(root.holdersFor<ResponseFilter>(), &host);
        window = new ResponseWindow(root.holdersFor<ResponseWindow>(), &host);
        layout->addWidget(filter);
        layout->addWidget(window);
        host.resize(900, 600);
        host.show();
        runFor(200);
    }
    ResponseLog& log() { return root.responseLog(); }
};

QByteArray xLines(qsizetype n) {
    return (QByteArray(35, 'x') + '\r').repeated(n);
}

// Types the pattern one key every 120 ms over 100,000 costly lines, then
// keeps the window open for two more seconds.
void BM_TypeCostlyPattern(benchmark::State& state) {
    for (auto _ : state) {
        Screen s;
        s.log().handleData(xLines(state.range(0)));
        runFor(200);
        s.filter->field()->setFocus();
        Pulse pulse;
        qsizetype typed = 0;
        runFor(int(costlyPattern.size()) * 120 + 2000, 120, [&] {
            if (typed < costlyPattern.size())
                QTest::keyClick(s.filter->field(), costlyPattern.at(typed++).toLatin1());
        });
        pulse.report(state);
        state.counters["scan_progress"] = s.log().filterProgress();
        state.counters["costly_lines"] = double(s.log().costlyCount());
        if (s.log().rxFilter() != costlyPattern)
            state.SkipWithError("the pattern did not take effect");
    }
}
BENCHMARK(BM_TypeCostlyPattern)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pattern in force over a small log, then 100 lines every 10 ms
// (10,000 lines/s) for five seconds.
void BM_CostlyPatternWhileLinesArrive(benchmark::State& state) {
    for (auto _ : state) {
        Screen s;
        s.log().handleData(xLines(10));
        s.log().rxFilter(costlyPattern);
        runFor(300);
        const QByteArray chunk = xLines(100);
        Pulse pulse;
        qsizetype maxLag = 0;
        QElapsedTimer clock;
        clock.start();
        runFor(5000, 10, [&] {
            s.log().handleData(chunk);
            maxLag = std::max(maxLag, s.log().filterLag());
        });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        pulse.report(state);
        state.counters["lines"] = double(s.log().fullCollection().size());
        state.counters["lines_filtered_per_s"] =
            double(s.log().fullCollection().size() - s.log().filterLag()) / seconds;
        state.counters["lag_lines_at_end"] = double(s.log().filterLag());
        state.counters["max_lag_lines"] = double(maxLag);
    }
}
BENCHMARK(BM_CostlyPatternWhileLinesArrive)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with a literal pattern: how far the views lag when filtering
// costs next to nothing.
void BM_LiteralPatternWhileLinesArrive(benchmark::State& state) {
    for (auto _ : state) {
        Screen s;
        s.log().rxFilter(QStringLiteral("x1"));
        runFor(300);
        QByteArray chunk;
        for (int i = 0; i < 100; ++i)
            chunk += "EPC 30" + QByteArray::number(i) + " xxxxxxxxxxxxxxxxxxxxxx\r";
        Pulse pulse;
        qsizetype maxLag = 0;
        runFor(5000, 10, [&] {
            s.log().handleData(chunk);
            maxLag = std::max(maxLag, s.log().filterLag());
        });
        pulse.report(state);
        state.counters["lines"] = double(s.log().fullCollection().size());
        state.counters["max_lag_lines"] = double(maxLag);
    }
}
BENCHMARK(BM_LiteralPatternWhileLinesArrive)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
