#include "app/app_root.h"
#include "core/notice_queue.h"
#include "device/comm/comm_interface.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "state/serial_port_list.h"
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
    std::shared_ptr<PtySerialPortApi> m_api;
    std::unique_ptr<AppRoot> m_registry;
    QStringList m_notices;
    const QString m_port = QStringLiteral("/dev/ttyFAKE0");

    DeviceConnection& connector() { return m_registry->deviceConnection(); }
    void useSerial(int baud = 115200) {
        QCoro::waitFor(connector().setConnectionSettings(
            ConnectionSettings(ConnectionType::serial, baud, std::nullopt, std::nullopt, m_port)));
    }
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
        m_registry = std::make_unique<AppRoot>(*m_platform, m_api);
        m_registry->noticeQueue().setHostAttached(true);
        m_notices.clear();
        QObject::connect(&m_registry->noticeQueue(), &NoticeQueue::noticeRaised, this,
                         [this](const Notice& n) { m_notices << n.text; });
    }

    void cleanup() {
        if (connector().connectionState() == State::connected)
            QCoro::waitFor(connector().close());
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::disconnected, 10000);
        m_registry.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_api->livePorts(), 0);
        m_api.reset();
        m_platform.reset();
    }

    void connectConfiguresSendsAndReceives() {
        useSerial(115200);
        m_api->clearCalls();
        m_registry->commSettingsStore().txLineEnding(LineEnding::crlf);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("AB\\#C")}));
        QCOMPARE(connector().connectionState(), State::connected);
        QVERIFY(m_notices.isEmpty());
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
            "sp_blocking_write(6, 0)",
        };
        QCOMPARE(m_api->calls(), expected);
        QByteArray wire;
        QTRY_COMPARE_WITH_TIMEOUT((wire += m_api->deviceRead(m_port)), QByteArray("AB#C\r\n"),
                                  10000);
        QCOMPARE(connector().txCount(), 6);

        QSignalSpy chunks(connector().commInterface(), &CommInterface::dataReceived);
        QVERIFY(m_api->deviceWrite(m_port, "EPC 3000\r"));
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got =
                                      [&] {
                                          QByteArray all;
                                          for (const auto& args : chunks)
                                              all += args.at(0).toByteArray();
                                          return all;
                                      }()) == "EPC 3000\r",
                                 10000);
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

    void portMissingAtConnect() {
        useSerial();
        m_api->removePort(m_port);
        QSignalSpy changed(&connector(), &DeviceConnection::changed);
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices, QStringList{"Cannot connect to device. Device is missing"});
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(!connector().commInterface());
        QVERIFY(changed.count() >= 1);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("x")}));
        QCOMPARE(m_notices.last(), QStringLiteral("Cannot send command - no device configured..."));
    }

    void settingsForAnAbsentPortLeaveNoInterface() {
        QCoro::waitFor(connector().setConnectionSettings(ConnectionSettings(
            ConnectionType::serial, 9600, std::nullopt, std::nullopt, QStringLiteral("COM9"))));
        QVERIFY(connector().connectionSettings());
        QVERIFY(!connector().commInterface());
    }

    void permissionDeniedDropsTheInterface() {
        useSerial();
        m_api->failOpen(m_port, 13, QStringLiteral("Permission denied"));
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices,
                 QStringList({"Permission denied: User must be part of the dialout group",
                              "Could not connect..."}));
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(!connector().commInterface());
        QCoro::waitFor(connector().sendCommand({QStringLiteral("x")}));
        QCOMPARE(m_notices.last(), QStringLiteral("Cannot send command - no device configured..."));
    }

    void otherOpenFailuresKeepTheInterface_data() {
        QTest::addColumn<bool>("configFails");
        QTest::newRow("busy port") << false;
        QTest::newRow("configuration refused") << true;
    }
    void otherOpenFailuresKeepTheInterface() {
        QFETCH(bool, configFails);
        useSerial();
        if (configFails)
            m_api->failConfig(true);
        else
            m_api->failOpen(m_port, 16, QStringLiteral("Device or resource busy"));
        QCoro::waitFor(connector().open());
        QCOMPARE(m_notices, QStringList{"Could not connect..."});
        QCOMPARE(connector().connectionState(), State::disconnected);
        QVERIFY(connector().commInterface());
        QVERIFY(!connector().commInterface()->isConnected());
        QCOMPARE(m_api->openPorts(), 0);
        // The same interface looks the port up afresh next time.
        m_api->failConfig(false);
        m_api->failOpen(m_port, 0, {});
        QCoro::waitFor(connector().open());
        QCOMPARE(connector().connectionState(), State::connected);
    }

    void vanishedPortWithoutReconnect() {
        m_registry->commSettingsStore().autoReconnect(false);
        useSerial();
        QCoro::waitFor(connector().open());
        m_api->removePort(m_port);
        QTRY_COMPARE_WITH_TIMEOUT(m_notices, QStringList{"Device disconnected..."}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::disconnected, 10000);
        QCOMPARE(m_api->openPorts(), 0);
        QVERIFY(!connector().commInterface()); // the rescan no longer finds it
    }

    void vanishedPortReconnectsOnceAndFails() {
        useSerial();
        QCoro::waitFor(connector().open());
        m_api->removePort(m_port);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_notices,
            QStringList({"Connection lost - Trying to reconnect...",
                         "Cannot connect to device. No device is configured"}),
            10000);
        QTest::qWait(300);
        QCOMPARE(m_notices.size(), 2);
        QCOMPARE(connector().connectionState(), State::disconnected);
    }

    void vanishedPortComesBackAndReconnects() {
        m_registry->commSettingsStore().reconnectTimeout(50);
        useSerial();
        QCoro::waitFor(connector().open());
        m_api->clearCalls();
        m_api->removePort(m_port);
        m_api->addPort(m_port); // replugged before the rescan
        QTRY_COMPARE_WITH_TIMEOUT(m_notices,
                                  QStringList{"Connection lost - Trying to reconnect..."}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(connector().connectionState(), State::connected, 10000);
        QCOMPARE(countCalls("sp_open("), 1);
        QCoro::waitFor(connector().sendCommand({QStringLiteral("v")}));
        QByteArray wire;
        QTRY_COMPARE_WITH_TIMEOUT((wire += m_api->deviceRead(m_port)), QByteArray("v\r"), 10000);
    }
};

QTEST_GUILESS_MAIN(TestDeviceConnectorSerial)
#include "test_device_connection_serial.moc"
