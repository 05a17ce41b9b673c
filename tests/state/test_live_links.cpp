#include "core/notice_queue.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "state/state_root.h"
#include "support/fake_platform.h"
#include "support/loopback_peer.h"
#include "support/pty_serial_port_api.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>

using State = DeviceConnectionState;

namespace {
constexpr int waitMs = 20000;

using Peer = LoopbackPeer;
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

    // Each stored link has a live link; a link added, renamed or changed in
    // the store reaches it, and what its connection saves reaches the store.
    void storedLinksAreLive() {
        FakePlatform platform;
        StateRoot root(platform, std::make_shared<PtySerialPortApi>());
        LinkStore& store = root.linkStore();
        LinkProfile from;
        from.comm.rxLineEnding = LineEnding::lf;
        const quint32 id = store.addLink(QStringLiteral("PLC"), from);
        QVERIFY(id != 0);
        LiveLink* plc = root.linkOf(id);
        QVERIFY(plc);
        QCOMPARE(plc->name(), QStringLiteral("PLC"));
        QCOMPARE(int(plc->connection().commSettings().rxLineEnding), int(LineEnding::lf));
        QCOMPARE(store.renameLink(id, QStringLiteral("Gate")), QString());
        QCOMPARE(plc->name(), QStringLiteral("Gate"));
        QCOMPARE(store.renameLink(store.firstId(), QStringLiteral("Reader")), QString());
        QCOMPARE(root.firstLink().name(), QStringLiteral("Reader"));

        CommSettings comm = plc->connection().commSettings();
        comm.txLineEnding = LineEnding::crlf;
        store.setComm(id, comm);
        QCOMPARE(int(plc->connection().commSettings().txLineEnding), int(LineEnding::crlf));
        // The first link's own settings are untouched.
        QCOMPARE(int(root.deviceConnection().commSettings().txLineEnding),
                 int(CommSettings().txLineEnding));

        const ConnectionSettings tcp(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                                     4001);
        QCoro::waitFor(plc->connection().setConnectionSettings(tcp, true));
        QCOMPARE(store.link(id)->connection, tcp);
        QVERIFY(!root.connectionSettingsStore().settings());
        root.fileWorker().waitUntilIdle();

        // The next start has both links, with their names and settings.
        StateRoot again(platform, std::make_shared<PtySerialPortApi>());
        QCOMPARE(again.links().size(), size_t(2));
        QCOMPARE(again.firstLink().name(), QStringLiteral("Reader"));
        LiveLink* gate = again.linkNamed(QStringLiteral("Gate"));
        QVERIFY(gate);
        QCOMPARE(gate->connection().connectionSettings(), std::optional(tcp));
        QCOMPARE(gate->connection().connectionState(), State::disconnected);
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
        // One link opened, closed and opened again is still one link: its
        // entries show no link yet. The second link's opening turns it on.
        QSignalSpy showsLinks(&root.responseLog(), &ResponseLog::showsLinksChanged);
        QCoro::waitFor(a.open());
        QCoro::waitFor(a.close());
        QCoro::waitFor(a.open());
        QVERIFY(!root.responseLog().showsLinks());
        QCoro::waitFor(b.open());
        QVERIFY(root.responseLog().showsLinks());
        QCOMPARE(showsLinks.count(), 1);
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
        QTRY_COMPARE_WITH_TIMEOUT(a.rxCount(), qint64(stream.size()), waitMs);

        QVERIFY(aStates.isEmpty());
        QCOMPARE(a.connectionState(), State::connected);
        // A new connection counts from 0, as a link always has.
        QCOMPARE(b.rxCount(), qint64(0));
        // Every streamed line is in the log, in order.
        const ResponseEntries& log = root.responseLog().fullCollection();
        qsizetype next = 0;
        for (qsizetype i = log.first(); i < log.size(); ++i) {
            const QByteArray line = log.entry(i).bytes.toByteArray();
            if (line == "PLC READY") {
                QCOMPARE(log.link(i), second->number());
                continue;
            }
            QCOMPARE(log.link(i), quint8(0));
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
        QCOMPARE(a.rxCount(), qint64(stream.size()));
        // Its answer pairs with it although the other link's lines come between.
        reader.socket->write("between\n");
        QTRY_VERIFY_WITH_TIMEOUT(log.size() > 0 && log.entry(log.size() - 1).bytes == "between",
                                 waitMs);
        plc.socket->write("OK\n");
        QTRY_VERIFY_WITH_TIMEOUT(log.entry(log.size() - 1).bytes == "OK", waitMs);
        const qsizetype command = log.commandOf(log.size() - 1);
        QVERIFY(command >= 0);
        QCOMPARE(log.entry(command).bytes.toByteArray(), QByteArray("status"));
        QCOMPARE(log.link(command), second->number());
        QCOMPARE(log.answersOf(command).count, qsizetype(1));
        QCOMPARE(log.commandOf(log.size() - 2), qsizetype(-1));
        QCoro::waitFor(a.close());
        QCoro::waitFor(b.close());
    }
};

QTEST_GUILESS_MAIN(TestLiveLinks)
#include "test_live_links.moc"
