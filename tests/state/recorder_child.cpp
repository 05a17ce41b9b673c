// A program that records a TCP session until it is killed: connects to
// 127.0.0.1:<port>, starts a recording under <documents>/ostrilo2/captures,
// prints "recording <path>", then "rx <total bytes>" after each chunk is in
// the file. With "--no-wait" it waits for nothing: "rx" says a chunk reached
// the UI thread, whatever the writer has done with it, as in the program.
// The recording test kills it with SIGKILL.
#include "app/app_root.h"
#include "state/device_connection.h"
#include "state/session_recorder.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QApplication>
#include <cstdio>
#include <qcoro/qcorotask.h>

namespace {
class ChildPlatform : public FakePlatform {
public:
    explicit ChildPlatform(QString documents) : m_path(std::move(documents)) {}
    QString documentsPath() const override { return m_path; }

private:
    QString m_path;
};
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool wait = argc == 3;
    if (argc != 3 && !(argc == 4 && QByteArray(argv[3]) == "--no-wait")) {
        std::fprintf(stderr, "usage: recorder_child PORT DOCUMENTS [--no-wait]\n");
        return 2;
    }
    // Killed, it removes nothing: its own temporary files go into the
    // test's folder, which the test removes.
    qputenv("TMPDIR", argv[2]);
    ChildPlatform platform(QString::fromLocal8Bit(argv[2]));
    AppRoot root(platform, std::make_shared<PtySerialPortApi>());
    SessionRecorder& recorder = root.sessionRecorder();
    if (!recorder.start())
        return 1;
    std::printf("recording %s\n", qPrintable(recorder.filePath()));
    std::fflush(stdout);
    qint64 total = 0;
    // The link's I/O thread hands each read to the recorder before the UI
    // thread hears of it: the chunk is queued when this runs, and in the
    // file once the writer has taken it.
    QObject::connect(&root.deviceConnection(), &DeviceConnection::received, &app,
                     [&total, &recorder, wait](const std::vector<RxPiece>& pieces) {
                         if (wait)
                             recorder.waitUntilWritten();
                         for (const RxPiece& piece : pieces)
                             total += piece.receivedBytes;
                         std::printf("rx %lld\n", static_cast<long long>(total));
                         std::fflush(stdout);
                     });
    [](DeviceConnection& connection, quint16 port) -> QCoro::Task<void> {
        co_await connection.setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), port),
            false);
        co_await connection.open();
    }(root.deviceConnection(), quint16(QByteArray(argv[1]).toUShort()));
    return app.exec();
}
