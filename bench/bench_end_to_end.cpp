// The full main page against the simulated reader over loopback TCP: the
// reader streams N lines of 40 bytes while the response window follows the
// tail. Reports the time to take every line, the peak memory growth of the
// process, the longest event-loop stall and how often the window painted,
// and checks the export for lost lines. The second argument turns the
// session recording on, so the two runs side by side give its cost.
#include "app/app_root.h"
#include "model/connection_settings.h"
#include "pages/main_page.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "state/device_connection.h"
#include "state/response_log.h"
#include "state/session_recorder.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"
#include "ui/qt_platform.h"

#include "process_status.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>
#include <sys/resource.h>

namespace {
// CPU time of all threads of this process.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// CPU time of the child processes waited for so far.
double childrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Makes VmHWM start again from the current resident size.
void resetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

QString readerSimPath() {
    const QString tools = qEnvironmentVariable("OSTRILO_TEST_TOOLS");
    return (tools.isEmpty() ? QCoreApplication::applicationDirPath() + "/../tools" : tools) +
           "/reader-sim";
}

// Runs the event loop until `done` holds or `ms` pass.
bool spinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // the loop must wake up even when nothing else happens
    wake.start(10);
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct PaintWatch : QObject {
    int paints = 0;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longestGap = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                longestGap = std::max(longestGap, now - last);
            last = now;
        }
        return false;
    }
};

void BM_StreamWhileFollowing(benchmark::State& state) {
    const qint64 lines = state.range(0);
    const bool recording = state.range(1) != 0;
    constexpr int lineBytes = 40;
    for (auto _ : state) {
        const double simCpuBefore = childrenCpuMs();
        QProcess sim;
        sim.start(readerSimPath(), {QStringLiteral("--port"), QStringLiteral("0")});
        QByteArray out;
        const QRegularExpression portLine(QStringLiteral("TCP port: (\\d+)"));
        QRegularExpressionMatch match;
        if (!sim.waitForStarted(10000) || !spinUntil(
                                              [&] {
                                                  sim.waitForReadyRead(100);
                                                  out += sim.readAllStandardOutput();
                                                  match = portLine.match(QString::fromUtf8(out));
                                                  return match.hasMatch();
                                              },
                                              10000)) {
            state.SkipWithError("reader-sim did not start");
            return;
        }
        const quint16 port = quint16(match.captured(1).toUInt());

        QtPlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        MainPage page(root.holdersFor<MainPage>());
        page.resize(1000, 700);
        page.show();
        ResponseWindowView* view = static_cast<ResponseWindow*>(page.responseWindow())->view();
        PaintWatch paints;
        paints.clock.start();
        view->viewport()->installEventFilter(&paints);
        DeviceConnection& connector = root.deviceConnection();
        bool ready = false;
        [](DeviceConnection& c, quint16 p, bool* done) -> QCoro::Task<void> {
            co_await c.setConnectionSettings(
                ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), p),
                false);
            co_await c.open();
            *done = true;
        }(connector, port, &ready);
        if (!spinUntil([&] { return ready; }, 20000) ||
            connector.connectionState() != DeviceConnectionState::connected) {
            state.SkipWithError("could not connect");
            return;
        }
        spinUntil([] { return false; }, 300); // settle the first frames

        // The event loop's pulse: a 1-ms timer whose longest gap is the longest stall.
        QElapsedTimer pulseClock;
        qint64 lastPulse = -1;
        qint64 longestStall = 0;
        QTimer pulse;
        pulse.setTimerType(Qt::PreciseTimer);
        pulse.setInterval(1);
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            const qint64 now = pulseClock.nsecsElapsed();
            if (lastPulse >= 0)
                longestStall = std::max(longestStall, now - lastPulse);
            lastPulse = now;
        });

        SessionRecorder& recorder = root.sessionRecorder();
        if (recording && !recorder.start()) {
            state.SkipWithError("could not start the recording");
            return;
        }
        const qint64 target = lines * lineBytes;
        const qint64 rssBefore = statusKiB("VmRSS");
        resetPeak();
        const int paintsBefore = paints.paints;
        paints.longestGap = 0;
        paints.last = -1;
        pulseClock.start();
        pulse.start();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = processCpuMs();
        connector.sendCommand({QStringLiteral("stream %1").arg(lines)});
        const bool all = spinUntil([&] { return connector.rxCount() >= target; }, 300000);
        const double seconds = clock.nsecsElapsed() / 1e9;
        // Every thread of the program, the recorder's writer included.
        state.counters["cpu_ms"] = processCpuMs() - cpuBefore;
        pulse.stop();
        // Let the window show the last line.
        spinUntil([] { return false; }, 100);
        if (recording) {
            // Returns at once; the writer completes the file in the background.
            recorder.stop();
            recorder.waitUntilWritten();
            state.counters["capture_MB"] = QFileInfo(recorder.filePath()).size() / 1e6;
        }
        const qint64 peak = statusKiB("VmHWM");

        QTemporaryDir dir;
        const QString exportPath = dir.filePath(QStringLiteral("export.txt"));
        bool exported = false;
        [](ResponseExport& r, QString path, bool* done) -> QCoro::Task<void> {
            co_await r.exportToTxt(path, {}, false);
            *done = true;
        }(root.responseExport(), exportPath, &exported);
        spinUntil([&] { return exported; }, 60000);
        qint64 exportedLines = 0;
        {
            QFile file(exportPath);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray text = file.readAll();
                for (qsizetype at = text.indexOf("Response: "); at >= 0;
                     at = text.indexOf("Response: ", at + 10))
                    ++exportedLines;
            }
        }

        state.counters["seconds"] = seconds;
        state.counters["lines_per_s"] = lines / seconds;
        state.counters["MB_per_s"] = target / seconds / 1e6;
        state.counters["peak_growth_MiB"] = (peak - rssBefore) / 1024.0;
        state.counters["bytes_per_line"] = (peak - rssBefore) * 1024.0 / lines;
        state.counters["longest_stall_ms"] = longestStall / 1e6;
        state.counters["paints"] = paints.paints - paintsBefore;
        state.counters["longest_paint_gap_ms"] = paints.longestGap / 1e6;
        state.counters["lines_lost"] = double(lines - exportedLines);
        if (!all)
            state.SkipWithError("not every byte arrived in time");
        else if (exportedLines != lines)
            state.SkipWithError("lines lost");

        connector.close();
        spinUntil(
            [&] { return connector.connectionState() == DeviceConnectionState::disconnected; },
            10000);
        sim.kill();
        sim.waitForFinished(10000);
        // The device's share of the two cores, for reading the figures above.
        state.counters["sim_cpu_ms"] = childrenCpuMs() - simCpuBefore;
    }
}
BENCHMARK(BM_StreamWhileFollowing)
    ->ArgNames({"lines", "recording"})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and logs go to a throw-away documents folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
