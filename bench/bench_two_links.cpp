// Two links into one log at full speed: two reader-sim processes over
// loopback TCP each stream N lines of 40 bytes at once into the session's
// two links (the holders and routing the window uses, without its widgets).
// Reports the time until both streams are in, the lines per second, the
// longest event-loop stall, and checks that no line was lost and each link's
// lines kept their order in the log.
#include "bench_platform.h"

#include "model/connection_settings.h"
#include "model/response_entries.h"
#include "state/device_connection.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "state/state_root.h"
#include "support/pty_serial_port_api.h"
#include "support/reader_sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <array>
#include <benchmark/benchmark.h>
#include <functional>
#include <qcoro/qcorotask.h>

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

// The stream line's index: "L<8 digits> x...x".
qint64 indexOf(QByteArrayView line) {
    if (line.size() < 9 || line[0] != 'L')
        return -1;
    qint64 value = 0;
    for (qsizetype i = 1; i < 9; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

ConnectionSettings tcpTo(quint16 port) {
    return ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), port);
}

void BM_TwoLinksStreaming(benchmark::State& state) {
    const qint64 lines = state.range(0);
    constexpr int lineBytes = 40;
    for (auto _ : state) {
        std::array<ReaderSimProcess, 2> sims;
        if (!sims[0].start() || !sims[1].start()) {
            state.SkipWithError("reader-sim did not start");
            return;
        }
        BenchPlatform platform;
        StateRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.commSettingsStore().autoReconnect(false);
        root.commSettingsStore().rxLineEnding(LineEnding::cr);
        root.commSettingsStore().txLineEnding(LineEnding::cr);
        QCoro::waitFor(root.deviceConnection().setConnectionSettings(tcpTo(sims[0].port()), false));
        LiveLink* second = root.addLink(QStringLiteral("B"), tcpTo(sims[1].port()),
                                        root.commSettingsStore().settings());
        std::array<DeviceConnection*, 2> links{&root.deviceConnection(), &second->connection()};
        for (DeviceConnection* c : links) {
            QCoro::waitFor(c->open());
            if (c->connectionState() != DeviceConnectionState::connected) {
                state.SkipWithError("could not connect");
                return;
            }
        }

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
        const qint64 target = lines * lineBytes;
        pulseClock.start();
        pulse.start();
        QElapsedTimer clock;
        clock.start();
        for (DeviceConnection* c : links)
            c->sendCommand({QStringLiteral("stream %1").arg(lines)});
        const bool all = spinUntil(
            [&] { return links[0]->rxCount() >= target && links[1]->rxCount() >= target; }, 600000);
        const double seconds = clock.nsecsElapsed() / 1e9;
        pulse.stop();

        // Every line in the log once, each link's in its order.
        const ResponseEntries& log = root.responseLog().fullCollection();
        std::array<qint64, 2> next{0, 0};
        qint64 outOfOrder = 0;
        for (qsizetype i = log.first(); i < log.size(); ++i) {
            if (log.isCommand(i))
                continue;
            const quint8 link = log.link(i);
            if (link > 1)
                continue;
            if (indexOf(log.entry(i).bytes) != next[link])
                ++outOfOrder;
            ++next[link];
        }
        state.counters["seconds"] = seconds;
        state.counters["lines_per_s"] = 2.0 * double(lines) / seconds;
        state.counters["MB_per_s"] = 2.0 * double(target) / seconds / 1e6;
        state.counters["longest_stall_ms"] = double(longestStall) / 1e6;
        state.counters["lines_lost"] = double(2 * lines - next[0] - next[1]);
        state.counters["out_of_order"] = double(outOfOrder);
        state.counters["dropped_for_budget"] = double(log.first());
        if (!all)
            state.SkipWithError("not every byte arrived in time");
        else if (next[0] != lines || next[1] != lines || outOfOrder != 0)
            state.SkipWithError("lines lost or out of order");

        for (DeviceConnection* c : links)
            QCoro::waitFor(c->close());
    }
}
BENCHMARK(BM_TwoLinksStreaming)
    ->ArgNames({"lines_per_link"})
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("OSTRILO_TEST_TOOLS"))
        qputenv("OSTRILO_TEST_TOOLS",
                (QCoreApplication::applicationDirPath() + QStringLiteral("/../tools")).toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
