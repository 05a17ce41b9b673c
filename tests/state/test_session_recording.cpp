#include "app/app_root.h"
#include "core/notice_queue.h"
#include "device/comm/comm_interface.h"
#include "model/capture_format.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "state/session_recorder.h"
#include "state/session_replay.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "support/reader_sim_process.h"
#include "support/small_tmpfs.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int waitMs = 30000;

QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

CaptureFile readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, false, file.errorString()};
    return readCapture(file.readAll());
}

QByteArray bytesOf(const CaptureFile& file, CaptureDirection direction) {
    QByteArray bytes;
    for (const CaptureRecord& r : file.records)
        if (r.kind == CaptureRecord::Kind::data && r.direction == direction)
            bytes += r.bytes;
    return bytes;
}

// The markers of a recording, with "rx:<bytes>" for received data between them.
QStringList outline(const CaptureFile& file) {
    QStringList out;
    for (const CaptureRecord& r : file.records) {
        if (r.kind == CaptureRecord::Kind::marker) {
            const char* names[] = {"connect", "disconnect", "lost", "end"};
            out << QString::fromLatin1(names[int(r.marker)]);
        } else if (r.direction == CaptureDirection::rx) {
            if (out.isEmpty() || !out.last().startsWith(QLatin1String("rx:")))
                out << QStringLiteral("rx:");
            out.last() += QString::fromLatin1(r.bytes);
        }
    }
    return out;
}

// Writes a recording of `lines` (each a whole line, newline included) after a header.
QString writeRecording(const QTemporaryDir& dir, const QString& name,
                       const QList<QByteArray>& lines) {
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(CaptureWriter::headerLine(1765922700000000, QDateTime::currentDateTime()));
    for (const QByteArray& line : lines)
        file.write(line);
    return path;
}

