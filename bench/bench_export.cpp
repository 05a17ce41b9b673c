// The export of a huge log on its worker: write speed (MB/s of file, synced
// and renamed) and the longest slice the UI thread worked meanwhile.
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
#include <QFileInfo>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {
struct Setup {
    BenchPlatform platform;
    AppRoot registry{platform, std::make_shared<PtySerialPortApi>()};
    ResponseLog& resp = registry.responseLog();
    Setup() {
        registry.commSettingsStore().rxLineEnding(LineEnding::cr);
        registry.viewSettingsStore().tsFormat(TimestampFormat::hhmmss);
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

void BM_ExportOnWorker(benchmark::State& state) {
    Setup s;
    fill(s.resp, state.range(0));
    const QString path = s.platform.documentsPath() + "/export.txt";
    double longestSliceMs = 0;
    double fileMB = 0;
    for (auto _ : state) {
        bool done = false;
        QEventLoop loop;
        // A timer that fires as often as it can: the longest gap between two
        // of its turns is the longest the UI thread was busy elsewhere.
        QTimer tick;
        tick.setInterval(0);
        QElapsedTimer sinceTick;
        double longest = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = qMax(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer wall;
        wall.start();
        sinceTick.start();
        tick.start();
        [](ResponseExport& e, QString p, bool* flag, QEventLoop* l) -> QCoro::Task<> {
            co_await e.exportToTxt(p, {}, false);
            *flag = true;
            l->quit();
        }(s.registry.responseExport(), path, &done, &loop);
        if (!done)
            loop.exec();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        tick.stop();
        state.SetIterationTime(seconds);
        fileMB = double(QFileInfo(path).size()) / 1e6;
        longestSliceMs = qMax(longestSliceMs, longest);
        state.counters["MB/s"] = fileMB / seconds;
    }
    state.counters["file_MB"] = fileMB;
    state.counters["longest_UI_slice_ms"] = longestSliceMs;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportOnWorker)
    ->Arg(10000000)
    ->Iterations(2)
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
