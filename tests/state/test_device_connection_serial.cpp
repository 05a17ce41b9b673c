/*
 * Tests the DeviceConnection owned by a StateRoot against a fake serial API whose ports are
 * pseudo-terminals. Each test checks some of the recorded serial calls, the bytes seen at the
 * device end, the connection-state transitions and the notices raised. init builds a fresh
 * FakePlatform, PtySerialPortApi with one port, and StateRoot for every test, and records notice
 * texts and each distinct state. cleanup closes any open connection, waits for disconnected,
 * destroys the root and expects zero live ports. Tests pick serial settings through useSerial,
 * drive open, close and sendCommand through QCoro::waitFor, and script failures through the API's
 * port, open, config and write hooks.
 */
#include "core/notice_queue.h"
#include "device/comm/comm_interface.h"
#include "device/comm/serial_interface.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "state/serial_port_list.h"
#include "state/state_root.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

using State = DeviceConnectionState;

// The connector over the serial seam, with pseudo-terminals as devices.
class TestDeviceConnectorSerial : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    // Shared with the StateRoot built in init; the test keeps its own handle to add or remove
    // ports, inject failures and read recorded calls and device-side bytes.
    std::shared_ptr<PtySerialPortApi> m_api;
    std::unique_ptr<StateRoot> m_root;
    QStringList m_notices;
    // Holds only transitions: an entry is appended when it differs from the previous one, and an
    // empty list counts as disconnected, so a first disconnected state is never recorded.
    QList<State> m_states;
    // The only port registered with the fake API in init; removing and re-adding it simulates
    // unplugging.
    const QString m_port = QStringLiteral("/dev/ttyFAKE0");

    DeviceConnection& connector() { return m_root->deviceConnection(); }
    // Blocks until the settings are applied; only the type, baud rate and port name are chosen
    // here, the two optional fields stay empty.
    void useSerial(int baud = 115200) {
        QCoro::waitFor(connector().setConnectionSettings(
            ConnectionSettings(ConnectionType::serial, baud, std::nullopt, std::nullopt, m_port)));
    }
    // Counts recorded calls by prefix, so "sp_open(" matches "sp_open(/dev/ttyFAKE0, 3)" whatever
    // the arguments.
    int countCalls(const QString& prefix) const {
        int n = 0;
        for (const QString& call : m_api->calls())
            n += call.startsWith(prefix) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_api = std::make_shared<PtySerialPortApi>();
        m_api->addPort(m_port);
        m_root = std::make_unique<StateRoot>(*m_platform, m_api);
        m_root->noticeQueue().setHostAttached(true);
        m_notices.clear();
        m_states.clear();
        QObject::connect(&m_root->noticeQueue(), &NoticeQueue::noticeRaised, this,
                         [this](const Notice& n) { m_notices << n.text; });
        // changed can fire while the state stays the same; comparing with the last entry keeps
        // m_states as a clean sequence, e.g. two signals while connected record connected once.
        QObject::connect(&connector(), &DeviceConnection::changed, this, [this] {
            const State now = connector().connectionState();
            if ((m_states.isEmpty() ? State::disconnected : m_states.last()) != now)
                m_states << now;
        });
    }

    // Repeating lowercase alphabet, e.g. size 28 gives "abc…zab"; used as a large payload whose
    // bytes can be compared exactly on the wire.
    static QByteArray pattern(int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 26);
        return bytes;
    }

    // Order matters: the root must go before the posted deferred deletions run, and only then can
    // the live-port count be expected to be zero; the API is released after the root that shares
    // it.
    void cleanup() {
        if (connector().connectionState() == State::connected)
            QCoro::waitFor(connector().close());
        // A test may end mid-transition (disconnecting or reconnecting), so this polls rather than
        // compares once.
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::disconnected, 10000);
        m_root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_api->livePorts(), 0);
        m_api.reset();
        m_platform.reset();
    }

    void connectConfiguresSendsAndReceives() {
        useSerial(115200);
        // Clearing here makes the expected list start with the calls caused by the send, which
        // connects on demand.
        m_api->clearCalls();
        m_root->commSettingsStore().txLineEnding(LineEnding::crlf);
        // The C++ literal is AB\#C; the device receives "AB#C\r\n", so the backslash escape is
        // removed and the CRLF ending appended: 4 + 2 = 6 bytes, matching the write length and
        // txCount below.
        QCoro::waitFor(connector().sendCommand({QStringLiteral("AB\\#C")}));
        QCOMPARE(connector().connectionState(), State::connected);
        QVERIFY(m_notices.isEmpty());
        // Flow control is set twice, DTR/DSR then none, before the framing and baud rate; both
        // buffers are flushed before the single write.
        const QStringList expected{
            "sp_list_ports", // the rescan before connecting
            "sp_get_port_by_name(/dev/ttyFAKE0)",
            "sp_get_port_by_name(/dev/ttyFAKE0)",
            "sp_open(/dev/ttyFAKE0, 3)",
            "sp_new_config",
            QStringLiteral("sp_set_config_flowcontrol(%1)").arg(SP_FLOWCONTROL_DTRDSR),
            QStringLiteral("sp_set_config_flowcontrol(%1)").arg(SP_FLOWCONTROL_NONE),
            "sp_set_config_stopbits(1)",
            "sp_set_config_parity(-1)",
            "sp_set_config_bits(8)",
            "sp_set_config_baudrate(115200)",
            "sp_set_config(/dev/ttyFAKE0)",
            "sp_free_config",
            QStringLiteral("sp_flush(%1)").arg(SP_BUF_BOTH),
            QStringLiteral("sp_blocking_write(6, %1)").arg(SerialInterface::writeSliceMs),
        };
        QCOMPARE(m_api->calls(), expected);
        QByteArray wire;
        // deviceRead may return the data in chunks, so the bytes are accumulated inside the
        // retried expression.
        QTRY_COMPARE_WITH_TIMEOUT((wire += m_api->deviceRead(m_port)), QByteArray("AB#C\r\n"),
                                  10000);
        QCOMPARE(connector().txCount(), 6);

        QByteArray got;
        // received delivers batches of pieces; concatenating them rebuilds the byte stream as the
        // device sent it.
        QObject::connect(&connector(), &DeviceConnection::received, this,
                         [&got](const std::vector<RxPiece>& pieces) {
                             for (const RxPiece& piece : pieces)
                                 got += piece.bytes();
                         });
        QVERIFY(m_api->deviceWrite(m_port, "EPC 3000\r"));
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("EPC 3000\r"), 10000);
    }

    void disconnectClosesAndPauses() {
        useSerial();
        QCoro::waitFor(connector().open());
        QCOMPARE(m_api->openPorts(), 1);
        QCoro::waitFor(connector().close());
        QCOMPARE(connector().connectionState(), State::disconnected);
        QCOMPARE(m_api->openPorts(), 0);
        QVERIFY(!connector().connectedSince());
        QVERIFY(connector().commInterface()); // rebuilt for the next connection
        QVERIFY(m_notices.isEmpty());
        // Reconnecting works on the rebuilt interface.
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().connectionState(), State::connected);
    }

    // Settings are applied while the port exists, then it disappears, so the failure comes from
    // the rescan done by open.
    void portMissingAtConnect() {
        useSerial();
        m_api->removePort(m_port);
        QSignalSpy changed(&connector(), &DeviceConnection::changed);
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices, QStringList{"Cannot connect to device. Device is missing"});
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(!connector().commInterface());
        QVERIFY(changed.count() >= 1);
        // The failed open dropped the interface, so a later send reports no device instead of
        // trying to connect.
        QCoro::waitFor(connector().sendCommand({QStringLiteral("x")}));
        QCOMPARE(m_notices.last(), QStringLiteral("Cannot send command - no device configured..."));
    }

    void settingsForAnAbsentPortLeaveNoInterface() {
        QCoro::waitFor(connector().setConnectionSettings(ConnectionSettings(
            ConnectionType::serial, 9600, std::nullopt, std::nullopt, QStringLiteral("COM9"))));
        // The settings are kept even though no interface can be built for a port the API does not
        // list.
        QVERIFY(connector().connectionSettings());
        QVERIFY(!connector().commInterface());
    }

    void permissionDeniedDropsTheInterface() {
        useSerial();
        // Permission failures add a group hint before the generic notice and, unlike the failures
        // in the next test, drop the interface.
        m_api->failOpen(m_port, 13, QStringLiteral("Permission denied"));
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices,
                 QStringList({"Permission denied: User must be part of the dialout group",
                              "Could not connect... Permission denied (/dev/ttyFAKE0)"}));
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(!connector().commInterface());
        QCoro::waitFor(connector().sendCommand({QStringLiteral("x")}));
        QCOMPARE(m_notices.last(), QStringLiteral("Cannot send command - no device configured..."));
    }

    void otherOpenFailuresKeepTheInterface_data() {
        QTest::addColumn<bool>("configFails");
        QTest::addColumn<QString>("notice");
        QTest::newRow("busy port")
            << false
            << "Could not connect... Port busy - in use by another program (/dev/ttyFAKE0)";
        QTest::newRow("configuration refused")
            << true << "Could not connect... Invalid argument (/dev/ttyFAKE0)";
    }
    // Busy ports and refused configuration leave the interface in place but unconnected with the
    // port closed, so the same interface can retry.
    void otherOpenFailuresKeepTheInterface() {
        QFETCH(bool, configFails);
        QFETCH(QString, notice);
        useSerial();
        if (configFails)
            m_api->failConfig(true);
        else
            m_api->failOpen(m_port, 16, QStringLiteral("Device or resource busy"));
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices, QStringList{notice});
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(connector().commInterface());
        QVERIFY(!connector().commInterface()->isConnected());
        QCOMPARE(m_api->openPorts(), 0);
        // The same interface looks the port up afresh next time.
        m_api->failConfig(false);
        // Code 0 with an empty message clears the scripted open failure.
        m_api->failOpen(m_port, 0, {});
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().connectionState(), State::connected);
    }

    void vanishedPortWithoutReconnect() {
        // With auto-reconnect off, a vanished port only raises the disconnect notice and ends
        // disconnected.
        m_root->commSettingsStore().autoReconnect(false);
        useSerial();
        QCoro::waitFor(connector().open());
        m_api->removePort(m_port);
        QTRY_COMPARE_WITH_TIMEOUT(m_notices, QStringList{"Device disconnected..."}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::disconnected, 10000);
        QCOMPARE(m_api->openPorts(), 0);
        QVERIFY(!connector().commInterface()); // the rescan no longer finds it
    }

    // Auto-reconnect is on by default: one attempt is made, finds no port and reports no device
    // configured.
    void vanishedPortReconnectsOnceAndFails() {
        useSerial();
        QCoro::waitFor(connector().open());
        m_api->removePort(m_port);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_notices,
            QStringList({"Connection lost - Trying to reconnect...",
                         "Cannot connect to device. No device is configured"}),
            10000);
        // Waiting a while shows no further reconnect attempt follows the failed one.
        QTest::qWait(300);
        QCOMPARE(m_notices.size(), 2);
        QCOMPARE(connector().connectionState(), State::disconnected);
    }

    void vanishedPortComesBackAndReconnects() {
        // A short reconnect timeout keeps the test fast; the port is back before the rescan, so
        // reconnecting succeeds.
        m_root->commSettingsStore().reconnectTimeout(50);
        useSerial();
        QCoro::waitFor(connector().open());
        m_api->clearCalls();
        m_api->removePort(m_port);
        m_api->addPort(m_port); // replugged before the rescan
        QTRY_COMPARE_WITH_TIMEOUT(m_notices,
                                  QStringList{"Connection lost - Trying to reconnect..."}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::connected, 10000);
        // Calls were cleared just before the removal, so exactly one reopen happened.
        QCOMPARE(countCalls("sp_open("), 1);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("v")}));
        QByteArray wire;
        // With no line ending chosen in this test, the command goes out with a single CR.
        QTRY_COMPARE_WITH_TIMEOUT((wire += m_api->deviceRead(m_port)), QByteArray("v\r"), 10000);
    }

    // A command sent while the link is going down waits for the disconnect
    // to finish, then connects and goes out: nothing is torn down under it.
    void sendWhileDisconnectingConnectsAfterwards() {
        useSerial();
        QCoro::waitFor(connector().open());
        // The close task is not awaited, so the state is still disconnecting when the send starts.
        auto closing = connector().close();
        QCOMPARE(connector().connectionState(), State::disconnecting);
        auto sending = connector().sendCommand({QStringLiteral("ver")});
        QVERIFY(!sending.isReady());
        QCoro::waitFor(sending);
        QVERIFY(closing.isReady());
        QCOMPARE(connector().connectionState(), State::connected);
        QCOMPARE(m_states,
                 QList<State>({State::connecting, State::connected, State::disconnecting,
                               State::disconnected, State::connecting, State::connected}));
        QByteArray wire;
        QTRY_COMPARE_WITH_TIMEOUT((wire += m_api->deviceRead(m_port)), QByteArray("ver\r"), 10000);
        // Short wait confirms the reconnect is stable and no second port handle was opened.
        QTest::qWait(200);
        QCOMPARE(connector().connectionState(), State::connected);
        QCOMPARE(m_api->openPorts(), 1);
        QVERIFY(m_notices.isEmpty());
    }

    // A large command to a device that takes it slowly leaves the UI thread
    // free; Tx counts it once written; a later call's command follows it.
    // A disconnect meanwhile stops it promptly with the failed-send notice.
    void largeCommandIsWrittenOffTheUiThread_data() {
        QTest::addColumn<bool>("disconnectMidway");
        QTest::newRow("device reads") << false;
        QTest::newRow("disconnect midway") << true;
    }
    void largeCommandIsWrittenOffTheUiThread() {
        QFETCH(bool, disconnectMidway);
        // 9600 baud with a 2 MiB payload keeps the write busy long enough to observe pending
        // tasks.
        useSerial(9600);
        QCoro::waitFor(connector().open());
        QSignalSpy sent(&connector(), &DeviceConnection::commandSent);
        const QByteArray big = pattern(2 * 1024 * 1024);
        auto first = connector().sendCommand({QString::fromLatin1(big)});
        auto second = connector().sendCommand({QStringLiteral("next")});
        QVERIFY(!first.isReady());
        QVERIFY(!second.isReady());
        // Nothing counts as sent until written, so Tx stays 0 while both commands are queued.
        QCOMPARE(connector().txCount(), 0);
        if (disconnectMidway) {
            QCoro::waitFor(connector().close());
            QCoro::waitFor(first);
            QCOMPARE(m_notices, QStringList{"Cannot send command - device disconnected..."});
            QCOMPARE(sent.count(), 0);
            // The later call connects again, as any send while disconnected.
            QCoro::waitFor(second);
            QCOMPARE(connector().connectionState(), State::connected);
            QCOMPARE(sent.count(), 1);
            // Only "next\r" counts, 5 bytes; the interrupted large command contributed nothing.
            QCOMPARE(connector().txCount(), 5);
            QByteArray wire;
            QTRY_VERIFY_WITH_TIMEOUT((wire += m_api->deviceRead(m_port)).endsWith("next\r"), 10000);
            return;
        }
        QByteArray wire;
        // The whole payload plus both CR-terminated endings must arrive: 2097152 + 1 + 5 = 2097158
        // bytes, hence the long timeout.
        QTRY_VERIFY_WITH_TIMEOUT((wire += m_api->deviceRead(m_port)).size() >= big.size() + 6,
                                 30000);
        QVERIFY(wire == big + "\r" + "next\r");
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        QCOMPARE(connector().txCount(), big.size() + 6);
        QCOMPARE(sent.count(), 2);
        QVERIFY(m_notices.isEmpty());
    }

    // A write the port refuses keeps its notice and disconnects.
    void failedWriteReportsAndDisconnects() {
        // Auto-reconnect is off so the failed write ends in disconnected, with nothing counted as
        // sent and no port left open.
        m_root->commSettingsStore().autoReconnect(false);
        useSerial();
        QCoro::waitFor(connector().open());
        m_api->failWrites(5, QStringLiteral("Input/output error"));
        QCoro::waitFor(connector().sendCommand({QStringLiteral("x")}));
        QCOMPARE(m_notices, QStringList{"Cannot send command - device disconnected..."});
        QCOMPARE(connector().connectionState(), State::disconnected);
        QCOMPARE(connector().txCount(), 0);
        QCOMPARE(m_api->openPorts(), 0);
    }
};

// Runs under a QCoreApplication, since the tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestDeviceConnectorSerial)
#include "test_device_connection_serial.moc"
