// The run engine's own cost per step: 10,000 "echo" commands each awaited by
// an expectation against reader-sim over loopback TCP, compared with the same
// round trips driven by hand through the same connection and log. The
// difference per round trip is the engine's overhead (target: at most
// 0.2 ms).
#include "bench_platform.h"

#include "core/logger.h"
#include "core/notice_queue.h"
#include "model/response_entries.h"
#include "model/run_script.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/connection_settings_store.h"
#include "state/device_connection.h"
#include "state/response_log.h"
#include "state/run_engine.h"
#include "state/serial_port_list.h"
#include "support/pty_serial_port_api.h"
#include "support/reader_sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

namespace {

// The script's "@repeat 10000" line must match this count, since the pass check compares the
// report's expectation count with it.
constexpr int roundTrips = 10000;

// Members are built in declaration order, which gives the order their constructors need:
// commSettings before log, api before ports, and the settings stores, ports and counters before
// connection.
struct Rig {
    BenchPlatform platform;
    Logger logger;
    NoticeQueue notices;
    ByteCounters counters;
    CommSettingsStore commSettings{platform, logger, notices, nullptr};
    std::shared_ptr<PtySerialPortApi> api = std::make_shared<PtySerialPortApi>();
    SerialPortList ports{*api};
    ResponseLog log{commSettings, counters};
    ConnectionSettingsStore connectionSettings{platform, logger, notices, nullptr};
    DeviceConnection connection{
        api,    ports,  connectionSettings.settings(), commSettings.settings(), counters,
        logger, notices};

    // Both endings are set to CR, and the connection's received and commandSent signals go into
    // the log, so each round trip adds a command entry and a reply entry. Returns whether the link
    // ended up connected.
    bool connect(quint16 port) {
        commSettings.txLineEnding(LineEnding::cr);
        commSettings.rxLineEnding(LineEnding::cr);
        // The connection was given the settings before the endings were set, so it is given them
        // again here.
        connection.setCommSettings(commSettings.settings());
        QObject::connect(&connection, &DeviceConnection::received, &log,
                         &ResponseLog::receiveLines);
        QObject::connect(&connection, &DeviceConnection::commandSent, &log,
                         &ResponseLog::addCommand);
        QCoro::waitFor(connection.setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), port),
            false));
        QCoro::waitFor(connection.open());
        return connection.connectionState() == DeviceConnectionState::connected;
    }
};

// Sends each echo and spins the event loop until its line is in the log.
double byHandSeconds(Rig& rig) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < roundTrips; ++i) {
        // The loop below waits for two new entries: the command that was sent and the echoed line.
        const qsizetype before = rig.log.fullCollection().size();
        QCoro::waitFor(rig.connection.sendCommand({QStringLiteral("echo x")}));
        while (rig.log.fullCollection().size() < before + 2)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

// Builds a four-line script numbered 1 to 4 (each line's number is the list size before the push,
// plus one) and times the run until finished. passed is true only when the run passed with exactly
// roundTrips expectations.
double engineSeconds(Rig& rig, bool* passed) {
    CmdLines lines;
    for (const char* text : {"// @repeat 10000", "echo x", "// @expect ^x$", "// @end"})
        lines.push_back(
            CommandLine::fromString(qint64(lines.size()) + 1, QString::fromLatin1(text)));
    RunEngine engine(rig.connection, rig.log, rig.notices);
    QEventLoop loop;
    QObject::connect(&engine, &RunEngine::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    // std::get throws if parse returned something other than a RunScript.
    engine.start(std::get<RunScript>(RunScript::parse(lines)), QStringLiteral("bench"));
    // If start finished the run at once, finished was already emitted, and exec would wait
    // forever.
    if (engine.isRunning())
        loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *passed = engine.report().passed() && engine.report().expectationCount() == roundTrips;
    return seconds;
}

void BM_RunEngineOverhead(benchmark::State& state) {
    for (auto _ : state) {
        ReaderSimProcess sim;
        if (!sim.start(false)) {
            state.SkipWithError("reader-sim did not start");
            return;
        }
        Rig rig;
        if (!rig.connect(sim.port())) {
            state.SkipWithError("could not connect");
            return;
        }
        // Warm up both paths, then measure them back to back.
        byHandSeconds(rig);
        const double byHand = byHandSeconds(rig);
        bool passed = false;
        const double engine = engineSeconds(rig, &passed);
        if (!passed) {
            state.SkipWithError("the run did not pass");
            return;
        }
        state.counters["round_trip_ms"] = byHand / roundTrips * 1e3;
        state.counters["engine_step_ms"] = engine / roundTrips * 1e3;
        // For example, 5 s by hand and 6 s with the engine give (6 − 5) / 10000 × 1000 = 0.1 ms
        // per step.
        state.counters["overhead_per_step_ms"] = (engine - byHand) / roundTrips * 1e3;
        QCoro::waitFor(rig.connection.close());
    }
}
// One iteration with wall-clock time, because most of each step is spent waiting on the socket.
BENCHMARK(BM_RunEngineOverhead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Anything written under HOME during the run lands in a temporary folder that is removed when
    // main returns.
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
