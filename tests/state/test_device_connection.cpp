#include "app/app_root.h"
#include "core/notice_queue.h"
#include "core/settings_file.h"
#include "device/comm/comm_interface.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <qcoro/qcorotask.h>

using State = DeviceConnectionState;

// The connector over real TCP sockets on 127.0.0.1, with a QTcpServer as the device.
class TestDeviceConnection : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppRoot> m_registry;
    std::unique_ptr<QTcpServer> m_server;
    QPointer<QTcpSocket> m_peer;
    QByteArray m_received;
    QStringList m_notices;
    QList<State> m_states;

    DeviceConnection& connector() { return m_registry->deviceConnection(); }

    void makeRegistry() {
        m_registry = std::make_unique<AppRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_registry->noticeQueue().setHostAttached(true);
        QObject::connect(&m_registry->noticeQueue(), &NoticeQueue::noticeRaised, this,
                         [this](const Notice& n) { m_notices << n.text; });
        QObject::connect(&connector(), &DeviceConnection::changed, this, [this] {
            const State now = connector().connectionState();
            if ((m_states.isEmpty() ? State::disconnected : m_states.last()) != now)
                m_states << now;
        });
    }

    ConnectionSettings tcpSettings(int port) {
        return ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), port);
    }

    void useServer() {
        QCoro::waitFor(connector().setConnectionSettings(tcpSettings(m_server->serverPort())));
    }

    // A port on which nothing listens.
    static int closedPort() {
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
        QObject::connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            m_peer = m_server->nextPendingConnection();
            QObject::connect(m_peer.data(), &QTcpSocket::readyRead, this,
                             [this] { m_received += m_peer->readAll(); });
        });
        makeRegistry();
    }

    void cleanup() {
        if (connector().connectionState() == State::connected)
            QCoro::waitFor(connector().close());
        m_registry.reset();
        m_server.reset();
        m_platform.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void newConnectorIsIdle() {
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(!connector().connectedSince());
        QCOMPARE(connector().rxCount(), 0);
        QCOMPARE(connector().txCount(), 0);
        QVERIFY(!connector().commInterface());
        QSignalSpy changed(&connector(), &DeviceConnection::changed);
        m_registry->byteCounters().addRx(0);
        QCOMPARE(changed.count(), 1);
    }

    void withoutSettingsNothingConnects() {
        QSignalSpy changed(&connector(), &DeviceConnection::changed);
        QCoro::waitFor(connector().open());
        QCoro::waitFor(connector().sendCommand({QStringLiteral("ver")}));
        QCOMPARE(m_notices,
                 QStringList({QStringLiteral("Cannot connect to device. No device is configured"),
                              QStringLiteral("Cannot send command - no device configured...")}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(connector().connectionState(), State::disconnected);
    }

    void sendConnectsFirstAndFramesCommands_data() {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("escaped hash, crlf")
            << int(LineEnding::crlf) << QStringLiteral("AB\\#C") << QByteArray("AB#C\r\n");
        QTest::newRow("none") << int(LineEnding::none) << QStringLiteral("ver")
                              << QByteArray("ver");
        QTest::newRow("lf") << int(LineEnding::lf) << QStringLiteral("ver") << QByteArray("ver\n");
        QTest::newRow("cr") << int(LineEnding::cr) << QStringLiteral("ver") << QByteArray("ver\r");
        QTest::newRow("low byte of code units")
            << int(LineEnding::cr) << QString::fromUtf16(u"\u00e9\u20ac#\\")
            << QByteArray("\xe9\xac#\\\r");
    }
    void sendConnectsFirstAndFramesCommands() {
        QFETCH(int, ending);
        QFETCH(QString, command);
        QFETCH(QByteArray, wire);
        m_registry->commSettingsStore().txLineEnding(static_cast<LineEnding>(ending));
        useServer();
        QVERIFY(connector().commInterface());
        QCoro::waitFor(connector().sendCommand({command}));
        QCOMPARE(connector().connectionState(), State::connected);
        QCOMPARE(m_states, QList<State>({State::connecting, State::connected}));
        QVERIFY(connector().connectedSince());
        QCOMPARE(connector().txCount(), wire.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_received, wire, 10000);
        QVERIFY(m_notices.isEmpty());
    }

    void lineEndingIsReadPerCommand() {
        useServer();
        QCoro::waitFor(connector().open());
        m_registry->commSettingsStore().txLineEnding(LineEnding::lf);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("a")}));
        m_registry->commSettingsStore().txLineEnding(LineEnding::crlf);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("b"), QStringLiteral("c")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_received, QByteArray("a\nb\r\nc\r\n"), 10000);
        QCOMPARE(connector().txCount(), 8);
    }

    void countersResetOnConnect() {
        useServer();
        QCoro::waitFor(connector().sendCommand({QStringLiteral("abc")}));
        m_registry->byteCounters().addRx(5);
        QCOMPARE(connector().rxCount(), 5);
        QCoro::waitFor(connector().close());
        QCOMPARE(connector().txCount(), 4);
        QVERIFY(!connector().connectedSince());
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().rxCount(), 0);
        QCOMPARE(connector().txCount(), 0);
    }

    void receivedChunksPassUnchanged() {
        useServer();
        QCoro::waitFor(connector().open());
        QSignalSpy chunks(connector().commInterface(), &CommInterface::dataReceived);
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        const QByteArray payload("TAG 3000E2\r\x00\xff\r", 14);
        m_peer->write(payload);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got =
                                      [&] {
                                          QByteArray all;
                                          for (const auto& args : chunks)
                                              all += args.at(0).toByteArray();
                                          return all;
                                      }()) == payload,
                                 10000);
    }

    void stateTableOfConnectAndDisconnect() {
        useServer();
        QVERIFY(connector().getPossibleAction());
        QCoro::waitFor(connector().open());
        QVERIFY(connector().getPossibleAction());
        QCoro::waitFor(connector().open()); // refused while connected
        QCoro::waitFor(connector().close());
        QCoro::waitFor(connector().close()); // returns at once
        QCOMPARE(m_states, QList<State>({State::connecting, State::connected, State::disconnecting,
                                         State::disconnected}));
        QVERIFY(m_notices.isEmpty());
        // The disconnect built a fresh interface for the next connection.
        QVERIFY(connector().commInterface());
        QVERIFY(!connector().commInterface()->isConnected());

        // The offered action is the operation itself.
        connector().getPossibleAction()();
        QCOMPARE(connector().connectionState(), State::connecting);
        QVERIFY(!connector().getPossibleAction());
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::connected, 10000);
        m_states.clear();
        connector().getPossibleAction()();
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::disconnected, 10000);
        QCOMPARE(m_states, QList<State>({State::disconnecting, State::disconnected}));
    }

    void refusedConnectFailsWithoutTimeout() {
        QCoro::waitFor(connector().setConnectionSettings(tcpSettings(closedPort())));
        QCoro::waitFor(connector().sendCommand({QStringLiteral("ver")}));
        QCOMPARE(m_notices, QStringList{QStringLiteral("Could not connect...")});
        QCOMPARE(m_states, QList<State>({State::connecting, State::disconnected}));
        QVERIFY(connector().commInterface()); // the interface stays configured
    }

    void unresolvableHostFails() {
        QCoro::waitFor(connector().setConnectionSettings(ConnectionSettings(
            ConnectionType::tcp, 115200, QStringLiteral("no-such-host.invalid"), 1234)));
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices, QStringList{QStringLiteral("Could not connect...")});
        QCOMPARE(connector().connectionState(), State::disconnected);
    }

    // The device closing the connection raises no event; sending afterwards
    // fails each command, disconnects, and nothing crashes.
    void peerClosingThenSendFailsEveryCommand() {
        useServer();
        QCoro::waitFor(connector().open());
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        m_peer->disconnectFromHost();
        QTest::qWait(200);
        QCOMPARE(connector().connectionState(), State::connected);
        QVERIFY(connector().commInterface()->isConnected());
        QCoro::waitFor(connector().sendCommand(
            {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        const QString lost = QStringLiteral("Cannot send command - device disconnected...");
        QCOMPARE(m_notices, QStringList({lost, lost, lost}));
        QCOMPARE(connector().connectionState(), State::disconnected);
        QCOMPARE(connector().txCount(), 0);
        QCoro::waitFor(connector().close());
        // The next send opens a new connection.
        m_received.clear();
        QCoro::waitFor(connector().sendCommand({QStringLiteral("d")}));
        QTRY_COMPARE_WITH_TIMEOUT(m_received, QByteArray("d\r"), 10000);
    }

    void peerClosingThenDisconnect() {
        useServer();
        QCoro::waitFor(connector().open());
        QTRY_VERIFY_WITH_TIMEOUT(m_peer, 10000);
        m_peer->abort();
        QTest::qWait(200);
        QCoro::waitFor(connector().close());
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(m_notices.isEmpty());
    }

    void settingsAreSavedAndLoaded() {
        const ConnectionSettings settings = tcpSettings(m_server->serverPort());
        QCoro::waitFor(connector().setConnectionSettings(settings));
        const QString path = m_platform->appDir() + "connection_settings.json";
        QVERIFY(QFile::exists(path));
        QCOMPARE(ConnectionSettings::fromJson(*SettingsFile::readObject(path)), settings);

        makeRegistry();
        QCOMPARE(connector().connectionSettings(), std::optional(settings));
        QVERIFY(connector().commInterface());
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().connectionState(), State::connected);
    }

    void noSaveLeavesTheFile() {
        QCoro::waitFor(connector().setConnectionSettings(tcpSettings(1), false));
        QVERIFY(!QFile::exists(m_platform->appDir() + "connection_settings.json"));
        QCOMPARE(connector().connectionSettings()->ipPort, std::optional(1));
    }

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
        makeRegistry();
        QVERIFY(!connector().connectionSettings());
        QVERIFY(!connector().commInterface());
    }

    void settingsWithoutEndpointKeepThoseInForce() {
        useServer();
        const auto inForce = connector().connectionSettings();
        const ConnectionSettings serialWithoutPort(ConnectionType::serial, 9600);
        QCoro::waitFor(connector().setConnectionSettings(serialWithoutPort));
        QCOMPARE(connector().connectionSettings(), inForce);
        QVERIFY(connector().commInterface());
        // ...but the file holds what the dialog produced.
        QCOMPARE(ConnectionSettings::fromJson(
                     *SettingsFile::readObject(m_platform->appDir() + "connection_settings.json")),
                 serialWithoutPort);
    }
};

QTEST_GUILESS_MAIN(TestDeviceConnection)
#include "test_device_connection.moc"
