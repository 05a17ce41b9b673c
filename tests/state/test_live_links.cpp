#include "core/notice_queue.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "state/state_root.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>

using State = DeviceConnectionState;

namespace {
constexpr int waitMs = 20000;

// A device on loopback TCP: takes one client at a time and records what it got.
struct Peer : QObject {
    QTcpServer server;
    QPointer<QTcpSocket> socket;
    QByteArray got;
    int accepted = 0;
    Peer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            ++accepted;
            QObject::connect(socket.data(), &QTcpSocket::readyRead, this,
                             [this] { got += socket->readAll(); });
        });
    }
    ConnectionSettings settings() const {
        return ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                                  server.serverPort());
    }
    // A device reset: the connection ends with RST.
    void reset() {
        const linger hard{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
    }
};
} // namespace

// Several links of one session, each to its own device over real loopback
// TCP: each keeps its own state, send queue and counters.
class TestLiveLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linksAreNamedAndNumbered() {
        FakePlatform platform;
        StateRoot root(platform, std::make_shared<PtySerialPortApi>());
        QCOMPARE(root.links().size(), size_t(1));
        QCOMPARE(root.firstLink().name(), QStringLiteral("Device"));
        QCOMPARE(root.firstLink().number(), quint8(0));
        LiveLink* plc = root.addLink(QStringLiteral("PLC"), std::nullopt, CommSettings());
        QVERIFY(plc);
        QCOMPARE(plc->number(), quint8(1));
        QCOMPARE(root.linkNamed(QStringLiteral("plc")), plc);
        QCOMPARE(root.linkNamed(QStringLiteral("device")), &root.firstLink());
        QVERIFY(!root.linkNamed(QStringLiteral("Gate")));
        // The first link stays what the older accessors hand out.
        QCOMPARE(&root.deviceConnection(), &root.firstLink().connection());
        QCOMPARE(&root.byteCounters(), &root.firstLink().counters());
        QCOMPARE(&root.terminalScreen(), &root.firstLink().terminal());
    }

    // One link's device resets while the other's streams: the streaming link
    // stays connected and loses nothing; the other reconnects by itself; the
    // counters are each link's own.
    void oneLinkDroppingLeavesTheOtherAlone() {
        FakePlatform platform;
        StateRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.noticeQueue().setHostAttached(true);
        Peer reader;
        Peer plc;
        CommSettings comm;
        comm.rxLineEnding = LineEnding::lf;
        comm.reconnectTimeout = 50;
        root.commSettingsStore().rxLineEnding(LineEnding::lf);
        root.commSettingsStore().reconnectTimeout(50);
        QCoro::waitFor(root.deviceConnection().setConnectionSettings(reader.settings(), false));
        LiveLink* second = root.addLink(QStringLiteral("PLC"), plc.settings(), comm);
        QVERIFY(second);
        DeviceConnection& a = root.deviceConnection();
        DeviceConnection& b = second->connection();
        QCoro::waitFor(a.open());
        QCoro::waitFor(b.open());
        QCOMPARE(a.connectionState(), State::connected);
        QCOMPARE(b.connectionState(), State::connected);
        QTRY_VERIFY_WITH_TIMEOUT(reader.socket && plc.socket, waitMs);

        QList<State> aStates;
        QObject::connect(&a, &DeviceConnection::changed, this,
                         [&] { aStates << a.connectionState(); });
        constexpr int lines = 20000;
        QByteArray stream;
        for (int i = 0; i < lines; ++i)
            stream += QByteArray::number(i).rightJustified(8, '0') + '\n';
        // Half the stream, the other device resets, the rest of the stream.
        reader.socket->write(stream.left(stream.size() / 2));
        plc.socket->write("PLC READY\n");
        QTRY_COMPARE_WITH_TIMEOUT(second->counters().rx(), qint64(10), waitMs);
        plc.reset();
        reader.socket->write(stream.mid(stream.size() / 2));
        QTRY_COMPARE_WITH_TIMEOUT(plc.accepted, 2, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b.connectionState(), State::connected, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(a.rxCount() + b.rxCount(), qint64(stream.size()) + 10, waitMs);

        QVERIFY(aStates.isEmpty());
        QCOMPARE(a.connectionState(), State::connected);
        QCOMPARE(b.rxCount(), qint64(10));
        // Every streamed line is in the log, in order.
        const ResponseEntries& log = root.responseLog().fullCollection();
        qsizetype next = 0;
        for (qsizetype i = log.first(); i < log.size(); ++i) {
            const QByteArray line = log.entry(i).bytes.toByteArray();
            if (line == "PLC READY")
                continue;
            QCOMPARE(line, QByteArray::number(next).rightJustified(8, '0'));
            ++next;
        }
        QCOMPARE(next, qsizetype(lines));

        // Sending on one link writes to its own device only.
        QCoro::waitFor(b.sendCommand({QStringLiteral("status")}));
        QTRY_COMPARE_WITH_TIMEOUT(plc.got, QByteArray("status\r"), waitMs);
        QCOMPARE(reader.got, QByteArray());
        QCOMPARE(a.txCount(), 0);
        QCOMPARE(b.txCount(), 7);
        QCoro::waitFor(a.close());
        QCoro::waitFor(b.close());
    }
};

QTEST_GUILESS_MAIN(TestLiveLinks)
#include "test_live_links.moc"
