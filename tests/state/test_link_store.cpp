#include "core/file_worker.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "core/settings_file.h"
#include "state/comm_settings_store.h"
#include "state/connection_settings_store.h"
#include "state/link_store.h"
#include "support/fake_platform.h"
#include "support/small_tmpfs.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using json = nlohmann::ordered_json;

namespace {
// What an older version wrote: a key this version does not know in each.
const QByteArray olderConnection =
    R"({"connType":0,"ipAddr":"192.0.2.10","ipPort":10001,"serialPort":null,"baudrate":115200,"proxy":"none"})";
const QByteArray olderComm =
    R"({"auto_reconnect":false,"tx_line_ending":3,"rx_line_ending":1,"rx_timeout":40,"ctrl_chars":false,"recon_timeout":10,"term_emu":false,"bell":true})";
// A further link as this version writes it.
const char* const plcEntry =
    R"({"id":2,"name":"PLC","connection":{"connType":1,"ipAddr":null,"ipPort":null,"serialPort":"/dev/ttyUSB0","baudrate":9600},"comm":{"auto_reconnect":true,"tx_line_ending":1,"rx_line_ending":3,"rx_timeout":20,"ctrl_chars":false,"recon_timeout":10,"term_emu":true}})";
} // namespace

// The named links over real files: what the older files hold, what
// "links.json" holds, and what each change writes where.
class TestLinkStore : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<NoticeQueue> notices;
    std::unique_ptr<FileWorker> worker;
    std::unique_ptr<ConnectionSettingsStore> connectionStore;
    std::unique_ptr<CommSettingsStore> commStore;
    std::unique_ptr<LinkStore> store;
    std::unique_ptr<QSignalSpy> raised;

    QString path(const char* name) const { return platform->appDir() + name; }
    void writeText(const char* name, const QByteArray& bytes) const {
        QDir().mkpath(platform->appDir());
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    QByteArray readText(const char* name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList appEntries(const QString& pattern) const {
        return QDir(platform->appDir())
            .entryList({pattern}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }
    // (Re)starts the stores over the files in place, as a start of the program does.
    void start() {
        store.reset();
        commStore.reset();
        connectionStore.reset();
        connectionStore =
            std::make_unique<ConnectionSettingsStore>(*platform, *logger, *notices, worker.get());
        commStore = std::make_unique<CommSettingsStore>(*platform, *logger, *notices, worker.get());
        store = std::make_unique<LinkStore>(*platform, *logger, *notices, worker.get(),
                                            *connectionStore, *commStore);
    }
    void settle() const { worker->waitUntilIdle(); }
    QStringList noticeTexts() const {
        QStringList out;
        for (const auto& args : *raised)
            out << args.at(0).value<Notice>().text;
        return out;
    }
    QStringList names() const {
        QStringList out;
        for (const LinkProfile& p : store->links())
            out << p.name;
        return out;
    }
    std::vector<quint32> ids() const {
        std::vector<quint32> out;
        for (const LinkProfile& p : store->links())
            out.push_back(p.id);
        return out;
    }
    // What an older version reads: the two older files alone.
    std::pair<ConnectionSettings, CommSettings> olderVersionReads() const {
        ConnectionSettingsStore connection(*platform, *logger, *notices, nullptr);
        CommSettingsStore comm(*platform, *logger, *notices, nullptr);
        return {connection.settings().value_or(ConnectionSettings{}), comm.settings()};
    }
    static ConnectionSettings serial(const char* port, int baud) {
        return ConnectionSettings(ConnectionType::serial, baud, std::nullopt, std::nullopt,
                                  QString::fromLatin1(port));
    }

private Q_SLOTS:
    void init() {
        platform = std::make_unique<FakePlatform>();
        logger = std::make_unique<Logger>();
        notices = std::make_unique<NoticeQueue>();
        notices->setHostAttached(true);
        raised = std::make_unique<QSignalSpy>(notices.get(), &NoticeQueue::noticeRaised);
        worker = std::make_unique<FileWorker>();
    }
    void cleanup() {
        if (worker)
            settle();
        raised.reset();
        store.reset();
        commStore.reset();
        connectionStore.reset();
        worker.reset();
        notices.reset();
        logger.reset();
        platform.reset();
    }

    // Without "links.json" the older files are one link, "Device"; starting
    // writes nothing, so the older files stay byte for byte as they were.
    void startWithoutLinksFileIsOneLink_data() {
        QTest::addColumn<bool>("olderFiles");
        QTest::newRow("settings of an older version") << true;
        QTest::newRow("first start") << false;
    }
    void startWithoutLinksFileIsOneLink() {
        QFETCH(bool, olderFiles);
        if (olderFiles) {
            writeText(ConnectionSettingsStore::fileName, olderConnection);
            writeText(CommSettingsStore::fileName, olderComm);
        }
        start();
        QCOMPARE(store->count(), 1);
        QCOMPARE(store->firstId(), 1u);
        const LinkProfile& first = store->links().front();
        QCOMPARE(first.name, QString("Device"));
        QCOMPARE(first.connection, olderFiles ? ConnectionSettings::fromJson(
                                                    json::parse(olderConnection.toStdString()))
                                              : ConnectionSettings{});
        QCOMPARE(first.comm, commStore->settings());
        if (olderFiles)
            QCOMPARE(first.comm.rxTimeout, 40);
        QCOMPARE(store->link(1), &first);
        QVERIFY(!store->link(2));
        settle();
        QCOMPARE(appEntries("*"), olderFiles ? QStringList({CommSettingsStore::fileName,
                                                            ConnectionSettingsStore::fileName})
                                             : QStringList());
        if (olderFiles) {
            QCOMPARE(readText(ConnectionSettingsStore::fileName), olderConnection);
            QCOMPARE(readText(CommSettingsStore::fileName), olderComm);
        }
        QVERIFY(noticeTexts().isEmpty());
    }

    // A rename keeps to the name rules; a refused one changes and writes nothing.
    void renameFollowsTheNameRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("stored");
        QTest::newRow("free") << "Scale"
                              << ""
                              << "Scale";
        QTest::newRow("trimmed") << "  Scale \t"
                                 << ""
                                 << "Scale";
        QTest::newRow("its own name in other case") << "plc"
                                                    << ""
                                                    << "plc";
        QTest::newRow("another's ignoring case") << " DEVICE"
                                                 << R"(A link named "Device" already exists)"
                                                 << "PLC";
        QTest::newRow("empty") << " "
                               << "A link needs a name"
                               << "PLC";
        QTest::newRow("too long") << QString(41, 'x') << "A link's name has at most 40 characters"
                                  << "PLC";
        QTest::newRow("control character") << "P\x1b[2J"
                                           << "A link's name cannot hold control characters"
                                           << "PLC";
    }
    void renameFollowsTheNameRules() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QFETCH(QString, stored);
        const QByteArray file = R"({"version":1,"next_id":3,"links":[{"id":1,"name":"Device"},)" +
                                QByteArray(plcEntry) + "]}";
        writeText(LinkStore::fileName, file);
        start();
        QSignalSpy changed(store.get(), &LinkStore::linkChanged);
        QCOMPARE(store->renameLink(2, name), reason);
        QCOMPARE(store->link(2)->name, stored);
        QCOMPARE(changed.size(), reason.isEmpty() ? 1 : 0);
        settle();
        const json written = json::parse(readText(LinkStore::fileName).toStdString());
        QCOMPARE(QString::fromStdString(written["links"][1]["name"].get<std::string>()), stored);
        if (!reason.isEmpty())
            QCOMPARE(readText(LinkStore::fileName), file);
        QCOMPARE(store->renameLink(9, "Other"), QString("The link no longer exists"));
    }

    // Adding, duplicating and removing: the order, the names, ids never
    // given twice, and a file this version wrote read back equal.
    void addDuplicateRemove() {
        writeText(ConnectionSettingsStore::fileName, olderConnection);
        start();
        QSignalSpy changed(store.get(), &LinkStore::changed);
        LinkProfile blank;
        blank.connection = serial("/dev/ttyACM0", 57600);
        QCOMPARE(store->addLink(" Reader ", blank), 2u);
        QCOMPARE(store->addLink("reader", blank), 0u); // taken
        QCOMPARE(store->link(2)->connection, serial("/dev/ttyACM0", 57600));
        QCOMPARE(store->link(2)->comm, CommSettings{});
        // A copy of the first link's settings, from the older files.
        QCOMPARE(store->addLink("Gate", *store->link(1)), 3u);
        QCOMPARE(store->link(3)->connection, store->link(1)->connection);
        // A duplicate follows its original.
        QCOMPARE(store->duplicateLink(2), 4u);
        QCOMPARE(store->duplicateLink(4), 5u);
        QCOMPARE(store->duplicateLink(42), 0u);
        QCOMPARE(names(), QStringList({"Device", "Reader", "Reader 2", "Reader 3", "Gate"}));
        QCOMPARE(store->link(5)->connection, blank.connection);
        QCOMPARE(changed.size(), 4);

        QVERIFY(store->removeLink(5));
        QVERIFY(!store->removeLink(5));
        QCOMPARE(store->addLink("Dock", blank), 6u); // 5 is not given again
        QCOMPARE(ids(), (std::vector<quint32>{1, 2, 4, 3, 6}));
        settle();
        // The older files were not touched, links.json holds the rest.
        QCOMPARE(readText(ConnectionSettingsStore::fileName), olderConnection);
        QVERIFY(!QFile::exists(path(CommSettingsStore::fileName)));
        const json written = json::parse(readText(LinkStore::fileName).toStdString());
        QCOMPARE(QString::fromStdString(written["links"][0].dump()),
                 QString(R"({"id":1,"name":"Device"})"));
        QCOMPARE(written["next_id"].get<int>(), 7);

        const std::vector<LinkProfile> before = store->links();
        start();
        QVERIFY(store->links() == before);
        // Ids stay unique after a restart too.
        QVERIFY(store->removeLink(6));
        QCOMPARE(store->duplicateLink(1), 7u);
        QVERIFY(noticeTexts().isEmpty());
    }

    // The last link stays; removing down to it goes through the first.
    void theLastLinkStays() {
        start();
        QVERIFY(!store->removeLink(1));
        const quint32 second = store->duplicateLink(1);
        QVERIFY(store->removeLink(1));
        QCOMPARE(store->firstId(), second);
        QVERIFY(!store->removeLink(second));
        QCOMPARE(store->count(), 1);
    }

    // Keys of a later version at every level survive this version's changes,
    // in their places.
    void keysOfALaterVersionKept() {
        const QByteArray later =
            R"({"version":2,"next_id":5,"links":[{"id":1,"name":"Device","colour":"red"},{"id":2,"name":"PLC","connection":{"connType":1,"ipAddr":null,"ipPort":null,"serialPort":"/dev/ttyUSB0","baudrate":9600,"flow":"rts"},"comm":{"auto_reconnect":true,"tx_line_ending":1,"rx_line_ending":3,"rx_timeout":20,"ctrl_chars":false,"recon_timeout":10,"term_emu":true,"echo":1},"group":[1,2]}],"layout":{"grid":true}})";
        writeText(LinkStore::fileName, later);
        start();
        QCOMPARE(store->renameLink(2, "Press"), QString());
        CommSettings comm = store->link(2)->comm;
        comm.rxTimeout = 25;
        store->setComm(2, comm);
        settle();
        QByteArray expected = later;
        expected.replace(R"("name":"PLC")", R"("name":"Press")");
        expected.replace(R"("rx_timeout":20)", R"("rx_timeout":25)");
        QCOMPARE(readText(LinkStore::fileName), expected);
    }

    // A links.json that cannot be used is one link from the older files; the
    // next write keeps it aside and says so, as for the other settings files.
    void damagedLinksFileKeptAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray(R"({"links":[)");
        QTest::newRow("an id used twice")
            << R"({"links":[{"id":2,"name":"a"},)" + QByteArray(plcEntry) + "]}";
        QTest::newRow("nested too deep")
            << R"({"x":)" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
    }
    void damagedLinksFileKeptAside() {
        QFETCH(QByteArray, content);
        writeText(ConnectionSettingsStore::fileName, olderConnection);
        writeText(LinkStore::fileName, content);
        start();
        QCOMPARE(names(), QStringList{"Device"});
        QCOMPARE(store->links().front().connection,
                 ConnectionSettings::fromJson(json::parse(olderConnection.toStdString())));
        settle();
        QVERIFY(appEntries("*.damaged-*").isEmpty()); // nothing is done before a write
        QVERIFY(noticeTexts().isEmpty());

        QCOMPARE(store->renameLink(1, "Bench"), QString());
        settle();
        const QStringList kept = appEntries("links.json.damaged-*");
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readText(qPrintable(kept[0])), content);
        QCOMPARE(noticeTexts().size(), 1);
        QVERIFY2(noticeTexts()[0].contains(kept[0]), qPrintable(noticeTexts()[0]));
        QCOMPARE(readText(LinkStore::fileName),
                 QByteArray(R"({"version":1,"next_id":2,"links":[{"id":1,"name":"Bench"}]})"));
        QCOMPARE(readText(ConnectionSettingsStore::fileName), olderConnection);
    }

    // Removing the first link makes the next one first: its settings go into
    // the older files, where an older version finds them, and links.json
    // keeps only its id and name.
    void removingTheFirstMovesTheNextIntoTheOlderFiles() {
        writeText(ConnectionSettingsStore::fileName, olderConnection);
        writeText(CommSettingsStore::fileName, olderComm);
        writeText(LinkStore::fileName,
                  R"({"version":1,"next_id":3,"links":[{"id":1,"name":"Device"},)" +
                      QByteArray(plcEntry) + "]}");
        start();
        const LinkProfile plc = *store->link(2);
        QSignalSpy changed(store.get(), &LinkStore::changed);
        QVERIFY(store->removeLink(1));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(store->firstId(), 2u);
        QCOMPARE(store->links().front().comm, plc.comm);
        QCOMPARE(commStore->settings(), plc.comm);
        QCOMPARE(connectionStore->settings()->serialPort, plc.connection.serialPort);
        settle();
        const auto [connection, comm] = olderVersionReads();
        QCOMPARE(connection.connType, ConnectionType::serial);
        QCOMPARE(connection.serialPort, QString("/dev/ttyUSB0"));
        QCOMPARE(connection.baudrate, 9600);
        QCOMPARE(comm, plc.comm);
        QCOMPARE(readText(LinkStore::fileName),
                 QByteArray(R"({"version":1,"next_id":3,"links":[{"id":2,"name":"PLC"}]})"));
        start();
        QCOMPARE(names(), QStringList{"PLC"});
        QCOMPARE(store->links().front().comm, plc.comm);
        QCOMPARE(store->links().front().connection.serialPort, plc.connection.serialPort);
    }

    // The first link's settings changed here are written into the older
    // files (links.json is not needed for them); a further link's go to
    // links.json and leave the older files alone.
    void settingsGoWhereTheyAreKept() {
        writeText(ConnectionSettingsStore::fileName, olderConnection);
        start();
        QSignalSpy changed(store.get(), &LinkStore::linkChanged);
        store->setConnection(1, serial("/dev/ttyS9", 19200));
        CommSettings comm = store->link(1)->comm;
        comm.terminalEmulation = true;
        store->setComm(1, comm);
        store->setComm(1, comm); // the same again: nothing to do
        QCOMPARE(changed.size(), 2);
        settle();
        QVERIFY(!QFile::exists(path(LinkStore::fileName)));
        const auto [connection, comm1] = olderVersionReads();
        QCOMPARE(connection.serialPort, QString("/dev/ttyS9"));
        QCOMPARE(connection.baudrate, 19200);
        // The older version's own key stays in its file.
        QCOMPARE(connection.otherKeys, json({{"proxy", "none"}}));
        QCOMPARE(comm1.terminalEmulation, true);

        const QByteArray olderBefore = readText(ConnectionSettingsStore::fileName);
        const LinkProfile defaults;
        const quint32 second = store->addLink("Second", defaults);
        store->setConnection(second, serial("/dev/ttyUSB3", 9600));
        settle();
        QCOMPARE(readText(ConnectionSettingsStore::fileName), olderBefore);
        start();
        QCOMPARE(store->link(second)->connection, serial("/dev/ttyUSB3", 9600));
        QCOMPARE(store->link(1)->connection.serialPort, QString("/dev/ttyS9"));
        QCOMPARE(store->link(1)->comm.terminalEmulation, true);
    }

    // The older stores still change on their own (the settings dialogs): the
    // first link follows at once, and at the next start when an older
    // version changed the files.
    void olderStoresChangesShowOnTheFirstLink() {
        writeText(LinkStore::fileName,
                  R"({"version":1,"next_id":3,"links":[{"id":1,"name":"Device"},)" +
                      QByteArray(plcEntry) + "]}");
        start();
        const LinkProfile plc = *store->link(2);
        QSignalSpy changed(store.get(), &LinkStore::linkChanged);
        commStore->rxTimeout(75);
        connectionStore->setSettings(serial("/dev/ttyACM1", 38400));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[0].at(0).value<quint32>(), 1u);
        QCOMPARE(store->link(1)->comm.rxTimeout, 75);
        QCOMPARE(store->link(1)->connection.serialPort, QString("/dev/ttyACM1"));
        QCOMPARE(*store->link(2), plc);

        // An older version, which knows nothing of links.json, changes the older files.
        settle();
        writeText(CommSettingsStore::fileName, olderComm);
        writeText(ConnectionSettingsStore::fileName, olderConnection);
        start();
        QCOMPARE(store->link(1)->comm.rxTimeout, 40);
        QCOMPARE(store->link(1)->connection.ipAddr, QString("192.0.2.10"));
        QCOMPARE(*store->link(2), plc);
    }

    // On a full disk a change is kept in memory and said once; links.json
    // keeps its old content until there is room again.
    void fullDiskKeepsTheChange() {
        SmallTmpfs disk(platform->documentsPath());
        if (!disk.mounted())
            QSKIP(qPrintable(disk.reason()));
        const QByteArray file = R"({"version":1,"next_id":3,"links":[{"id":1,"name":"Device"},)" +
                                QByteArray(plcEntry) + "]}";
        writeText(LinkStore::fileName, file);
        start();
        disk.fill();
        QCOMPARE(store->renameLink(2, "Press"), QString());
        QCOMPARE(store->duplicateLink(2), 3u);
        settle();
        QCOMPARE(names(), QStringList({"Device", "Press", "Press 2"}));
        QCOMPARE(readText(LinkStore::fileName), file);
        QCOMPARE(noticeTexts().size(), 1);
        QVERIFY2(noticeTexts()[0].startsWith("Could not save links.json: ") &&
                     noticeTexts()[0].contains("No space left on device"),
                 qPrintable(noticeTexts()[0]));

        QVERIFY(QFile::remove(platform->documentsPath() + "/filler"));
        QVERIFY(store->saveLinks());
        settle();
        start();
        QCOMPARE(names(), QStringList({"Device", "Press", "Press 2"}));
        store.reset();
    }
};

QTEST_GUILESS_MAIN(TestLinkStore)
#include "test_link_store.moc"