// A FIFO for a test. Whatever opens it for reading and blocks is let go
// after `releaseMs` (a writer opens and closes it), so a fault shows as a
// failure, not as a hang.
struct TestFifo {
    QString path;
    std::atomic<bool> done{false};
    std::thread releaser;
    TestFifo(const QTemporaryDir& dir, int releaseMs) : path(dir.filePath(QStringLiteral("fifo"))) {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        releaser = std::thread([this, releaseMs] {
            for (int waited = 0; waited < releaseMs && !done; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done)
                return;
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~TestFifo() {
        done = true;
        releaser.join();
    }
};

// The chunks the device sends: every byte value, line endings split across
// chunks, and chunks of many sizes.
QList<QByteArray> deviceChunks() {
    QList<QByteArray> chunks{allBytes(), "abc\r", "\ndef\r\n", "\r", "\n", "x\r", "\n\r\n"};
    const QByteArray pattern = allBytes().repeated(300);
    for (int size : {1, 2, 3, 5, 8, 13, 100, 1000, 4096, 65537})
        chunks << pattern.left(size);
    return chunks;
}
} // namespace

// Recording and replay with the composition root's wiring, a QTcpServer on
// 127.0.0.1 as the device.
class TestSessionRecording : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppRoot> m_app;
    std::unique_ptr<QTcpServer> m_server;
    QPointer<QTcpSocket> m_peer;
    int m_connections = 0;
    QByteArray m_atServer;
    qint64 m_clientRx = 0;
    QStringList m_notices;

    DeviceConnection& connection() { return m_app->deviceConnection(); }
    SessionRecorder& recorder() { return m_app->sessionRecorder(); }
    CommSettingsStore& comm() { return m_app->commSettingsStore(); }

    void connectToServer() {
        QCoro::waitFor(connection().setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                               m_server->serverPort()),
            false));
        QCoro::waitFor(connection().open());
        QCOMPARE(connection().connectionState(), DeviceConnectionState::connected);
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, waitMs);
    }

    // The device sends `chunk`; returns once the program has taken it.
    void deviceSends(const QByteArray& chunk) {
        const qint64 target = m_clientRx + chunk.size();
        m_peer->write(chunk);
        QTRY_COMPARE_WITH_TIMEOUT(m_clientRx, target, waitMs);
    }

    // Switches the recording off: it stops at once, and the file is
    // complete once its writer has finished in the background.
    void stopRecording() {
        recorder().stop();
        QVERIFY(!recorder().isRecording());
        QTRY_COMPARE_WITH_TIMEOUT(recorder().finishingCount(), 0, waitMs);
    }

    void send(const QStringList& commands, qint64 bytes) {
        const qsizetype target = m_atServer.size() + qsizetype(bytes);
        QCoro::waitFor(connection().sendCommand(commands));
        QTRY_COMPARE_WITH_TIMEOUT(m_atServer.size(), target, waitMs);
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_server = std::make_unique<QTcpServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_atServer.clear();
        m_clientRx = 0;
        m_connections = 0;
        m_notices.clear();
        QObject::connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            m_peer = m_server->nextPendingConnection();
            ++m_connections;
            QObject::connect(m_peer.data(), &QTcpSocket::readyRead, this,
                             [this] { m_atServer += m_peer->readAll(); });
        });
        m_app = std::make_unique<AppRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_app->noticeQueue().setHostAttached(true);
        QObject::connect(&m_app->noticeQueue(), &NoticeQueue::noticeRaised, this,
                         [this](const Notice& n) { m_notices << n.text; });
        QObject::connect(&connection(), &DeviceConnection::received, this,
                         [this](const std::vector<RxPiece>& pieces) {
                             for (const RxPiece& piece : pieces)
                                 m_clientRx += piece.receivedBytes;
                         });
    }

    void cleanup() {
        if (connection().connectionState() == DeviceConnectionState::connected)
            QCoro::waitFor(connection().close());
        m_app.reset();
        m_server.reset();
        m_platform.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void recordsTheWireBytesExactly_data() {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("response log") << false;
        QTest::newRow("terminal emulation") << true;
    }
    void recordsTheWireBytesExactly() {
        QFETCH(bool, terminal);
        comm().terminalEmulation(terminal);
        comm().txLineEnding(LineEnding::crlf);
        comm().rxLineEnding(LineEnding::crlf);
        QVERIFY(recorder().start());
        connectToServer();

        QByteArray sent;
        for (const QByteArray& chunk : deviceChunks()) {
            deviceSends(chunk);
            sent += chunk;
        }
        // Escapes are undone and high characters go out as single bytes.
        const QStringList commands{QStringLiteral("ver"), QString::fromLatin1("a\x7f\xfe b"),
                                   QStringLiteral("\\#x"), QString()};
        send(commands, 5 + 7 + 4 + 2);
        deviceSends("OK\r\n");
        sent += "OK\r\n";
        stopRecording();

        const CaptureFile file = readFile(recorder().filePath());
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QVERIFY(!file.cut);
        QCOMPARE(bytesOf(file, CaptureDirection::rx), sent);
        QCOMPARE(bytesOf(file, CaptureDirection::tx), m_atServer);
        QCOMPARE(m_atServer, QByteArray("ver\r\na\x7f\xfe b\r\n#x\r\n\r\n"));

        QStringList texts;
        for (const CaptureRecord& r : file.records) {
            if (r.kind == CaptureRecord::Kind::data && r.direction == CaptureDirection::tx) {
                QCOMPARE(int(r.txEnding), int(LineEnding::crlf));
                texts << r.commandText();
            }
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("ver"), QString::fromLatin1("a\x7f\xfe b"),
                                     QStringLiteral("#x"), QString()}));
        // Times in order; the link is named at its connect marker.
        for (size_t i = 1; i < file.records.size(); ++i)
            QVERIFY(file.records[i].timeUs >= file.records[i - 1].timeUs);
        QCOMPARE(int(file.records.front().marker), int(CaptureMarker::connect));
        QCOMPARE(file.records.front().link,
                 QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort()));
        QCOMPARE(int(file.records.back().marker), int(CaptureMarker::end));
        // The log saw the bytes only without terminal emulation; the
        // recording saw them either way.
        QCOMPARE(m_app->responseLog().receivedCount() == 0, terminal);
        // The file sits in captures/ and is named by local time.
        QCOMPARE(QFileInfo(recorder().filePath()).absolutePath() + '/',
                 m_platform->appDir() + QStringLiteral("captures/"));
        QVERIFY(
            QFileInfo(recorder().filePath()).fileName().endsWith(QStringLiteral("_capture.jsonl")));
    }

    // A second link added while recording is recorded into the same file;
    // from then on every line names its link, read back as written.
    void linksShareOneFileByName() {
        QVERIFY(recorder().start());
        connectToServer();
        deviceSends("a\r");

        QTcpServer plcServer;
        QVERIFY(plcServer.listen(QHostAddress::LocalHost, 0));
        QPointer<QTcpSocket> plcPeer;
        QByteArray atPlc;
        QObject::connect(&plcServer, &QTcpServer::newConnection, this, [&] {
            plcPeer = plcServer.nextPendingConnection();
            QObject::connect(plcPeer.data(), &QTcpSocket::readyRead, this,
                             [&] { atPlc += plcPeer->readAll(); });
        });
        LinkProfile profile;
        profile.connection = ConnectionSettings(
            ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), plcServer.serverPort());
        profile.comm.autoReconnect = false;
        const quint32 id = m_app->linkStore().addLink(QStringLiteral("PLC"), profile);
        LiveLink* plc = m_app->linkOf(id);
        QVERIFY(plc);
        qint64 plcRx = 0;
        QObject::connect(&plc->connection(), &DeviceConnection::received, this,
                         [&](const std::vector<RxPiece>& pieces) {
                             for (const RxPiece& piece : pieces)
                                 plcRx += piece.receivedBytes;
                         });
        QCoro::waitFor(plc->connection().open());
        QTRY_VERIFY_WITH_TIMEOUT(plcPeer, waitMs);
        plcPeer->write("p1\r");
        QTRY_COMPARE_WITH_TIMEOUT(plcRx, 3, waitMs);
        deviceSends("d1\r");
        QCoro::waitFor(plc->connection().sendCommand({QStringLiteral("cmd")}));
        QTRY_COMPARE_WITH_TIMEOUT(atPlc, QByteArray("cmd\r"), waitMs);
        QCoro::waitFor(plc->connection().close());
        stopRecording();

        QFile file(recorder().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        CaptureReader reader;
        reader.feed(file.readAll());
        QStringList lines;
        while (const auto r = reader.next()) {
            QString line;
            if (r->kind == CaptureRecord::Kind::marker) {
                const char* names[] = {"connect", "disconnect", "lost", "end"};
                line = QString::fromLatin1(names[int(r->marker)]);
            } else {
                line = (r->direction == CaptureDirection::rx ? QStringLiteral("rx:")
                                                             : QStringLiteral("tx:")) +
                       QString::fromLatin1(r->bytes);
            }
            lines << (r->linkName.isEmpty() ? line : line + " [" + r->linkName + "]");
        }
        QVERIFY2(!reader.failed(), qPrintable(reader.error()));
        // Before the second link: lines as a one-link file always had them.
        QCOMPARE(lines,
                 (QStringList{"connect", "rx:a\r", "connect [PLC]", "rx:p1\r [PLC]",
                              "rx:d1\r [Device]", "tx:cmd\r [PLC]", "disconnect [PLC]", "end"}));

        // Replayed, each line shows under the session's link of its name.
        m_app->responseLog().clearResponseWindow();
        SessionReplay& replay = m_app->sessionReplay();
        QSignalSpy finished(&replay, &SessionReplay::finished);
        QVERIFY(replay.start(recorder().filePath(), SessionReplay::Pace::fastest));
        QVERIFY(finished.wait(waitMs));
        const ResponseEntries& log = m_app->responseLog().fullCollection();
        QStringList replayed;
        for (qsizetype i = log.first(); i < log.size(); ++i)
            replayed << QStringLiteral("%1:%2")
                            .arg(log.link(i))
                            .arg(QString::fromLatin1(log.entry(i).bytes.toByteArray()));
        const QString plcNumber = QString::number(plc->number());
        QCOMPARE(replayed.mid(1, 4),
                 (QStringList{"0:a", plcNumber + ":p1", "0:d1", plcNumber + ":cmd"}));
    }

    void reconnectionsAreMarked() {
        comm().autoReconnect(true);
        comm().reconnectTimeout(10);
        connectToServer();
        // Started while connected: the open link is marked first.
        QVERIFY(recorder().start());
        deviceSends("one\r");
        // The device resets the connection; the program reconnects once.
        const linger hard{1, 0};
        QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                              sizeof hard),
                 0);
        m_peer->abort();
        QTRY_COMPARE_WITH_TIMEOUT(m_connections, 2, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(connection().connectionState(), DeviceConnectionState::connected,
                                  waitMs);
        deviceSends("two\r");
        QCoro::waitFor(connection().close());
        stopRecording();

        const CaptureFile file = readFile(recorder().filePath());
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(outline(file), (QStringList{"connect", "rx:one\r", "lost", "disconnect", "connect",
                                             "rx:two\r", "disconnect", "end"}));
    }

    void aFullDiskStopsTheRecordingAndKeepsTheFile() {
        QVERIFY(QDir().mkpath(recorder().folder()));
        SmallTmpfs disk(recorder().folder());
        if (!disk.mounted())
            QSKIP(qPrintable(disk.reason()));
        QVERIFY(recorder().start());
        connectToServer();
        deviceSends("before\r");
        // The writer thread writes on its own time: what came before the
        // disk filled must be on it first.
        recorder().waitUntilWritten();
        disk.fill();
        QSignalSpy changed(&recorder(), &SessionRecorder::changed);
        deviceSends(QByteArray(4096, 'x'));
        // The writer thread finds out; the window hears of it on its next turn.
        QTRY_VERIFY_WITH_TIMEOUT(!recorder().isRecording(), waitMs);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_notices,
                 QStringList{
                     QStringLiteral("Recording stopped - cannot write %1: No space left on device")
                         .arg(recorder().filePath())});
        // What was written stays readable; the session goes on.
        const CaptureFile file = readFile(recorder().filePath());
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(bytesOf(file, CaptureDirection::rx), QByteArray("before\r"));
        QCOMPARE(connection().connectionState(), DeviceConnectionState::connected);
    }

    void aRecordingThatCannotStartSaysWhy() {
        // A file where the folder should be.
        QVERIFY(QDir().mkpath(m_platform->appDir()));
        QFile blocker(m_platform->appDir() + QStringLiteral("captures"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!recorder().start());
        QVERIFY(!recorder().isRecording());
        QCOMPARE(m_notices.size(), 1);
        QVERIFY2(m_notices[0].startsWith(QStringLiteral("Cannot start recording: cannot create "
                                                        "folder ")),
                 qPrintable(m_notices[0]));
    }

    // kill -9 while recording: every chunk taken before is in the file.
    void aKilledRecorderLeavesEveryChunkBeforeTheKill() {
        QTemporaryDir documents;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(OSTRILO_RECORDER_CHILD),
                    {QString::number(m_server->serverPort()), documents.path()});
        QVERIFY(child.waitForStarted(waitMs));
        QByteArray out;
        auto waitForLine = [&](const QByteArray& prefix) {
            QDeadlineTimer deadline(waitMs);
            while (!out.contains("\n" + prefix) && !out.startsWith(prefix)) {
                if (deadline.hasExpired() || child.state() == QProcess::NotRunning)
                    return false;
                QTest::qWait(5); // the server side needs the event loop too
                out += child.readAllStandardOutput();
            }
            return true;
        };
        QVERIFY(waitForLine("recording "));
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, waitMs);
        const QString path =
            QString::fromUtf8(out.mid(out.indexOf("recording ") + 10).split('\n').value(0));
        QByteArray sent;
        for (const QByteArray& chunk : deviceChunks()) {
            m_peer->write(chunk);
            sent += chunk;
            QVERIFY(waitForLine("rx " + QByteArray::number(sent.size()) + '\n'));
        }
        child.kill(); // SIGKILL: no destructor, no end marker
        QVERIFY(child.waitForFinished(waitMs));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        CaptureFile capture = readCapture(content);
        QVERIFY2(capture.error.isEmpty(), qPrintable(capture.error));
        QCOMPARE(bytesOf(capture, CaptureDirection::rx), sent);
        QVERIFY(int(capture.records.back().kind) != int(CaptureRecord::Kind::marker) ||
                capture.records.back().marker != CaptureMarker::end);
        // A line the kill cut short is skipped; the rest still reads.
        capture = readCapture(content + "{\"t\":1,\"d\":\"rx\",\"hex\":\"0d0");
        QVERIFY(capture.cut);
        QCOMPARE(bytesOf(capture, CaptureDirection::rx), sent);
    }

    // kill -9 in the middle of a fast stream, the child waiting for nothing:
    // what had reached the file stays as it was, the file reads up to its
    // last complete line (every line before is a whole record), and the
    // received bytes in it are the stream's first bytes, in order, none
    // missing between, none added.
    void aKillMidStreamKeepsWhatWasWrittenAndReads() {
        QTemporaryDir documents;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(OSTRILO_RECORDER_CHILD),
                    {QString::number(m_server->serverPort()), documents.path(),
                     QStringLiteral("--no-wait")});
        QVERIFY(child.waitForStarted(waitMs));
        QByteArray out;
        QDeadlineTimer started(waitMs);
        while (!out.contains('\n') && !started.hasExpired() && child.state() == QProcess::Running) {
            QTest::qWait(5);
            out += child.readAllStandardOutput();
        }
        QVERIFY2(out.startsWith("recording "), out.constData());
        const QString path = QString::fromUtf8(out.mid(10).split('\n').value(0));
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, waitMs);

        // Far more than is recorded before the kill: every byte value, line
        // endings of all kinds, sent as fast as the child takes it.
        QByteArray stream(16 << 20, Qt::Uninitialized);
        quint32 state = 12345;
        for (char& c : stream) {
            state = state * 1103515245u + 12345u;
            const quint32 r = state >> 16;
            c = r % 16 == 0 ? '\r' : r % 16 == 1 ? '\n' : char(r >> 4);
        }
        m_peer->write(stream);
        QFile file(path);
        QDeadlineTimer deadline(waitMs);
        while (QFileInfo(path).size() < (1 << 20) && !deadline.hasExpired())
            QTest::qWait(1);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(before.size() >= (1 << 20));
        QVERIFY(m_peer->bytesToWrite() > 0); // still streaming
        child.kill();                        // SIGKILL: no destructor, no flush, no end marker
        QVERIFY(child.waitForFinished(waitMs));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.startsWith(before));
        const CaptureFile capture = readCapture(content);
        QVERIFY2(capture.error.isEmpty(), qPrintable(capture.error));
        QCOMPARE(capture.cut, !content.endsWith('\n'));
        // Every complete line is a record of its own, as a reader that knows
        // nothing of the format but JSON Lines sees it.
        const QList<QByteArray> lines = content.left(content.lastIndexOf('\n')).split('\n');
        for (const QByteArray& line : lines)
            QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.left(80).constData());
        QVERIFY(!capture.records.empty());
        QCOMPARE(int(capture.records.front().kind), int(CaptureRecord::Kind::marker));
        QCOMPARE(int(capture.records.front().marker), int(CaptureMarker::connect));
        for (const CaptureRecord& r : capture.records)
            QVERIFY(r.kind == CaptureRecord::Kind::data || r.marker == CaptureMarker::connect);
        const QByteArray recorded = bytesOf(capture, CaptureDirection::rx);
        QVERIFY(recorded.size() >= bytesOf(readCapture(before), CaptureDirection::rx).size());
        QVERIFY(recorded.size() < stream.size());
        QVERIFY(recorded == stream.left(recorded.size()));
    }

    void replayGivesTheLiveLog_data() {
        QTest::addColumn<int>("ending");
        QTest::newRow("CR LF") << int(LineEnding::crlf);
        QTest::newRow("receive time-out") << int(LineEnding::none);
    }
    void replayGivesTheLiveLog() {
        QFETCH(int, ending);
        comm().rxLineEnding(LineEnding(ending));
        comm().txLineEnding(LineEnding::cr);
        // Far longer than a pause inside a burst, even on a loaded machine.
        comm().rxTimeout(1000);
        QVERIFY(recorder().start());
        connectToServer();
        ResponseLog& live = m_app->responseLog();
        // Each burst of the device completes (the time-out closed its line)
        // before the next command.
        auto burst = [&](const QList<QByteArray>& chunks) {
            for (const QByteArray& chunk : chunks)
                deviceSends(chunk);
            // The link's I/O thread closes the line; the log has it once
            // nothing is left queued.
            RxStream& stream = connection().commInterface()->rxStream();
            if (LineEnding(ending) == LineEnding::none)
                QTRY_VERIFY_WITH_TIMEOUT(stream.pendingBytes() == 0 && stream.queuedBytes() == 0,
                                         waitMs);
        };
        send({QStringLiteral("ver")}, 4);
        burst({"READER 1.0\r", "\n"});
        send({QStringLiteral("inv"), QStringLiteral("x")}, 6);
        burst({"EPC 1\r\nEPC", " 2\r", "\nOK 2\r\n", allBytes()});
        burst({"\r\n"});
        send({QStringLiteral("end")}, 4);
        burst({"bye\r\n"});
        stopRecording();
        const std::vector<ResponseLine> liveLines = live.fullCollection().respLines();

        FakePlatform otherPlatform;
        AppRoot other(otherPlatform, std::make_shared<PtySerialPortApi>());
        other.commSettingsStore().rxLineEnding(LineEnding(ending));
        other.commSettingsStore().rxTimeout(1000);
        SessionReplay& replay = other.sessionReplay();
        QSignalSpy finished(&replay, &SessionReplay::finished);
        QVERIFY(replay.start(recorder().filePath(), SessionReplay::Pace::fastest));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);
        // Between the two separators, the log as it was live.
        const ResponseEntries& log = other.responseLog().fullCollection();
        const QString name = QFileInfo(recorder().filePath()).fileName();
        QVERIFY(log.entry(0).isSeparator);
        QCOMPARE(log.entry(0).bytes.toByteArray(), ("Replay of " + name).toUtf8());
        QVERIFY(log.entry(log.size() - 1).isSeparator);
        QCOMPARE(log.entry(log.size() - 1).bytes.toByteArray(),
                 ("End of replay of " + name).toUtf8());
        std::vector<ResponseLine> replayed = log.respLines();
        replayed.erase(replayed.begin());
        replayed.pop_back();

        QCOMPARE(replayed.size(), liveLines.size());
        const CaptureFile file = readFile(recorder().filePath());
        const qint64 first = file.records.front().timeUs;
        const qint64 last = file.records.back().timeUs;
        for (size_t i = 0; i < replayed.size(); ++i) {
            QCOMPARE(replayed[i].bytes, liveLines[i].bytes);
            QCOMPARE(replayed[i].isCommand, liveLines[i].isCommand);
            QCOMPARE(int(replayed[i].lineEnding), int(liveLines[i].lineEnding));
            // The same text on screen, in hex too.
            QCOMPARE(replayed[i].getString(true, true), liveLines[i].getString(true, true));
            // Stamped with the recorded times, not the replay's.
            QVERIFY(replayed[i].timestamp >= first && replayed[i].timestamp <= last);
        }
    }

    void replayRunsInSlicesAndStops() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(CaptureWriter::headerLine(1, QDateTime::currentDateTime()));
        constexpr int lines = 100000;
        for (int i = 0; i < lines; ++i)
            file.write(CaptureWriter::dataLine(1000 + i, CaptureDirection::rx,
                                               QByteArray::number(i) + '\r'));
        file.close();

        SessionReplay& replay = m_app->sessionReplay();
        const ResponseLog& log = m_app->responseLog();
        QVERIFY(replay.start(path, SessionReplay::Pace::fastest));
        // Nothing is played inside start(), only the separator; one slice plays a part.
        QCOMPARE(log.fullCollection().size(), 1);
        QVERIFY(log.fullCollection().entry(0).isSeparator);
        QDeadlineTimer deadline(waitMs);
        while (log.fullCollection().size() == 1 && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY(log.fullCollection().size() > 1);
        QVERIFY(log.fullCollection().size() < lines);
        QVERIFY(replay.isPlaying());
        replay.stop();
        // The stop is marked too.
        const qsizetype played = log.fullCollection().size();
        QVERIFY(log.fullCollection().entry(played - 1).isSeparator);
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(log.fullCollection().size(), played);
        QVERIFY(!replay.isPlaying());

        // The whole file, as fast as possible.
        m_app->responseLog().clearResponseWindow();
        QSignalSpy finished(&replay, &SessionReplay::finished);
        QVERIFY(replay.start(path, SessionReplay::Pace::fastest));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);
        QCOMPARE(log.fullCollection().size(), lines + 2);
        QCOMPARE(log.fullCollection().entry(lines).bytes.toByteArray(),
                 QByteArray::number(lines - 1));
    }

    void recordedPaceWaitsForTheRecordedTime() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("slow.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const qint64 t0 = 1765922700000000;
        file.write(CaptureWriter::headerLine(t0, QDateTime::currentDateTime()));
        file.write(CaptureWriter::dataLine(t0, CaptureDirection::tx, "ver\r", LineEnding::cr));
        file.write(CaptureWriter::dataLine(t0 + 1000, CaptureDirection::rx, "1.0\r"));
        // Ten minutes later: a replay at the recorded pace is still waiting.
        file.write(CaptureWriter::dataLine(t0 + 600000000, CaptureDirection::rx, "late\r"));
        file.close();

        SessionReplay& replay = m_app->sessionReplay();
        const ResponseLog& log = m_app->responseLog();
        QVERIFY(replay.start(path, SessionReplay::Pace::recorded));
        QTRY_COMPARE_WITH_TIMEOUT(log.fullCollection().size(), 3, waitMs);
        QVERIFY(replay.isPlaying());
        QVERIFY(log.fullCollection().entry(1).isCommand);
        QCOMPARE(log.fullCollection().entry(1).bytes.toByteArray(), QByteArray("ver"));
        QCOMPARE(log.fullCollection().entry(1).timestamp, t0);
        QCOMPARE(log.fullCollection().entry(2).bytes.toByteArray(), QByteArray("1.0"));
        replay.stop();
        QCOMPARE(log.fullCollection().size(), 4);
    }

    void replayRefusesWhatIsNoRecording() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"lines\":[]}\n{\"t\":1}\n");
        file.close();
        QVERIFY(!m_app->sessionReplay().start(path, SessionReplay::Pace::fastest));
        QVERIFY(!m_app->sessionReplay().isPlaying());
        QCOMPARE(
            m_notices,
            QStringList{QStringLiteral("Cannot replay %1: line 1: not a recording of this program")
                            .arg(path)});
        QVERIFY(!m_app->sessionReplay().start(dir.filePath(QStringLiteral("missing.jsonl")),
                                              SessionReplay::Pace::fastest));
        QCOMPARE(m_notices.size(), 2);
        QCOMPARE(m_app->responseLog().fullCollection().size(), 0);
    }

    // A FIFO (or a device) never ends and would hold the window in open():
    // refused at once, with the reason.
    void replayRefusesWhatIsNoRegularFile() {
        QTemporaryDir dir;
        TestFifo fifo(dir, 3000);
        QVERIFY(!m_app->sessionReplay().start(fifo.path, SessionReplay::Pace::fastest));
        QVERIFY(!m_app->sessionReplay().isPlaying());
        QCOMPARE(
            m_notices,
            QStringList{QStringLiteral("Cannot replay %1: not a regular file").arg(fifo.path)});
        QVERIFY(!m_app->sessionReplay().start(dir.path(), SessionReplay::Pace::fastest));
        QCOMPARE(m_notices.last(),
                 QStringLiteral("Cannot replay %1: not a regular file").arg(dir.path()));
        QCOMPARE(m_app->responseLog().fullCollection().size(), 0);

        // reader-sim refuses it the same way instead of waiting for a writer.
        QProcess sim;
        sim.start(qEnvironmentVariable("OSTRILO_TEST_TOOLS") + QStringLiteral("/reader-sim"),
                  {QStringLiteral("--replay"), fifo.path});
        QVERIFY(sim.waitForFinished(waitMs));
        QCOMPARE(sim.exitCode(), 1);
        QVERIFY2(sim.readAllStandardError().contains("not a regular file"),
                 "reader-sim does not say why");
    }

    // A line far longer than any recorded chunk (a damaged file, one huge
    // line without a newline) stops the replay with its number; what came
    // before it is played.
    void aHugeLineStopsTheReplayWithItsNumber() {
        QTemporaryDir dir;
        QByteArray huge = "{\"t\":3,\"d\":\"rx\",\"hex\":\"";
        huge += QByteArray(CaptureReader::maxLineBytes + 2, 'a');
        const QString path =
            writeRecording(dir, QStringLiteral("huge.jsonl"),
                           {CaptureWriter::dataLine(2, CaptureDirection::rx, "before\r"), huge});
        SessionReplay& replay = m_app->sessionReplay();
        QSignalSpy changed(&replay, &SessionReplay::changed);
        QVERIFY(replay.start(path, SessionReplay::Pace::fastest));
        QTRY_VERIFY_WITH_TIMEOUT(!replay.isPlaying(), waitMs);
        QCOMPARE(m_notices, QStringList{QStringLiteral("Cannot replay %1: line 3: longer than 64 "
                                                       "MiB, the limit for one line")
                                            .arg(path)});
        const ResponseEntries& log = m_app->responseLog().fullCollection();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.entry(1).bytes.toByteArray(), QByteArray("before"));
    }

    // A recording cut by a crash ends inside a line: the rest is played and
    // the notice says that the cut line was skipped.
    void aCutLastLineIsSaidAtTheEnd() {
        QTemporaryDir dir;
        const QString path = writeRecording(
            dir, QStringLiteral("cut.jsonl"),
            {CaptureWriter::dataLine(2, CaptureDirection::rx, "one\r"), "{\"t\":3,\"d\":\"r"});
        QSignalSpy finished(&m_app->sessionReplay(), &SessionReplay::finished);
        QVERIFY(m_app->sessionReplay().start(path, SessionReplay::Pace::fastest));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);
        QCOMPARE(m_notices, QStringList{QStringLiteral("Replay finished: cut.jsonl (its last line "
                                                       "was cut short and skipped)")});
    }

    // Replayed bytes are no traffic of the link: counted as replayed, the
    // received counter stays as it was.
    void replayedBytesAreCountedApart() {
        comm().rxLineEnding(LineEnding::cr);
        QTemporaryDir dir;
        const QString path = writeRecording(
            dir, QStringLiteral("count.jsonl"),
            {CaptureWriter::dataLine(2, CaptureDirection::tx, "ver\r", LineEnding::cr),
             CaptureWriter::dataLine(3, CaptureDirection::rx, "1.0\r"),
             CaptureWriter::dataLine(4, CaptureDirection::rx, "OK\rpartial")});
        QSignalSpy finished(&m_app->sessionReplay(), &SessionReplay::finished);
        QVERIFY(m_app->sessionReplay().start(path, SessionReplay::Pace::fastest));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);
        QCOMPARE(m_app->byteCounters().rx(), 0);
        QCOMPARE(m_app->byteCounters().tx(), 0);
        QCOMPARE(m_app->byteCounters().replayed(), qint64(4 + 3));
        QCOMPARE(connection().rxCount(), 0);
    }

    // Times that jump back (a clock set back, a damaged line) never make a
    // pause: the replay's clock does not go back, and what follows the jump
    // comes after its own recorded pause.
    void timesGoingBackMakeNoPause() {
        const qint64 t0 = 1765922700000000;
        QTemporaryDir dir;
        const QString path = writeRecording(
            dir, QStringLiteral("back.jsonl"),
            {CaptureWriter::dataLine(t0, CaptureDirection::tx, "ver\r", LineEnding::cr),
             CaptureWriter::dataLine(t0 + 1000, CaptureDirection::rx, "a"),
             CaptureWriter::dataLine(5, CaptureDirection::rx, "b"),
             CaptureWriter::dataLine(t0 + 2000, CaptureDirection::rx, "c\r"),
             CaptureWriter::markerLine(t0 + 3000, CaptureMarker::end)});
        QSignalSpy finished(&m_app->sessionReplay(), &SessionReplay::finished);
        QVERIFY(m_app->sessionReplay().start(path, SessionReplay::Pace::recorded));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);

        ReaderSimProcess sim;
        QVERIFY(sim.start(false, waitMs, {QStringLiteral("--replay"), path}));
        QTcpSocket socket;
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, this, [&] { got += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, sim.port());
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write("ver\r");
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("abc\r"), waitMs);
    }

    // A writer far behind the link (a slow disk) stops the link's reading,
    // never the UI thread, and loses nothing. Switching off returns at once;
    // the file is complete once the writer has caught up.
    void aSlowWriterHoldsTheLinkAndLosesNothing() {
        SessionRecorder::pauseWritersForTesting(true);
        const auto resume = qScopeGuard([] { SessionRecorder::pauseWritersForTesting(false); });
        QVERIFY(recorder().start());
        connectToServer();
        QByteArray sent;
        for (int i = 0; sent.size() < 48 * 1024 * 1024; ++i)
            sent += "L" + QByteArray::number(i).rightJustified(8, '0') + " payload\r";
        m_peer->write(sent);
        // The writer takes nothing: past its queue's limit the link stops
        // reading, and the rest waits in the kernel and the device.
        qint64 last = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const qint64 now = m_clientRx;
                const bool still = now > 0 && now == last;
                last = now;
                QTest::qWait(150);
                return still;
            }(),
            60000);
        QVERIFY2(last < sent.size(), qPrintable(QString::number(last)));
        // The writer catches up and the link reads on.
        SessionRecorder::pauseWritersForTesting(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_clientRx, qint64(sent.size()), 60000);

        // Switched off while the writer is behind: the recording ends at
        // once, the file only once the writer is through.
        SessionRecorder::pauseWritersForTesting(true);
        recorder().stop();
        QVERIFY(!recorder().isRecording());
        QCOMPARE(recorder().finishingCount(), 1);
        QVERIFY(readFile(recorder().filePath()).records.empty() ||
                readFile(recorder().filePath()).records.back().marker != CaptureMarker::end);
        SessionRecorder::pauseWritersForTesting(false);
        QTRY_COMPARE_WITH_TIMEOUT(recorder().finishingCount(), 0, waitMs);
        const CaptureFile file = readFile(recorder().filePath());
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(int(file.records.back().marker), int(CaptureMarker::end));
        QVERIFY(bytesOf(file, CaptureDirection::rx) == sent);
    }

    // Switching the recording off says where it went and how large it is.
    void recordingOffNamesTheFileAndItsSize() {
        QVERIFY(recorder().start());
        connectToServer();
        deviceSends("hello\r");
        recorder().stop();
        // Said once the writer has finished the file.
        QVERIFY(m_notices.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(recorder().finishingCount(), 0, waitMs);
        const QFileInfo file(recorder().filePath());
        QCOMPARE(m_notices, QStringList{QStringLiteral("Recording saved: %1 (%2 bytes)")
                                            .arg(file.fileName())
                                            .arg(file.size())});
        QVERIFY(file.size() > 100 && file.size() < 1000);
    }

    // reader-sim --replay: a recorded command gets the recorded bytes, in
    // turn when it was recorded more than once; others get the usual error.
    void readerSimServesARecording() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("device.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const qint64 t0 = 1765922700000000;
        file.write(CaptureWriter::headerLine(t0, QDateTime::currentDateTime()));
        file.write(CaptureWriter::markerLine(t0, CaptureMarker::connect, "127.0.0.1:1"));
        file.write(CaptureWriter::dataLine(t0 + 10, CaptureDirection::rx, "HELLO\r"));
        file.write(
            CaptureWriter::dataLine(t0 + 100, CaptureDirection::tx, "ver\r\n", LineEnding::crlf));
        file.write(CaptureWriter::dataLine(t0 + 200, CaptureDirection::rx, allBytes()));
        file.write(CaptureWriter::dataLine(t0 + 20000, CaptureDirection::rx, "\r\n"));
        file.write(
            CaptureWriter::dataLine(t0 + 30000, CaptureDirection::tx, "ver\r", LineEnding::cr));
        file.write(CaptureWriter::dataLine(t0 + 30100, CaptureDirection::rx, "second\r"));
        file.write(CaptureWriter::markerLine(t0 + 40000, CaptureMarker::end));
        file.close();

        ReaderSimProcess sim;
        QVERIFY(sim.start(false, waitMs, {QStringLiteral("--replay"), path}));
        QTcpSocket socket;
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, this, [&] { got += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, sim.port());
        QVERIFY(socket.waitForConnected(waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("HELLO\r"), waitMs);
        got.clear();
        socket.write("ver\r");
        QTRY_COMPARE_WITH_TIMEOUT(got, allBytes() + "\r\n", waitMs);
        got.clear();
        socket.write("ver\r");
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("second\r"), waitMs);
        got.clear();
        socket.write("ver\r");
        QTRY_COMPARE_WITH_TIMEOUT(got, allBytes() + "\r\n", waitMs);
        got.clear();
        socket.write("inv\r");
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("ERR unknown command\r"), waitMs);
    }

    // A recording of two links: --link serves the lines of one; both links
    // were asked "ver" and each simulator answers as its own device did. A
    // name the file does not hold is refused with the names it holds.
    void readerSimServesOneLinkOfARecording() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("two.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const qint64 t0 = 1765922700000000;
        const QByteArray reader = CaptureWriter::linkNameField(QStringLiteral("Reader"));
        const QByteArray plc = CaptureWriter::linkNameField(QStringLiteral("PLC"));
        file.write(CaptureWriter::headerLine(t0, QDateTime::currentDateTime()));
        file.write(CaptureWriter::markerLine(t0, CaptureMarker::connect, "127.0.0.1:1",
                                             QStringLiteral("Reader")));
        file.write(CaptureWriter::markerLine(t0, CaptureMarker::connect, "127.0.0.1:2",
                                             QStringLiteral("PLC")));
        file.write(CaptureWriter::dataLine(t0 + 100, CaptureDirection::tx, "ver\r", LineEnding::cr,
                                           reader));
        file.write(
            CaptureWriter::dataLine(t0 + 110, CaptureDirection::tx, "ver\r", LineEnding::cr, plc));
        file.write(CaptureWriter::dataLine(t0 + 150, CaptureDirection::rx, "PLC 2.0\r",
                                           LineEnding::none, plc));
        file.write(CaptureWriter::dataLine(t0 + 200, CaptureDirection::rx, "READER 1.0\r",
                                           LineEnding::none, reader));
        file.write(CaptureWriter::markerLine(t0 + 300, CaptureMarker::end));
        file.close();

        for (const auto& [name, answer] :
             {std::pair{QStringLiteral("Reader"), QByteArray("READER 1.0\r")},
              std::pair{QStringLiteral("PLC"), QByteArray("PLC 2.0\r")}}) {
            ReaderSimProcess sim;
            QVERIFY(sim.start(false, waitMs,
                              {QStringLiteral("--replay"), path, QStringLiteral("--link"), name}));
            QTcpSocket socket;
            QByteArray got;
            QObject::connect(&socket, &QTcpSocket::readyRead, this,
                             [&] { got += socket.readAll(); });
            socket.connectToHost(QHostAddress::LocalHost, sim.port());
            QVERIFY(socket.waitForConnected(waitMs));
            socket.write("ver\r");
            QTRY_COMPARE_WITH_TIMEOUT(got, answer, waitMs);
        }

        QProcess refused;
        refused.start(
            ReaderSimProcess::program(),
            {QStringLiteral("--replay"), path, QStringLiteral("--link"), QStringLiteral("Gate")});
        QVERIFY(refused.waitForFinished(waitMs));
        QCOMPARE(refused.exitCode(), 1);
        QVERIFY2(refused.readAllStandardError().contains(
                     "it holds no link named \"Gate\" (it holds: Reader, PLC)"),
                 "the names held");
    }
};

QTEST_GUILESS_MAIN(TestSessionRecording)
#include "test_session_recording.moc"
