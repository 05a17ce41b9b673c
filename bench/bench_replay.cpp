// Replay of a recording into the main page while the response window follows
// the tail: the time to play every record as fast as possible and the longest
// stall of the event loop meanwhile. The second benchmark reads a recording
// whose second line is one huge hex line without a newline: the time until
// the replay gives up, and the longest stall.
#include "app/app_root.h"
#include "model/capture_format.h"
#include "pages/main_page.h"
#include "state/response_log.h"
#include "state/session_replay.h"
#include "support/pty_serial_port_api.h"
#include "ui/qt_platform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <time.h>

namespace {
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

// CPU time of the calling thread, nanoseconds.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The event loop's pulse: a 1-ms timer whose longest gap is the longest
// stall. On a loaded machine a gap also holds time the thread was not
// scheduled; the UI thread's own CPU time between two pulses is what the
// program kept it busy.
struct Pulse {
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 lastCpu = -1;
    qint64 longest = 0;
    qint64 longestBusy = 0;
    QTimer timer;
    Pulse() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (last >= 0) {
                longest = std::max(longest, now - last);
                longestBusy = std::max(longestBusy, cpu - lastCpu);
            }
            last = now;
            lastCpu = cpu;
        });
        clock.start();
        timer.start();
    }
};

// Plays `path` as fast as possible into a shown main page; reports the
// seconds and the longest stall.
void playInto(benchmark::State& state, const QString& path, qint64 expectEntries) {
    QtPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    root.start();
    MainPage page(root.holdersFor<MainPage>());
    page.resize(1000, 700);
    page.show();
    spinUntil([] { return false; }, 300); // settle the first frames
    SessionReplay& replay = root.sessionReplay();
    Pulse pulse;
    QElapsedTimer clock;
    clock.start();
    if (!replay.start(path, SessionReplay::Pace::fastest)) {
        state.SkipWithError("the replay did not start");
        return;
    }
    const bool done = spinUntil([&] { return !replay.isPlaying(); }, 600000);
    state.counters["seconds"] = clock.nsecsElapsed() / 1e9;
    state.counters["longest_stall_ms"] = pulse.longest / 1e6;
    state.counters["longest_busy_ms"] = pulse.longestBusy / 1e6;
    const qint64 entries = root.responseLog().fullCollection().size();
    state.counters["entries"] = double(entries);
    if (!done)
        state.SkipWithError("the replay did not end in time");
    else if (expectEntries >= 0 && entries < expectEntries)
        state.SkipWithError("records lost");
}

void BM_ReplayAsFastAsPossible(benchmark::State& state) {
    const qint64 records = state.range(0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stream.jsonl"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the recording");
            return;
        }
        const qint64 t0 = 1765922700000000;
        file.write(CaptureWriter::headerLine(t0, QDateTime::currentDateTime()));
        QByteArray block;
        for (qint64 i = 0; i < records; ++i) {
            // One line of the reader's stream per chunk, 40 bytes, CR included.
            QByteArray line = "L" + QByteArray::number(i).rightJustified(8, '0') + ' ';
            line += QByteArray(39 - line.size(), 'x') + '\r';
            CaptureWriter::appendDataLine(block, t0 + i * 10, CaptureDirection::rx, line);
            if (block.size() > (1 << 20)) {
                file.write(block);
                block.clear();
            }
        }
        file.write(block);
    }
    for (auto _ : state)
        playInto(state, path, records);
}
BENCHMARK(BM_ReplayAsFastAsPossible)
    ->ArgNames({"records"})
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplayOneHugeLine(benchmark::State& state) {
    const qint64 mib = state.range(0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.jsonl"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the recording");
            return;
        }
        file.write(CaptureWriter::headerLine(1, QDateTime::currentDateTime()));
        file.write("{\"t\":2,\"d\":\"rx\",\"hex\":\"");
        const QByteArray hex(1 << 20, 'a');
        for (qint64 i = 0; i < mib; ++i)
            file.write(hex);
    }
    for (auto _ : state)
        playInto(state, path, -1);
}
BENCHMARK(BM_ReplayOneHugeLine)
    ->ArgNames({"MiB"})
    ->Arg(1024)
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
