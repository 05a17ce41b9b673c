#include "app/app_root.h"
#include "state/serial_port_list.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QSignalSpy>
#include <QTest>

class TestSerialPortList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyMachine() {
        FakePlatform platform;
        AppRoot registry(platform, std::make_shared<PtySerialPortApi>());
        auto& list = registry.serialPortList();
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
            AppRoot registry(platform, api);
            auto& list = registry.serialPortList();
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
};

QTEST_GUILESS_MAIN(TestSerialPortList)
#include "test_serial_port_list.moc"
