#include "device/comm/serial_port_api.h"
#include "state/serial_port_list.h"
#include "state/state_root.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

class TestSerialPortList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyMachine() {
        FakePlatform platform;
        StateRoot root(platform, std::make_shared<PtySerialPortApi>());
        auto& list = root.serialPortList();
        QVERIFY(list.ports().empty());
        QVERIFY(!list.getPortByName(QStringLiteral("COM3")));
        QVERIFY(!list.getPortByName(std::nullopt));
    }

    void scansFindPortsByName() {
        FakePlatform platform;
        auto api = std::make_shared<PtySerialPortApi>();
        api->addPort("B");
        api->addPort("A");
        {
            StateRoot root(platform, api);
            auto& list = root.serialPortList();
            QCOMPARE(list.portNames(), QStringList({"B", "A"}));
            const auto first = list.getPortByName(QStringLiteral("A"));
            QSignalSpy changed(&list, &SerialPortList::changed);
            list.scan();
            QCOMPARE(changed.count(), 1);
            const auto second = list.getPortByName(QStringLiteral("A"));
            QVERIFY(first && second);
            QVERIFY(first->port != second->port);
            api->removePort("B");
            list.scan();
            QCOMPARE(list.portNames(), QStringList{"A"});
        }
        QCOMPARE(api->livePorts(), 0);
    }

    // A test run refuses the real library at once, so a root built without
    // the pseudo-terminal seam fails instead of probing the machine's ports;
    // the program itself, without the variable, gets the library. Run in a
    // child of this executable, which only asks for the library and never
    // calls it.
    void realLibraryOnlyOutsideTestRuns_data() {
        QTest::addColumn<bool>("testRun");
        QTest::newRow("test run") << true;
        QTest::newRow("the program") << false;
    }
    void realLibraryOnlyOutsideTestRuns() {
        QFETCH(bool, testRun);
        if (qEnvironmentVariableIsSet(childMarker)) {
            QVERIFY(makeLibSerialPortApi());
            return;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(forbidRealSerialVariable));
        if (testRun)
            env.insert(QString::fromLatin1(forbidRealSerialVariable), QStringLiteral("1"));
        env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // No crash handler in the child: its fatal message is the expected
        // outcome, and the handler's debugger would take minutes to attach to
        // a sanitizer build on a loaded machine.
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("-nocrashhandler"),
             QStringLiteral("realLibraryOnlyOutsideTestRuns:%1")
                 .arg(testRun ? QStringLiteral("test run") : QStringLiteral("the program"))});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        QVERIFY2(passed != testRun, output.constData());
        if (testRun)
            QVERIFY2(output.contains(forbidRealSerialVariable), output.constData());
    }

private:
    static constexpr const char* childMarker = "OSTRILO_SERIAL_GUARD_CHILD";
};

QTEST_GUILESS_MAIN(TestSerialPortList)
#include "test_serial_port_list.moc"
