#include "core/logger.h"
#include "device/comm/serial_interface.h"
#include "device/comm/tcp_interface.h"
#include "device/device_link.h"
#include "support/pty_serial_port_api.h"

#include <QDate>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
            QVERIFY(!QCoro::waitFor(link.write({})).ok());
            QCOMPARE(QCoro::waitFor(link.write("x")).bytesWritten, 1);
            QCoro::waitFor(link.close());
            QVERIFY(!link.isConnected());
            QVERIFY(!QCoro::waitFor(link.write("x")).ok());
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
        // A write that fails on the writer's thread is logged there.
        apiPtr->addPort("w");
        apiPtr->failWrites(5, QStringLiteral("Input/output error"));
        SerialInterface writeLink(apiPtr, serial("w"));
        QVERIFY(QCoro::waitFor(writeLink.open({})));
        const WriteResult failed = QCoro::waitFor(writeLink.write("ver\r"));
        QCOMPARE(failed.status, WriteResult::Status::failed);
        QCOMPARE(failed.bytesWritten, 0);
        QCoro::waitFor(writeLink.close());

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
        QVERIFY2(text.contains("[warning] Cannot write to Serial Port: -2 Input/output error 5"),
                 text.constData());
    }

    // The connector releases interfaces with deleteLater, which may run after
    // the root holding the seam is gone (at program end): the interface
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
            [&data](std::vector<RxPiece>&& pieces) {
                for (const RxPiece& piece : pieces)
                    data += piece.bytes();
            })));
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
        QVERIFY(!QCoro::waitFor(device.sendRawCmd("x")).ok());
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

    // A failed connect is sorted by what the system said, over real sockets:
    // a closed port, a listener whose queue is full (the system drops the
    // attempt, so it times out), a name that does not resolve, a port out of
    // range.
    void tcpOpenFailureSaysWhy_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << "closed port" << int(CommFailure::refused)
                                 << "Connection refused";
        QTest::newRow("timed out") << "full queue" << int(CommFailure::timedOut) << "Timed out";
        QTest::newRow("host not found")
            << "unknown host" << int(CommFailure::hostNotFound) << "Host not found";
        QTest::newRow("invalid port")
            << "port 70000" << int(CommFailure::invalidPort) << "Invalid port number";
    }
    void tcpOpenFailureSaysWhy() {
        QFETCH(QString, how);
        QFETCH(int, failure);
        QFETCH(QString, reason);
        TcpSettings settings{QStringLiteral("127.0.0.1"), 0};
        int listener = -1;
        std::vector<int> queued;
        const auto closeAll = qScopeGuard([&] {
            for (int fd : queued)
                ::close(fd);
            if (listener >= 0)
                ::close(listener);
        });
        if (how == "closed port") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            settings.ipPort = probe.serverPort();
        } else if (how == "full queue") {
            // A backlog of 0 holds one connection nobody accepts; the next
            // attempt gets no answer at all.
            listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
            QCOMPARE(::listen(listener, 0), 0);
            QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
            settings.ipPort = ntohs(address.sin_port);
            const int first = ::socket(AF_INET, SOCK_STREAM, 0);
            queued.push_back(first);
            QCOMPARE(::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else if (how == "unknown host") {
            settings.ipAddr = QStringLiteral("no-such-host.invalid");
            settings.ipPort = 1234;
        } else {
            settings.ipPort = 70000;
        }
        TcpInterface link(settings);
        QList<CommError> errors;
        QVERIFY(!QCoro::waitFor(link.open([&errors](const CommError& e) { errors << e; })));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(int(errors[0].failure), failure);
        QCOMPARE(errors[0].reason(), reason);
        QVERIFY(!link.isConnected());
    }

    // Qt gives one code for several system errors of a connect; the text
    // tells them apart.
    void tcpNetworkErrorsSortedByText_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("host unreachable")
            << int(QAbstractSocket::NetworkError) << "Host unreachable"
            << "No route to host";
        QTest::newRow("network unreachable")
            << int(QAbstractSocket::NetworkError) << "Network unreachable"
            << "No route to host";
        QTest::newRow("system time-out")
            << int(QAbstractSocket::NetworkError) << "Connection timed out"
            << "Timed out";
        QTest::newRow("other network error")
            << int(QAbstractSocket::NetworkError) << "Temporary failure"
            << "Temporary failure";
        QTest::newRow("access") << int(QAbstractSocket::SocketAccessError) << "Permission denied"
                                << "Permission denied";
        QTest::newRow("resources")
            << int(QAbstractSocket::SocketResourceError) << "out of resources"
            << "Out of resources";
    }
    void tcpNetworkErrorsSortedByText() {
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        QCOMPARE(TcpInterface::connectError(QAbstractSocket::SocketError(error), text).reason(),
                 reason);
    }

    // A port that cannot be opened says why, from the system's error number:
    // a path that is gone (the real open fails), and the errors the seam
    // hands back as libserialport would.
    void serialOpenFailureSaysWhy_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing device") << 0 << ""
                                        << "Port not found";
        QTest::newRow("busy") << EBUSY << "Device or resource busy"
                              << "Port busy - in use by another program";
        QTest::newRow("permission") << EACCES << "Permission denied"
                                    << "Permission denied";
        QTest::newRow("unsorted error") << EIO << "Input/output error"
                                        << "Input/output error";
    }
    void serialOpenFailureSaysWhy() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, reason);
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        QTemporaryDir dir;
        if (code == 0) {
            apiPtr->addPortAtPath("p", dir.path() + "/unplugged");
        } else {
            apiPtr->addPort("p");
            apiPtr->failOpen("p", code, message);
        }
        SerialInterface link(apiPtr, serial("p"));
        QList<CommError> errors;
        QVERIFY(!QCoro::waitFor(link.open([&errors](const CommError& e) { errors << e; })));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].reason(), reason);
    }

    // The device ending the connection, politely or with a reset, is the
    // link failing: one error event, after the last bytes it sent.
    void tcpPeerEndIsReportedAfterItsLastBytes_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("close") << false;
        QTest::newRow("reset") << true;
    }
    void tcpPeerEndIsReportedAfterItsLastBytes() {
        QFETCH(bool, reset);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto link = std::make_shared<TcpInterface>(TcpSettings{"127.0.0.1", server.serverPort()});
        QList<CommError> errors;
        QVERIFY(QCoro::waitFor(link->open([&errors](const CommError& e) { errors << e; })));
        QVERIFY(QCoro::waitFor(link->write({})).ok()); // zero bytes are accepted over TCP
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
        QTcpSocket* peer = server.nextPendingConnection();
        QByteArray received;
        QList<QByteArray> order;
        connect(link.get(), &CommInterface::received, this, [&] {
            for (const RxPiece& piece : link->takeReceived())
                received += piece.bytes();
        });
        connect(link.get(), &CommInterface::rxError, this,
                [&](const CommError&) { order << received; });
        QSignalSpy rxEnd(link.get(), &CommInterface::rxFinished);
        if (reset) {
            // A reset only discards data the peer has not read; what it sent
            // before arrives first.
            peer->write("last\r");
            QVERIFY(peer->waitForBytesWritten(5000));
            QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("last\r"), 10000);
            const linger hard{1, 0};
            QCOMPARE(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                                  sizeof hard),
                     0);
            peer->abort();
        } else {
            peer->write("last\r");
            peer->disconnectFromHost();
        }
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 1, 10000);
        QCOMPARE(order.at(0), QByteArray("last\r"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(!errors[0].isSerialPortError);
        QTest::qWait(100);
        QCOMPARE(order.size(), 1);
        QCOMPARE(rxEnd.count(), 0);
        QVERIFY(!QCoro::waitFor(link->write("x")).ok());
        QCoro::waitFor(link->close());
        QVERIFY(!link->isConnected());
    }

    // A serial write runs on the writer's thread: the caller goes on while a
    // device that is not reading holds the port, and blocks go out in order.
    void serialWritesDoNotHoldTheCaller() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        apiPtr->addPort("p");
        SerialInterface link(apiPtr, serial("p"));
        QVERIFY(QCoro::waitFor(link.open({})));
        QByteArray big(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char('a' + i % 26);
        auto first = link.write(big);
        auto second = link.write("tail\r");
        QVERIFY(!first.isReady()); // far more than a terminal buffers
        QVERIFY(!second.isReady());
        QByteArray wire;
        QTRY_VERIFY_WITH_TIMEOUT((wire += apiPtr->deviceRead("p")).size() >= big.size() + 5, 20000);
        QCOMPARE(wire.size(), big.size() + 5);
        QVERIFY(wire == big + "tail\r");
        const WriteResult a = QCoro::waitFor(first);
        const WriteResult b = QCoro::waitFor(second);
        QCOMPARE(a.status, WriteResult::Status::written);
        QCOMPARE(a.bytesWritten, big.size());
        QCOMPARE(b.bytesWritten, 5);
        QCoro::waitFor(link.close());
    }

    // A close does not wait for a block the port takes slowly: the block
    // fails with what was written, queued ones fail whole, the port closes.
    void serialCloseStopsAWriteUnderWay() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        apiPtr->addPort("p");
        {
            SerialInterface link(apiPtr, serial("p"));
            QVERIFY(QCoro::waitFor(link.open({})));
            const QByteArray big(4 * 1024 * 1024, 'x');
            auto underWay = link.write(big);
            auto queued = link.write("next\r");
            QTest::qWait(50);
            QCoro::waitFor(link.close());
            QCOMPARE(apiPtr->openPorts(), 0);
            const WriteResult cut = QCoro::waitFor(underWay);
            QCOMPARE(cut.status, WriteResult::Status::failed);
            QVERIFY(cut.bytesWritten < big.size());
            const WriteResult dropped = QCoro::waitFor(queued);
            QCOMPARE(dropped.status, WriteResult::Status::failed);
            QCOMPARE(dropped.bytesWritten, 0);
            QVERIFY(!QCoro::waitFor(link.write("x")).ok());
            // The same interface opens and writes again.
            QVERIFY(QCoro::waitFor(link.open({})));
            QCOMPARE(QCoro::waitFor(link.write("again")).bytesWritten, 5);
        }
        QCOMPARE(apiPtr->livePorts(), 0);
    }

    // A device that stops reading fills the bounded send buffer: a block
    // that does not fit is refused whole, those taken arrive intact.
    void tcpSendBufferIsBounded() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        TcpInterface link(TcpSettings{"127.0.0.1", server.serverPort()});
        QVERIFY(QCoro::waitFor(link.open({})));
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
        QTcpSocket* peer = server.nextPendingConnection();
        peer->setReadBufferSize(1); // the device reads next to nothing
        const QByteArray block(512 * 1024, 'b');
        qint64 accepted = 0;
        bool refused = false;
        for (int i = 0; i < 200 && !refused; ++i) {
            const WriteResult result = QCoro::waitFor(link.write(block));
            if (result.status == WriteResult::Status::bufferFull) {
                refused = true;
                QCOMPARE(result.bytesWritten, 0);
            } else {
                QCOMPARE(result.status, WriteResult::Status::written);
                accepted += result.bytesWritten;
            }
            QCoreApplication::processEvents();
        }
        QVERIFY(refused);
        peer->setReadBufferSize(0);
        QByteArray wire;
        QTRY_VERIFY_WITH_TIMEOUT((wire += peer->readAll()).size() >= accepted, 20000);
        QTest::qWait(50);
        wire += peer->readAll();
        QCOMPARE(wire.size(), accepted);
        QVERIFY(wire == QByteArray(accepted, 'b'));
        // Drained, the buffer takes blocks again.
        QVERIFY(QCoro::waitFor(link.write(block)).ok());
        QCoro::waitFor(link.close());
    }

    // A UI thread that falls behind stops the serial reader once the queue
    // is full; the port holds the rest, and once the queue is taken reading
    // goes on: every byte arrives, in order, none twice.
    void serialQueueFullStopsReadingWithoutLoss() {
        auto apiPtr = std::make_shared<PtySerialPortApi>();
        apiPtr->addPort("p");
        SerialInterface link(apiPtr, serial("p"));
        constexpr qint64 limit = 64 * 1024;
        link.rxStream().setQueueLimit(limit);
        link.setRxConfig({LineEnding::cr, 50, false});
        QVERIFY(QCoro::waitFor(link.open({})));
        QByteArray sent;
        for (int i = 0; sent.size() < 1024 * 1024; ++i)
            sent += QByteArray::number(i) + (i % 7 ? "\r" : "\r\n");
        bool written = false;
        std::thread device([&] { written = apiPtr->deviceWrite("p", sent); });
        const auto joinDevice = qScopeGuard([&] { device.join(); });
        // Nothing is taken: the reader fills the queue and stops there.
        QTRY_VERIFY_WITH_TIMEOUT(link.rxStream().queuedBytes() >= limit, 10000);
        const qint64 stoppedAt = link.rxStream().queuedBytes();
        QVERIFY(stoppedAt < limit + RxStream::bufferBytes);
        QTest::qWait(100);
        QCOMPARE(link.rxStream().queuedBytes(), stoppedAt);
        QByteArray got;
        qint64 lines = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const RxPiece& piece : link.takeReceived()) {
                    got += piece.bytes();
                    lines += qint64(piece.lines.size());
                }
                return got.size() >= sent.size();
            }(),
            20000);
        QCOMPARE(got.size(), sent.size());
        QVERIFY(got == sent);
        QCOMPARE(lines, sent.count('\r'));
        QCoro::waitFor(link.close());
    }

    // A fast stream over real loopback: every byte arrives, and lines cut on
    // the I/O thread are the device's lines, also where a line straddles two
    // reads or a CR LF is split between them.
    void tcpStreamKeepsEveryByteAndLine() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        TcpInterface link(TcpSettings{"127.0.0.1", server.serverPort()});
        link.setRxConfig({LineEnding::crlf, 50, false});
        QVERIFY(QCoro::waitFor(link.open({})));
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
        QTcpSocket* peer = server.nextPendingConnection();
        // Lines of 0 to 299 bytes, some holding a lone CR or LF.
        QList<QByteArray> expected;
        QByteArray sent;
        quint32 seed = 7;
        while (sent.size() < 24 * 1024 * 1024) {
            seed = seed * 1103515245 + 12345;
            QByteArray line(int(seed >> 8) % 300, 'a' + char(seed % 26));
            if (line.size() > 10 && seed % 5 == 0)
                line[line.size() / 2] = seed % 2 ? '\r' : '\n';
            expected << line;
            sent += line + "\r\n";
        }
        // Written in odd pieces, so reads end anywhere.
        for (qsizetype at = 0; at < sent.size(); at += 65521)
            peer->write(sent.mid(at, 65521));
        QByteArray got;
        QList<QByteArray> lines;
        qint64 closed = 0;
        connect(&link, &CommInterface::received, this, [&] {
            for (const RxPiece& piece : link.takeReceived()) {
                got += piece.bytes();
                closed += piece.closedBytes;
                for (const RxPiece::Line& line : piece.lines)
                    lines << piece.line(line).toByteArray();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(got.size() >= sent.size(), 60000);
        QVERIFY(got == sent);
        QCOMPARE(closed, sent.size());
        QCOMPARE(lines.size(), expected.size());
        QVERIFY(lines == expected);
        QCoro::waitFor(link.close());
    }
};

QTEST_GUILESS_MAIN(TestCommInterfaces)
#include "test_comm_interfaces.moc"
