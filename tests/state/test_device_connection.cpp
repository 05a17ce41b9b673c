/*
 * Tests the device connection over real TCP sockets on the loopback address, with a QTcpServer in
 * the role of the device. Each test builds a fresh platform, server and state root. makeRoot wires
 * notices into m_notices and records each distinct connection state in m_states. The server's
 * accepted socket becomes m_peer, and its bytes collect in m_received. Calls such as open, close,
 * sendCommand and setConnectionSettings are run to completion with QCoro::waitFor, or left pending
 * on purpose to test overlap. Asynchronous outcomes are awaited with QTRY checks and long
 * timeouts.
 */
#include "core/notice_queue.h"
#include "core/settings_file.h"
#include "device/comm/comm_interface.h"
#include "device/comm/tcp_interface.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "state/state_root.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>

using State = DeviceConnectionState;

// The connector over real TCP sockets on 127.0.0.1, with a QTcpServer as the device.
class TestDeviceConnection : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    // Rebuilt by makeRoot, which some tests call again to read saved settings as a restart would.
    std::unique_ptr<StateRoot> m_root;
    std::unique_ptr<QTcpServer> m_server;
    // A QPointer becomes null if the accepted socket is deleted, and tests wait for it to be set.
    QPointer<QTcpSocket> m_peer;
    // Everything the device side has read, appended by its readyRead handler.
    QByteArray m_received;
    QStringList m_notices;
    // Distinct connection states in order, counted from an assumed initial disconnected state.
    QList<State> m_states;

    DeviceConnection& connector() { return m_root->deviceConnection(); }

    void makeRoot() {
        m_root = std::make_unique<StateRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_root->noticeQueue().setHostAttached(true);
        // Every notice text, error or not, in the order raised.
        QObject::connect(&m_root->noticeQueue(), &NoticeQueue::noticeRaised, this,
                         [this](const Notice& n) { m_notices << n.text; });
        QObject::connect(&connector(), &DeviceConnection::changed, this, [this] {
            const State now = connector().connectionState();
            // Only real state changes are recorded; changed signals that leave the state as it was
            // add nothing.
            if ((m_states.isEmpty() ? State::disconnected : m_states.last()) != now)
                m_states << now;
        });
    }

    ConnectionSettings tcpSettings(int port) {
        return ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), port);
    }

    void useServer() {
        // Applies settings for the test server's port without connecting: the states recorded
        // later begin with connecting.
        QCoro::waitFor(connector().setConnectionSettings(tcpSettings(m_server->serverPort())));
    }

    // The device ends the connection: a reset (SO_LINGER 0) or a close.
    void endPeer(bool reset) {
        if (reset) {
            // Linger on with a zero timeout makes the close send a reset instead of an orderly
            // shutdown.
            const linger hard{1, 0};
            QCOMPARE(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                                  sizeof hard),
                     0);
            // abort closes at once, so the reset goes out.
            m_peer->abort();
        } else {
            m_peer->disconnectFromHost();
        }
    }

    // A port on which nothing listens.
    static int closedPort() {
        // Port 0 lets the system pick a free port. The probe stops listening when it goes out of
        // scope, leaving that port with no listener.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_server = std::make_unique<QTcpServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        m_received.clear();
        m_notices.clear();
        m_states.clear();
        // Each new connection replaces m_peer, and its incoming bytes are appended to m_received.
        QObject::connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            m_peer = m_server->nextPendingConnection();
            QObject::connect(m_peer.data(), &QTcpSocket::readyRead, this,
                             [this] { m_received += m_peer->readAll(); });
        });
        makeRoot();
    }

    void cleanup() {
        // A live connection is closed through the connector, so its teardown runs while the server
        // still exists.
        if (connector().connectionState() == State::connected)
            QCoro::waitFor(connector().close());
        m_root.reset();
        m_server.reset();
        m_platform.reset();
        // Runs pending deleteLater deletions now, so this test's objects are gone before the next
        // test begins.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void newConnectorIsIdle() {
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(!connector().connectedSince());
        QCOMPARE(connector().rxCount(), 0);
        QCOMPARE(connector().txCount(), 0);
        QVERIFY(!connector().commInterface());
        // The counters notify on their own; the connection's state did not change.
        QSignalSpy changed(&connector(), &DeviceConnection::changed);
        QSignalSpy counted(&m_root->byteCounters(), &ByteCounters::changed);
        // Even adding zero bytes makes the counters emit changed.
        m_root->byteCounters().addRx(0);
        QCOMPARE(counted.count(), 1);
        QCOMPARE(changed.count(), 0);
    }

    void withoutSettingsNothingConnects() {
        QSignalSpy changed(&connector(), &DeviceConnection::changed);
        // Both calls fail at once with notices, in this order, and leave the state untouched.
        QCoro::waitFor(connector().open());
        QCoro::waitFor(connector().sendCommand({QStringLiteral("ver")}));
        QCOMPARE(m_notices,
                 QStringList({QStringLiteral("Cannot connect to device. No device is configured"),
                              QStringLiteral("Cannot send command - no device configured...")}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(connector().connectionState(), State::disconnected);
    }

    // Rows give a line ending, a command as typed, and the exact bytes expected on the wire.
    void sendConnectsFirstAndFramesCommands_data() {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("wire");
        // The string holds AB\#C. The backslash before # is dropped and CRLF is added.
        QTest::newRow("escaped hash, crlf")
            << int(LineEnding::crlf) << QStringLiteral("AB\\#C") << QByteArray("AB#C\r\n");
        QTest::newRow("none") << int(LineEnding::none) << QStringLiteral("ver")
                              << QByteArray("ver");
        QTest::newRow("lf") << int(LineEnding::lf) << QStringLiteral("ver") << QByteArray("ver\n");
        QTest::newRow("cr") << int(LineEnding::cr) << QStringLiteral("ver") << QByteArray("ver\r");
        // As the row name says, each UTF-16 code unit goes out as its low byte. The bare # and the
        // trailing backslash are sent as they are.
        QTest::newRow("low byte of code units")
            << int(LineEnding::cr) << QString::fromUtf16(u"\u00e9\u20ac#\\")
            << QByteArray("\xe9\xac#\\\r");
    }
    void sendConnectsFirstAndFramesCommands() {
        QFETCH(int, ending);
        QFETCH(QString, command);
        QFETCH(QByteArray, wire);
        m_root->commSettingsStore().txLineEnding(static_cast<LineEnding>(ending));
        useServer();
        QVERIFY(connector().commInterface());
        // sendCommand connects first when disconnected, as the recorded states show.
        QCoro::waitFor(connector().sendCommand({command}));
        QCOMPARE(connector().connectionState(), State::connected);
        QCOMPARE(m_states, QList<State>({State::connecting, State::connected}));
        QVERIFY(connector().connectedSince());
        // The transmit counter counts wire bytes, line ending included.
        QCOMPARE(connector().txCount(), wire.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_received, wire, 10000);
        QVERIFY(m_notices.isEmpty());
    }

    void lineEndingIsReadPerCommand() {
        useServer();
        QCoro::waitFor(connector().open());
        // Changed after connecting, because each command reads the setting when it is sent.
        m_root->commSettingsStore().txLineEnding(LineEnding::lf);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("a")}));
        m_root->commSettingsStore().txLineEnding(LineEnding::crlf);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("b"), QStringLiteral("c")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_received, QByteArray("a\nb\r\nc\r\n"), 10000);
        // a plus LF is 2 bytes, and b and c plus CRLF are 3 each: 2 + 3 + 3 = 8.
        QCOMPARE(connector().txCount(), 8);
    }

    void countersResetOnConnect() {
        useServer();
        // abc plus the default ending makes 4 bytes, a one-byte ending; other tests show it as CR.
        QCoro::waitFor(connector().sendCommand({QStringLiteral("abc")}));
        m_root->byteCounters().addRx(5);
        QCOMPARE(connector().rxCount(), 5);
        QCoro::waitFor(connector().close());
        // Close keeps the counts; only the next connect zeroes them.
        QCOMPARE(connector().txCount(), 4);
        QVERIFY(!connector().connectedSince());
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().rxCount(), 0);
        QCOMPARE(connector().txCount(), 0);
    }

    void receivedChunksPassUnchanged() {
        useServer();
        QCoro::waitFor(connector().open());
        QByteArray got;
        QObject::connect(&connector(), &DeviceConnection::received, this,
                         [&got](const std::vector<RxPiece>& pieces) {
                             for (const RxPiece& piece : pieces)
                                 got += piece.bytes();
                         });
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        // The length is given explicitly because the data holds a NUL byte, which would otherwise
        // end the array early.
        const QByteArray payload("TAG 3000E2\r\x00\xff\r", 14);
        m_peer->write(payload);
        // The bytes may arrive split over several received signals, so the test joins them before
        // comparing.
        QTRY_COMPARE_WITH_TIMEOUT(got, payload, 10000);
    }

    void stateTableOfConnectAndDisconnect() {
        useServer();
        // While disconnected, an action is offered.
        QVERIFY(connector().getPossibleAction());
        QCoro::waitFor(connector().open());
        QVERIFY(connector().getPossibleAction());
        QCoro::waitFor(connector().open()); // refused while connected
        QCoro::waitFor(connector().close());
        QCoro::waitFor(connector().close()); // returns at once
        // The refused open and the idle close added no states.
        QCOMPARE(m_states, QList<State>({State::connecting, State::connected, State::disconnecting,
                                         State::disconnected}));
        QVERIFY(m_notices.isEmpty());
        // The disconnect built a fresh interface for the next connection.
        QVERIFY(connector().commInterface());
        QVERIFY(!connector().commInterface()->isConnected());

        // The offered action is the operation itself.
        connector().getPossibleAction()();
        QCOMPARE(connector().connectionState(), State::connecting);
        // No action is offered while connecting.
        QVERIFY(!connector().getPossibleAction());
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::connected, 10000);
        m_states.clear();
        connector().getPossibleAction()();
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::disconnected, 10000);
        QCOMPARE(m_states, QList<State>({State::disconnecting, State::disconnected}));
    }

    void refusedConnectFailsWithoutTimeout() {
        const int port = closedPort();
        // Settings for a port with no listener. The system refuses at once, well before any
        // connect timeout.
        QCoro::waitFor(connector().setConnectionSettings(tcpSettings(port)));
        QCoro::waitFor(connector().sendCommand({QStringLiteral("ver")}));
        QCOMPARE(
            m_notices,
            QStringList{QStringLiteral("Could not connect... Connection refused (127.0.0.1:%1)")
                            .arg(port)});
        // The failed attempt records connecting and then disconnected, with no connected step.
        QCOMPARE(m_states, QList<State>({State::connecting, State::disconnected}));
        QVERIFY(connector().commInterface()); // the interface stays configured
    }

    void unresolvableHostFails() {
        // The .invalid top-level domain is reserved and never resolves.
        QCoro::waitFor(connector().setConnectionSettings(ConnectionSettings(
            ConnectionType::tcp, 115200, QStringLiteral("no-such-host.invalid"), 1234)));
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices,
                 QStringList{QStringLiteral(
                     "Could not connect... Host not found (no-such-host.invalid:1234)")});
        QCOMPARE(connector().connectionState(), State::disconnected);
    }

    // The device closing or resetting the connection is noticed at once,
    // as a lost serial link is: without automatic reconnection the link is
    // disconnected with the lost-link notice, and the next command connects
    // again.
    void peerEndWithoutReconnectDisconnects_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("close") << false;
        QTest::newRow("reset") << true;
    }
    void peerEndWithoutReconnectDisconnects() {
        QFETCH(bool, reset);
        m_root->commSettingsStore().autoReconnect(false);
        useServer();
        QCoro::waitFor(connector().open());
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        endPeer(reset);
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::disconnected, 10000);
        // One notice, and the states run through disconnecting as they do on a user's close.
        QCOMPARE(m_notices, QStringList{QStringLiteral("Device disconnected...")});
        QCOMPARE(m_states, QList<State>({State::connecting, State::connected, State::disconnecting,
                                         State::disconnected}));
        QVERIFY(connector().commInterface()); // rebuilt for the next connection
        m_received.clear();
        // The next command connects again by itself and adds no notice.
        QCoro::waitFor(connector().sendCommand({QStringLiteral("d")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_received, QByteArray("d\r"), 10000);
        QCOMPARE(m_notices.size(), 1);
    }

    // With automatic reconnection: the lost-link notice and one reconnect
    // after the delay, which fails once when the device is gone for good.
    void peerEndReconnectsOnce_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("serverStays");
        QTest::newRow("close, device back") << false << true;
        QTest::newRow("reset, device back") << true << true;
        QTest::newRow("close, device gone") << false << false;
    }
    void peerEndReconnectsOnce() {
        QFETCH(bool, reset);
        QFETCH(bool, serverStays);
        // A short reconnect delay keeps the test fast.
        m_root->commSettingsStore().reconnectTimeout(50);
        useServer();
        const int port = m_server->serverPort();
        // Counts accepted connections; a reconnect makes it two.
        QSignalSpy connections(m_server.get(), &QTcpServer::newConnection);
        QCoro::waitFor(connector().open());
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        // Closing the server before the device ends the link makes the reconnect meet a refused
        // port.
        if (!serverStays)
            m_server->close();
        endPeer(reset);
        const QString lost = QStringLiteral("Connection lost - Trying to reconnect...");
        if (serverStays) {
            QTRY_COMPARE_WITH_TIMEOUT(connections.count(), 2, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::connected, 10000);
            QCOMPARE(m_notices, QStringList{lost});
            m_received.clear();
            QCoro::waitFor(connector().sendCommand({QStringLiteral("v")}));
            QTRY_COMPARE_WITH_TIMEOUT(m_received, QByteArray("v\r"), 10000);
        } else {
            const QString refused =
                QStringLiteral("Could not connect... Connection refused (127.0.0.1:%1)").arg(port);
            QTRY_COMPARE_WITH_TIMEOUT(m_notices, QStringList({lost, refused}), 10000);
            // Waits past several reconnect delays to show that no further attempt or notice
            // follows.
            QTest::qWait(300);
            QCOMPARE(m_notices.size(), 2);
            QCOMPARE(connector().connectionState(), State::disconnected);
        }
        // The first six states: the lost link, then one reconnect that ends connected or
        // disconnected.
        QCOMPARE(m_states.mid(0, 6),
                 QList<State>({State::connecting, State::connected, State::disconnecting,
                               State::disconnected, State::connecting,
                               serverStays ? State::connected : State::disconnected}));
    }

    // A TCP connection ended by the device that is not noticed yet (no event
    // loop turn since) still fails each command with a notice, never silently.
    void writeToAClosedSocketFailsEveryCommand() {
        m_root->commSettingsStore().autoReconnect(false);
        useServer();
        QCoro::waitFor(connector().open());
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        // Blocking the interface's signals hides the peer's close from the connection.
        connector().commInterface()->blockSignals(true); // the end goes unnoticed
        endPeer(false);
        auto* link = qobject_cast<TcpInterface*>(connector().commInterface());
        QVERIFY(link);
        // Seen by the link's I/O thread, not yet by the connection.
        QTRY_VERIFY_WITH_TIMEOUT(link->hasSeenEnd(), 10000);
        connector().commInterface()->blockSignals(false);
        // Three commands in one call: each fails by itself with a notice, none is sent, and the
        // connection ends up disconnected.
        QCoro::waitFor(connector().sendCommand(
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        const QString lost = QStringLiteral("Cannot send command - device disconnected...");
        QCOMPARE(m_notices, QStringList({lost, lost, lost}));
        QCOMPARE(connector().connectionState(), State::disconnected);
        QCOMPARE(connector().txCount(), 0);
    }

    // Saved while a connect is under way, new settings wait for it and close
    // its link first: nothing of the old link stays open or reaches the log.
    void settingsSavedWhileConnectingCloseTheOldLink() {
        useServer();
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        int received = 0;
        QObject::connect(&connector(), &DeviceConnection::received, this,
                         [&received](const std::vector<RxPiece>&) { ++received; });
        // Left pending: the connect is still running when the new settings are saved.
        auto opening = connector().open();
        QCOMPARE(connector().connectionState(), State::connecting);
        auto saving = connector().setConnectionSettings(tcpSettings(other.serverPort()));
        // The save waits for the pending connect instead of returning at once.
        QVERIFY(!saving.isReady());
        QCoro::waitFor(saving);
        QVERIFY(opening.isReady());
        QCOMPARE(connector().connectionState(), State::disconnected);
        // The pending connect completed, and then the save closed its link.
        QCOMPARE(m_states, QList<State>({State::connecting, State::connected, State::disconnecting,
                                         State::disconnected}));
        // The new settings are in force.
        QCOMPARE(connector().connectionSettings()->ipPort, std::optional(int(other.serverPort())));
        // The old device sees its connection end; what it sends goes nowhere.
        QTRY_VERIFY_WITH_TIMEOUT(m_peer && m_peer->state() != QAbstractSocket::ConnectedState,
                                 10000);
        // Nothing from the old link reached the received signal.
        QCOMPARE(received, 0);
        // The next connect reaches the new device.
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().connectionState(), State::connected);
        QTRY_VERIFY_WITH_TIMEOUT(other.hasPendingConnections(), 10000);
        QVERIFY(m_notices.isEmpty());
    }

    // Two saves while connecting: the later one is in force at the end.
    void laterSettingsWin() {
        useServer();
        auto opening = connector().open();
        // false applies the settings without writing them to the file. Ports 1111 and 2222 are
        // only set here, never connected to.
        auto first = connector().setConnectionSettings(tcpSettings(1111), false);
        auto second = connector().setConnectionSettings(tcpSettings(2222), false);
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        QVERIFY(opening.isReady());
        QCOMPARE(connector().connectionState(), State::disconnected);
        QCOMPARE(connector().connectionSettings()->ipPort, std::optional(2222));
    }

    // A device that stops reading fills the bounded send buffer: the command
    // that does not fit is refused with a notice, not queued, and the link
    // stays; what was taken arrives whole once the device reads again.
    void fullSendBufferRefusesTheCommand() {
        useServer();
        QCoro::waitFor(connector().open());
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        // The device stops reading, because no handler drains its socket any more.
        QObject::disconnect(m_peer.data(), &QTcpSocket::readyRead, this, nullptr);
        // A one-byte read buffer stops the socket reading from the system, so the system buffers
        // fill and the sender's bounded buffer backs up.
        m_peer->setReadBufferSize(1);
        QSignalSpy sent(&connector(), &DeviceConnection::commandSent);
        // 512 Ki characters per command, so the buffers fill well within the try limit.
        const QString command(512 * 1024, QLatin1Char('b'));
        int tries = 0;
        // Sends until the first notice, at most 200 tries. tries then equals the number of sends
        // made, the last of which was refused.
        while (m_notices.isEmpty() && tries++ < 200) {
            QCoro::waitFor(connector().sendCommand({command}));
            QCoreApplication::processEvents();
        }
        QCOMPARE(m_notices, QStringList{QString::fromLatin1(DeviceConnection::bufferFullNotice)});
        QCOMPARE(connector().connectionState(), State::connected);
        // Each accepted command is its characters plus the one-byte CR ending.
        const qint64 accepted = qint64(sent.count()) * (command.size() + 1);
        QCOMPARE(sent.count(), tries - 1);
        QCOMPARE(connector().txCount(), accepted);
        // 0 removes the limit, so the device reads again.
        m_peer->setReadBufferSize(0);
        // Reads on each check until everything accepted has arrived.
        QTRY_VERIFY_WITH_TIMEOUT((m_received += m_peer->readAll()).size() >= accepted, 20000);
        // Exactly what was accepted arrives, so no part of the refused command was sent.
        QCOMPARE(m_received.size(), accepted);
    }

    void settingsAreSavedAndLoaded() {
        const ConnectionSettings settings = tcpSettings(m_server->serverPort());
        QCoro::waitFor(connector().setConnectionSettings(settings));
        // Written on the file worker.
        m_root->fileWorker().waitUntilIdle();
        const QString path = m_platform->appDir() + "connection_settings.json";
        QVERIFY(QFile::exists(path));
        QCOMPARE(ConnectionSettings::fromJson(*SettingsFile::readObject(path)), settings);

        // A new root, as on a restart, reads the file back and builds an interface.
        makeRoot();
        QCOMPARE(connector().connectionSettings(), std::optional(settings));
        QVERIFY(connector().commInterface());
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().connectionState(), State::connected);
    }

    void noSaveLeavesTheFile() {
        // false applies the settings without saving them.
        QCoro::waitFor(connector().setConnectionSettings(tcpSettings(1), false));
        QVERIFY(!QFile::exists(m_platform->appDir() + "connection_settings.json"));
        QCOMPARE(connector().connectionSettings()->ipPort, std::optional(1));
    }

    // Each row is a settings file that must load as no settings: broken JSON, no baud rate, or an
    // address with a null port.
    void unusableFilesLeaveNoSettings_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{oops");
        QTest::newRow("no baudrate")
            << QByteArray(R"({"connType":0,"ipAddr":"127.0.0.1","ipPort":1})");
        QTest::newRow("address without port") << QByteArray(
            R"({"connType":0,"ipAddr":"127.0.0.1","ipPort":null,"serialPort":null,"baudrate":9600})");
    }
    void unusableFilesLeaveNoSettings() {
        QFETCH(QByteArray, content);
        SettingsFile::writeBytes(m_platform->appDir() + "connection_settings.json", content, true);
        // A new root reads the file when it is built.
        makeRoot();
        QVERIFY(!connector().connectionSettings());
        QVERIFY(!connector().commInterface());
    }

    // A later version's keys stay in the file when this one saves new settings.
    void laterKeysSurviveASave() {
        // connType 1 with a serial port, plus a key this code does not use.
        SettingsFile::writeBytes(
            m_platform->appDir() + "connection_settings.json",
            R"({"connType":1,"ipAddr":null,"ipPort":null,"serialPort":"ttyX","baudrate":9600,"later":[1]})",
            true);
        makeRoot();
        QCoro::waitFor(connector().setConnectionSettings(tcpSettings(m_server->serverPort())));
        m_root->fileWorker().waitUntilIdle();
        const auto stored =
            SettingsFile::readObject(m_platform->appDir() + "connection_settings.json");
        QVERIFY(stored);
        // The unknown key is written back unchanged beside the new settings.
        QCOMPARE(QString::fromStdString((*stored)["later"].dump()), QStringLiteral("[1]"));
        QCOMPARE((*stored)["ipPort"].get<int>(), int(m_server->serverPort()));
    }

    void settingsWithoutEndpointKeepThoseInForce() {
        useServer();
        const auto inForce = connector().connectionSettings();
        // Serial settings with no port name give no endpoint to connect to.
        const ConnectionSettings serialWithoutPort(ConnectionType::serial, 9600);
        QCoro::waitFor(connector().setConnectionSettings(serialWithoutPort));
        // The settings in force, and their interface, stay as they were.
        QCOMPARE(connector().connectionSettings(), inForce);
        QVERIFY(connector().commInterface());
        // ...but the file holds what the dialog produced.
        m_root->fileWorker().waitUntilIdle();
        QCOMPARE(ConnectionSettings::fromJson(
                     *SettingsFile::readObject(m_platform->appDir() + "connection_settings.json")),
                 serialWithoutPort);
    }
};

// Runs the tests with a core application only, no GUI.
QTEST_GUILESS_MAIN(TestDeviceConnection)
#include "test_device_connection.moc"
