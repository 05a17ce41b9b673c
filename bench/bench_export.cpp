// The export of a huge log on its worker: write speed (MB/s of file, synced
// and renamed), the longest slice the UI thread worked meanwhile and the
// longest stall of its event loop.
#include "app/app_root.h"
#include "bench_platform.h"
#include "state/comm_settings_store.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/pty_serial_port_api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {
struct Setup {
    BenchPlatform platform;
    AppRoot root{platform, std::make_shared<PtySerialPortApi>()};
    ResponseLog& resp = root.responseLog();
    Setup() {
        root.commSettingsStore().rxLineEnding(LineEnding::cr);
        root.viewSettingsStore().tsFormat(TimestampFormat::hhmmss);
    }
};

// `lines` received lines of 40 bytes (CR included), a command after every
// 1000, fed in 64 KiB chunks.
void fill(ResponseLog& resp, qsizetype lines) {
    resp.clearResponseWindow();
    QByteArray chunk;
    for (qsizetype i = 0; i < lines; ++i) {
        chunk += QByteArray("EPC 30" + QByteArray::number(i)).leftJustified(39, 'A') + '\r';
        if (chunk.size() >= 64 * 1024) {
            resp.handleData(chunk);
            chunk.clear();
        }
        if (i % 1000 == 999) {
            resp.handleData(chunk);
            chunk.clear();
            resp.addCommand(QStringLiteral("READ"), LineEnding::crlf);
        }
    }
    resp.handleData(chunk);
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void BM_ExportOnWorker(benchmark::State& state) {
    Setup s;
    fill(s.resp, state.range(0));
    const QString path = s.platform.documentsPath() + "/export.txt";
    double longestSliceMs = 0;
    double longestStallMs = 0;
    double fileMB = 0;
    double bestSeconds = 0;
    double totalSeconds = 0;
    for (auto _ : state) {
        // Each export to a new file, as the user's timestamped ones are.
        QFile::remove(path);
        bool done = false;
        QEventLoop loop;
        // A 1-ms timer stands for the window's input: the longest gap
        // between two of its turns is the longest stall of the event loop
        // (on a loaded machine mostly time the thread was not scheduled);
        // the UI thread's CPU time within a gap is the longest slice it
        // worked.
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QElapsedTimer sinceTick;
        double cpuAtTick = 0;
        double stall = 0;
        double slice = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall = qMax(stall, double(sinceTick.nsecsElapsed()) / 1e6);
            const double cpu = threadCpuMs();
            slice = qMax(slice, cpu - cpuAtTick);
            cpuAtTick = cpu;
            sinceTick.restart();
        });
        QElapsedTimer wall;
        wall.start();
        sinceTick.start();
        cpuAtTick = threadCpuMs();
        tick.start();
        [](ResponseExport& e, QString p, bool* flag, QEventLoop* l) -> QCoro::Task<> {
            co_await e.exportToTxt(p, {}, false);
            *flag = true;
            l->quit();
        }(s.root.responseExport(), path, &done, &loop);
        if (!done)
            loop.exec();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        tick.stop();
        state.SetIterationTime(seconds);
        fileMB = double(QFileInfo(path).size()) / 1e6;
        longestSliceMs = qMax(longestSliceMs, slice);
        longestStallMs = qMax(longestStallMs, stall);
        bestSeconds = bestSeconds > 0 ? qMin(bestSeconds, seconds) : seconds;
        totalSeconds += seconds;
    }
    // The machine is shared: the best run shows what the export can do,
    // the mean what it did.
    state.counters["MB/s_best"] = fileMB / bestSeconds;
    state.counters["MB/s_mean"] = fileMB * double(state.iterations()) / totalSeconds;
    state.counters["file_MB"] = fileMB;
    state.counters["longest_UI_slice_ms"] = longestSliceMs;
    state.counters["longest_stall_ms"] = longestStallMs;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportOnWorker)
    ->Arg(10000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
