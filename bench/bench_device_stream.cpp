// Streams 40-byte lines from reader-sim over loopback TCP through the
// connector (TcpInterface -> DeviceLink -> the response log's handleData)
// and reports MB/s. Needs <build>/tools/reader-sim (OSTRILO_TEST_TOOLS or the
// build tree next to this binary).
#include "app/app_root.h"
#include "device/comm/comm_interface.h"
#include "state/device_connection.h"
#include "support/pty_serial_port_api.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include "ui/qt_platform.h"

namespace {
QString readerSimPath() {
    const QString tools = qEnvironmentVariable("OSTRILO_TEST_TOOLS");
    if (!tools.isEmpty())
        return tools + "/reader-sim";
    // Resolved against the binary's own folder rather than the working directory, so the path
    // holds wherever the benchmark is started from.
    return QCoreApplication::applicationDirPath() + "/../tools/reader-sim";
}

void BM_TcpStream(benchmark::State& state) {
    const qint64 lines = state.range(0);
    QProcess sim;
    sim.start(readerSimPath(), {"--port", "0"});
    // The simulator is given up to 10 s to print its first line; without it the benchmark is
    // reported as skipped and nothing else is set up.
    if (!sim.waitForReadyRead(10000)) {
        state.SkipWithError("reader-sim did not start");
        return;
    }
    // The text after the first colon of that line is the port; for a line "x: 5000" this gives
    // 5000, and a line with no colon gives 0.
    const int port = sim.readLine().split(':').value(1).trimmed().toInt();
    QtPlatform platform;
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    DeviceConnection& connector = root.deviceConnection();
    QCoro::waitFor(connector.setConnectionSettings(
        ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), port), false));
    QCoro::waitFor(connector.open());
    // Both tallies are captured by reference by the handler below and reset at the start of each
    // iteration.
    qint64 bytes = 0;
    qint64 crs = 0;
    QObject::connect(&connector, &DeviceConnection::received,
                     [&](const std::vector<RxPiece>& pieces) {
                         for (const RxPiece& piece : pieces) {
                             bytes += piece.receivedBytes;
                             for (const RxRead& read : piece.reads)
                                 crs += read.bytes().count('\r');
                         }
                     });
    for (auto _ : state) {
        bytes = 0;
        crs = 0;
        QCoro::waitFor(connector.sendCommand({QStringLiteral("stream %1 40").arg(lines)}));
        // Waits for lines × 40 bytes, e.g. 2 621 440 × 40 = 104 857 600, blocking between events
        // instead of spinning.
        while (bytes < lines * 40)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Taken from the last iteration only, since the tallies are reset each time.
    state.counters["lines_lost"] = double(lines - crs);
    state.SetBytesProcessed(state.iterations() * lines * 40);
    // The connection is closed before the simulator is killed.
    QCoro::waitFor(connector.close());
    sim.kill();
    sim.waitForFinished();
}
} // namespace

// 2 621 440 lines of 40 bytes = 100 MiB per iteration.
BENCHMARK(BM_TcpStream)->Arg(2621440)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    // Keep the user's documents folder out of reach: the connector looks
    // for its settings file there.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
