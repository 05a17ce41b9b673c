#include "core/logger.h"
#include "device/comm/serial_interface.h"
#include "device/comm/tcp_interface.h"
#include "device/device_link.h"
#include "support/pty_serial_port_api.h"

#include <QDate>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

// The links and the device object on their own, over a pseudo-terminal and
// loopback TCP.
class TestCommInterfaces : public QObject {
    Q_OBJECT

    static SerialSettings serial(const QString& name) {
        SerialSettings settings;
        settings.portName = name;
        return settings;
    }

private Q_SLOTS:
    void serialOpenTwiceAndZeroByteWrite() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        PtySerialPortApi& api = *apiPtr;
        api.addPort("p");
        {
            SerialInterface link(apiPtr, serial("p"));
            QVERIFY(!link.isConnected());
            QVERIFY(QCoro::waitFor(link.open({})));
            api.clearCalls();
            QVERIFY(QCoro::waitFor(link.open({}))); // no reopen, no reconfiguration
            QVERIFY(api.calls().isEmpty());
            QVERIFY(!link.write({}));
            QVERIFY(link.write("x"));
            QCoro::waitFor(link.close());
            QVERIFY(!link.isConnected());
            QVERIFY(!link.write("x"));
        }
        QCOMPARE(api.livePorts(), 0);
    }

    void serialLookupFailureThrows() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        PtySerialPortApi& api = *apiPtr;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, SerialInterface(apiPtr, serial("missing")));
        QCOMPARE(api.livePorts(), 0);
    }

    void serialOpenFailureReportsLastError() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        PtySerialPortApi& api = *apiPtr;
        api.addPort("p");
        api.failOpen("p", 16, "Device or resource busy");
        SerialInterface link(apiPtr, serial("p"));
        QList<CommError> errors;
        QVERIFY(!QCoro::waitFor(link.open([&errors](const CommError& e) { errors << e; })));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].isSerialPortError);
        QCOMPARE(errors[0].code, 16);
        QCOMPARE(errors[0].message, QStringLiteral("Device or resource busy"));
        QVERIFY(!link.isConnected());
    }

    // The links' warnings reach the day's log file, not only the console.
    void linkWarningsReachTheLogFile() {
        QTemporaryDir logs;
        QVERIFY(logs.isValid());
        Logger log;
        log.setLoggingFileDirectory(logs.path() + "/");

        auto apiPtr = std::make_shared<PtySerialPortApi>();
        apiPtr->addPort("p");
        apiPtr->failOpen("p", 16, "Device or resource busy");
        SerialInterface serialLink(apiPtr, serial("p"));
        QVERIFY(!QCoro::waitFor(serialLink.open({})));

        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        TcpSettings settings;
        settings.ipAddr = QStringLiteral("127.0.0.1");
        settings.ipPort = closed.serverPort();
        closed.close();
        TcpInterface tcpLink(settings);
        QVERIFY(!QCoro::waitFor(tcpLink.open({})));

        QFile file(logs.path() + "/" + Logger::logFileName(QDate::currentDate()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("[warning] Cannot open Serial Port p : Device or resource busy"),
                 text.constData());
        QVERIFY2(text.contains(QStringLiteral("[warning] Cannot connect to 127.0.0.1 %1 :")
                                   .arg(settings.ipPort)
                                   .toUtf8()),
                 text.constData());
    }

    // The connector releases interfaces with deleteLater, which may run after
    // the registry holding the seam is gone (at program end): the interface
    // must keep the seam alive itself.
    void interfaceReleasedAfterTheSeamsHolder() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        apiPtr->addPort("p");
        std::weak_ptr<PtySerialPortApi> seam = apiPtr;
        auto* link = new SerialInterface(apiPtr, serial("p"));
        QVERIFY(QCoro::waitFor(link->open({})));
        link->deleteLater();
        apiPtr.reset();
        QVERIFY(!seam.expired());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(seam.expired());
    }

    // One connectEvent, after connect returned; a failed port gives one
    // disconnectEvent and nothing after it.
    void deviceEventsOverSerial() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        PtySerialPortApi& api = *apiPtr;
        api.addPort("p");
        auto link = std::make_shared<SerialInterface>(apiPtr, serial("p"));
        DeviceLink device(link);
        QList<LinkEvent> events;
        QByteArray data;
        QVERIFY(QCoro::waitFor(device.open(
            {}, [&events](LinkEvent e) { events << e; },
            [&data](const QByteArray& chunk) { data += chunk; })));
        QVERIFY(events.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(events, QList{LinkEvent::connectEvent}, 10000);
        api.deviceWrite("p", "abc\r");
        QTRY_COMPARE_WITH_TIMEOUT(data, QByteArray("abc\r"), 10000);
        api.removePort("p");
        QTRY_COMPARE_WITH_TIMEOUT(
            events, QList({LinkEvent::connectEvent, LinkEvent::disconnectEvent}), 10000);
        QTest::qWait(700);
        QCOMPARE(events.size(), 2);
        QCoro::waitFor(device.close());
        QVERIFY(!device.sendRawCmd("x"));
    }

    void tcpRefusalIsNotATimeout() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        TcpInterface link(TcpSettings{"127.0.0.1", port});
        QList<CommError> errors;
        QVERIFY(!QCoro::waitFor(link.open([&errors](const CommError& e) { errors << e; })));
        QCOMPARE(errors.size(), 1);
        QVERIFY(!errors[0].isSerialPortError);
        QVERIFY2(!errors[0].message.contains("timed out"), qPrintable(errors[0].message));
        QVERIFY(!link.isConnected());
    }

    void tcpPeerCloseIsNotReported() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto link = std::make_shared<TcpInterface>(TcpSettings{"127.0.0.1", server.serverPort()});
        QList<CommError> errors;
        QVERIFY(QCoro::waitFor(link->open([&errors](const CommError& e) { errors << e; })));
        QVERIFY(link->write({})); // zero bytes are accepted over TCP
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
        QTcpSocket* peer = server.nextPendingConnection();
        QSignalSpy rxErrors(link.get(), &CommInterface::rxError);
        QSignalSpy rxEnd(link.get(), &CommInterface::rxFinished);
        peer->disconnectFromHost();
        QTest::qWait(300);
        QVERIFY(link->isConnected());
        QVERIFY(errors.isEmpty());
        QCOMPARE(rxErrors.count(), 0);
        QCOMPARE(rxEnd.count(), 0);
        QCoro::waitFor(link->close());
        QVERIFY(!link->isConnected());
    }
};

QTEST_GUILESS_MAIN(TestCommInterfaces)
#include "test_comm_interfaces.moc"
