#include "state/test_command_file_store_fixture.h"

#include "support/small_tmpfs.h"

#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

// The session's restore and close over real files: what it opens, what it
// writes back, and that no failed write, odd value or damaged file loses
// anything of the user's.
class TestSessionFiles : public QObject {
    Q_OBJECT

    CommandStoreFixture fx;

    // A fresh documents folder with these files in place before the first start.
    bool startWith(const std::function<void()>& prepare) {
        fx.create();
        fx.root.reset();
        // Nothing of the first start stays behind.
        QDir(fx.platform->appDir()).removeRecursively();
        prepare();
        return restart();
    }
    bool restart(const QStringList& openAfterRestore = {}) {
        fx.root.reset();
        fx.platform->destroyCount = 0;
        fx.root = std::make_unique<AppRoot>(*fx.platform, std::make_shared<PtySerialPortApi>());
        fx.root->noticeQueue().setHostAttached(true);
        fx.notices =
            std::make_unique<QSignalSpy>(&fx.root->noticeQueue(), &NoticeQueue::noticeRaised);
        fx.root->start(openAfterRestore);
        return QTest::qWaitFor([&] { return fx.settings().isLoaded(); }, 10000);
    }
    // Asks to close and lets the sequence run to its end (its writes are
    // awaited on the file worker); true when the window went.
    bool requestClose() {
        const int before = fx.platform->destroyCount;
        Q_EMIT fx.platform->windowCloseRequested();
        const auto ended = [&] {
            return fx.platform->destroyCount > before || !fx.root->session().isClosing();
        };
        if (!QTest::qWaitFor(ended, 10000))
            qWarning("the close sequence did not end");
        return fx.platform->destroyCount > before;
    }
    QStringList infoTexts() const {
        QStringList out;
        for (const auto& args : *fx.notices) {
            const auto n = args.at(0).value<Notice>();
            if (!n.isError)
                out << n.text;
        }
        return out;
    }
    QStringList names() const {
        QStringList out;
        for (const auto& f : fx.root->commandFileStore().files())
            out << f->name;
        return out;
    }
    QStringList appEntries(const QString& pattern) const {
        return QDir(fx.platform->appDir()).entryList({pattern}, QDir::AllEntries | QDir::System);
    }
    void writeSettings(const nlohmann::ordered_json& j) {
        CommandStoreFixture::writeText(fx.settingsPath(), QByteArray::fromStdString(j.dump()));
    }

private Q_SLOTS:
    void cleanup() { fx.destroy(); }

    // The start-up tab never takes the name of a file on disk, whether the
    // settings are missing or damaged; closing leaves that file as it was.
    void startUpNewFileSparesFileOnDisk_data() {
        QTest::addColumn<QByteArray>("settings"); // empty: no settings file
        QTest::newRow("settings missing") << QByteArray();
        QTest::newRow("settings damaged") << QByteArray(R"({"openedFiles":["x.json",3]})");
    }
    void startUpNewFileSparesFileOnDisk() {
        QFETCH(QByteArray, settings);
        QString mine;
        QVERIFY(startWith([&] {
            mine = fx.writeCommandFile("New file.json", "precious");
            fx.writeCommandFile("New file (2).json", "also mine");
            if (!settings.isEmpty())
                CommandStoreFixture::writeText(fx.settingsPath(), settings);
        }));
        const QByteArray before = CommandStoreFixture::readText(mine);
        QCOMPARE(names(), QStringList{"New file (3)"});
        QVERIFY(requestClose());
        QCOMPARE(CommandStoreFixture::readText(mine), before);
        QVERIFY(QFileInfo(fx.commands() + "New file (3).json").isFile());
    }

    // A damaged program settings file is kept beside the new one, with the
    // user's list of files in it, and a notice says where.
    void damagedProgramSettingsKeptAside() {
        const QByteArray damaged =
            R"({"openedFiles":["/work/a.json","/work/b.json"],"autoSave":1})";
        QVERIFY(startWith([&] { CommandStoreFixture::writeText(fx.settingsPath(), damaged); }));
        QCOMPARE(names(), QStringList{"New file"});
        fx.settle();
        const QStringList kept = appEntries("program_settings.json.damaged-*");
        QCOMPARE(kept.size(), 1);
        QCOMPARE(CommandStoreFixture::readText(fx.platform->appDir() + kept[0]), damaged);
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(1));
        QCOMPARE(infoTexts().size(), 1);
        QVERIFY2(infoTexts()[0].contains(kept[0]), qPrintable(infoTexts()[0]));
        QVERIFY(fx.errorTexts().isEmpty());
        // Said once: the next start finds a good file.
        QVERIFY(requestClose());
        QVERIFY(restart());
        QVERIFY(infoTexts().isEmpty());
        QCOMPARE(appEntries("program_settings.json.damaged-*").size(), 1);
    }

    // The other settings files are kept aside when they are next written.
    void damagedSettingsKeptAtNextWrite() {
        QVERIFY(startWith([&] {
            CommandStoreFixture::writeText(fx.platform->appDir() + "view_settings.json",
                                           R"({"font_size":"big"})");
            CommandStoreFixture::writeText(fx.platform->appDir() + "comm_settings.json", "{");
            QVERIFY(QFile::link("/dev/zero", fx.platform->appDir() + "connection_settings.json"));
        }));
        QVERIFY(appEntries("*.damaged-*").isEmpty()); // nothing is done before a write
        QVERIFY(fx.root->viewSettingsStore().saveViewSettings());
        QVERIFY(fx.root->commSettingsStore().saveCommSettings());
        QCoro::waitFor(fx.root->deviceConnection().setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), 10001),
            true));
        fx.settle();
        QCOMPARE(appEntries("*.damaged-*").size(), 3);
        QCOMPARE(appEntries("view_settings.json.damaged-*").size(), 1);
        QCOMPARE(appEntries("comm_settings.json.damaged-*").size(), 1);
        QCOMPARE(appEntries("connection_settings.json.damaged-*").size(), 1);
        QVERIFY(QFileInfo(fx.platform->appDir() + "connection_settings.json").isFile());
        QCOMPARE(infoTexts().size(), 3);
    }

    // A settings file or an opened command file nested hundreds of thousands
    // of levels deep is damaged like any other: the program starts, the
    // settings file is kept aside, the command file is left out with a notice.
    void deeplyNestedFilesDoNotStopTheStart() {
        const QByteArray nested = R"({"x":)" + QByteArray(200000, '[') + QByteArray(200000, ']') +
                                  R"(,"font_size":13.0})";
        QString good;
        QVERIFY(startWith([&] {
            CommandStoreFixture::writeText(fx.settingsPath(), nested);
            for (const char* name :
                 {"view_settings.json", "comm_settings.json", "connection_settings.json"})
                CommandStoreFixture::writeText(fx.platform->appDir() + name, nested);
        }));
        QCOMPARE(names(), QStringList{"New file"});
        fx.settle();
        QCOMPARE(appEntries("program_settings.json.damaged-*").size(), 1);
        QVERIFY(fx.root->viewSettingsStore().saveViewSettings());
        fx.settle();
        QCOMPARE(appEntries("view_settings.json.damaged-*").size(), 1);

        const QString deep = fx.commands() + "deep.json";
        CommandStoreFixture::writeText(deep, nested);
        good = fx.writeCommandFile("good.json", "ver");
        QVERIFY(requestClose());
        writeSettings({{"openedFiles",
                        nlohmann::ordered_json::array({deep.toStdString(), good.toStdString()})}});
        QVERIFY(restart());
        // Large enough to be read in the background: its tab goes once refused.
        QTRY_COMPARE(names(), QStringList{"good"});
        QCOMPARE(fx.errorTexts().size(), 1);
        QVERIFY2(fx.errorTexts()[0].contains("deep.json: nested deeper than 64 levels"),
                 qPrintable(fx.errorTexts()[0]));
        QCOMPARE(CommandStoreFixture::readText(deep), nested);
    }

    // Many stored files reopen under one change (the views rebuild once,
    // not once per file), and a path listed many times, however spelled,
    // opens once.
    void restoreIsOneChangeAndOpensEachFileOnce() {
        QStringList stored;
        QVERIFY(startWith([&] {
            for (int i = 0; i < 40; ++i)
                stored << fx.writeCommandFile(QStringLiteral("f%1.json").arg(i), "ver");
            const QString same = fx.commands() + "f0.json";
            const QString other = fx.commands() + "../commands/f0.json";
            auto list = nlohmann::ordered_json::array();
            for (const QString& p : stored)
                list.push_back(p.toStdString());
            for (int i = 0; i < 200; ++i)
                list.push_back((i % 2 ? same : other).toStdString());
            writeSettings({{"openedFiles", list}, {"selectedFile", stored[7].toStdString()}});
        }));
        fx.root.reset();
        fx.root = std::make_unique<AppRoot>(*fx.platform, std::make_shared<PtySerialPortApi>());
        QSignalSpy changes(&fx.root->commandFileStore(), &CommandFileStore::changed);
        fx.root->start();
        QTRY_VERIFY(fx.settings().isLoaded());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(fx.store().files().size(), size_t(40));
        QCOMPARE(fx.store().selectedIndex(), 7);
        // The record follows what is open.
        fx.store().closeFile(fx.store().files().back());
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(39));
    }

    // Stored bounds are brought onto the available screen area.
    void boundsFitTheScreen_data() {
        QTest::addColumn<QByteArray>("bounds");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("inside") << QByteArray("[100.0,50.0,800.0,600.0]")
                                << QRectF(100, 50, 800, 600);
        QTest::newRow("huge") << QByteArray("[0.0,0.0,32767.0,32767.0]")
                              << QRectF(0, 0, 1920, 1040);
        QTest::newRow("far off to the top left")
            << QByteArray("[-1.0e9,-1.0e9,800.0,600.0]") << QRectF(0, 0, 800, 600);
        QTest::newRow("far off to the right")
            << QByteArray("[1.0e300,5.0,800.0,600.0]") << QRectF(1120, 5, 800, 600);
        QTest::newRow("hanging over the bottom right")
            << QByteArray("[1800.0,900.0,800.0,600.0]") << QRectF(1120, 440, 800, 600);
        QTest::newRow("no size") << QByteArray("[10.0,10.0,0.0,-5.0]") << QRectF(10, 10, 1000, 700);
    }
    void boundsFitTheScreen() {
        QFETCH(QByteArray, bounds);
        QFETCH(QRectF, expected);
        QVERIFY(startWith([&] {
            CommandStoreFixture::writeText(fx.settingsPath(),
                                           "{\"applicationBounds\":" + bounds + "}");
        }));
        QCOMPARE(fx.platform->bounds, expected);
        QVERIFY(!fx.platform->maximized);
        // What is written back is what the window has.
        QVERIFY(requestClose());
        const auto stored = fx.storedSettings()["applicationBounds"];
        QCOMPARE(QRectF(stored[0].get<double>(), stored[1].get<double>(), stored[2].get<double>(),
                        stored[3].get<double>()),
                 expected);
    }

    // A maximised window comes back maximised, with sane bounds to return to.
    void maximisedWindowRestored() {
        QVERIFY(startWith([] {}));
        fx.platform->bounds = QRectF(300, 200, 900, 600);
        fx.platform->maximized = true;
        Q_EMIT fx.platform->windowResized();
        QCOMPARE(fx.storedSettings()["windowMaximized"], nlohmann::ordered_json(true));
        QVERIFY(requestClose());
        fx.platform->maximized = false;
        fx.platform->bounds = QRectF();
        QVERIFY(restart());
        QVERIFY(fx.platform->maximized);
        QCOMPARE(fx.platform->bounds, QRectF(300, 200, 900, 600));
        // Back to normal: the key goes, as an older version would write it.
        fx.platform->maximized = false;
        Q_EMIT fx.platform->windowMoved();
        QVERIFY(!fx.storedSettings().contains("windowMaximized"));
    }

    // Files opened from elsewhere, and relative entries, are read from where
    // the program's folder says, and written back only when they changed.
    void filesAreWrittenOnlyWhenChanged() {
        QTemporaryDir elsewhere;
        QTemporaryDir workingDir;
        const QString previousDir = QDir::currentPath();
        const QByteArray odd =
            "{ \"version\": 7,\n  \"cmdLines\": [{\"lineNo\":1,\"payload\":\"inv\"}],\n"
            "  \"scrollPosition\": 0, \"later\": {\"x\": [1, 2]} }\n";
        const QString outside = elsewhere.path() + "/outside.json";
        QVERIFY(startWith([&] {
            CommandStoreFixture::writeText(outside, odd);
            // "../near.json" from the program's folder is in the documents folder.
            CommandStoreFixture::writeText(fx.platform->documentsPath() + "/near.json", odd);
            // The same relative path from the working directory is another file.
            QVERIFY(QDir().mkpath(workingDir.path() + "/sub"));
            CommandStoreFixture::writeText(workingDir.path() + "/near.json", "not this one");
            QDir::setCurrent(workingDir.path() + "/sub");
            writeSettings({{"openedFiles",
                            nlohmann::ordered_json::array({outside.toStdString(), "../near.json"})},
                           {"selectedFile", "../near.json"}});
        }));
        QDir::setCurrent(previousDir);
        QCOMPARE(names(), (QStringList{"outside", "near"}));
        QCOMPARE(fx.store().files()[1]->path, fx.platform->documentsPath() + "/near.json");
        QCOMPARE(fx.store().selectedIndex(), 1);
        QVERIFY(fx.errorTexts().isEmpty());

        QVERIFY(requestClose());
        QCOMPARE(CommandStoreFixture::readText(outside), odd);
        QCOMPARE(CommandStoreFixture::readText(fx.platform->documentsPath() + "/near.json"), odd);
        QCOMPARE(CommandStoreFixture::readText(workingDir.path() + "/near.json"),
                 QByteArray("not this one"));

        // Changed lines, or only a scroll: written, with the unknown keys in place.
        QVERIFY(restart());
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"ver"}));
        fx.store().files()[1]->scrollPosition = 40.0;
        QVERIFY(requestClose());
        QCOMPARE(CommandStoreFixture::readText(outside),
                 QByteArray(R"({"version":7,"cmdLines":[{"lineNo":1,"payload":"ver"}],)"
                            R"("scrollPosition":0.0,"later":{"x":[1,2]}})"));
        QCOMPARE(CommandStoreFixture::readText(fx.platform->documentsPath() + "/near.json"),
                 QByteArray(R"({"version":7,"cmdLines":[{"lineNo":1,"payload":"inv"}],)"
                            R"("scrollPosition":40.0,"later":{"x":[1,2]}})"));
    }

    // Files named on the command line open after the restored ones; one
    // already open is selected rather than opened twice; the last is selected
    // and the next start finds them all.
    void filesFromTheCommandLineOpenAfterTheRestore() {
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.path() + "/bench.json";
        QString restored;
        QString other;
        QVERIFY(startWith([&] {
            restored = fx.writeCommandFile("Restored.json", "ver");
            other = fx.writeCommandFile("Other.json", "inv");
            CommandStoreFixture::writeText(
                outside, R"({"cmdLines":[{"lineNo":1,"payload":"x"}],"scrollPosition":0.0})");
            writeSettings({{"openedFiles", nlohmann::ordered_json::array(
                                               {restored.toStdString(), other.toStdString()})},
                           {"selectedFile", other.toStdString()}});
        }));
        QCOMPARE(names(), (QStringList{"Restored", "Other"}));

        QVERIFY(requestClose());
        QVERIFY(restart({outside, restored}));
        QCOMPARE(names(), (QStringList{"Restored", "Other", "bench"}));
        QCOMPARE(fx.store().selectedIndex(), 0);
        QVERIFY(fx.errorTexts().isEmpty());

        QVERIFY(requestClose());
        QVERIFY(restart({outside}));
        QCOMPARE(names(), (QStringList{"Restored", "Other", "bench"}));
        QCOMPARE(fx.store().selectedIndex(), 2);
        QCOMPARE(QString::fromStdString(fx.storedSettings()["selectedFile"].get<std::string>()),
                 outside);
    }

    // A failed write stops the close: the window and the edit stay, a notice
    // names the file and the reason, and the next request tries again.
    void failedWriteStopsTheClose_data() {
        QTest::addColumn<QString>("broken"); // what cannot be written
        QTest::newRow("command file") << "command file";
        QTest::newRow("program settings") << "program settings";
    }
    void failedWriteStopsTheClose() {
        QFETCH(QString, broken);
        QTemporaryDir elsewhere;
        const QString folder = elsewhere.path() + "/cmds";
        const QString path = folder + "/a.json";
        QVERIFY(startWith([&] {
            CommandStoreFixture::writeText(path, R"({"cmdLines":null,"scrollPosition":0.0})");
            writeSettings({{"openedFiles", nlohmann::ordered_json::array({path.toStdString()})}});
        }));
        const CommandFilePtr file = fx.store().files()[0];
        fx.settings().changeAutoSave(false);
        fx.store().changeFileCmdLines(file, fx.lines({"edit"}));
        // The autosave switch's own write lands before the path is blocked.
        fx.settle();
        // A regular file where a folder should be fails for root too.
        QString blocked;
        if (broken == "command file") {
            QVERIFY(QDir(folder).removeRecursively());
            CommandStoreFixture::writeText(folder, "in the way");
            blocked = folder;
        } else {
            QVERIFY(QFile::remove(fx.settingsPath()));
            CommandStoreFixture::writeText(fx.settingsPath() + "/in the way", "x");
            blocked = fx.settingsPath();
        }

        QVERIFY(!requestClose());
        QTest::qWait(20);
        QCOMPARE(fx.platform->destroyCount, 0);
        // The files that can be written are written all the same.
        QCOMPARE(file->hasUnsavedChanges, broken == "command file");
        QCOMPARE(fx.errorTexts().size(), 1);
        const QString text = fx.errorTexts()[0];
        QVERIFY2(text.startsWith(broken == "command file"
                                     ? "Could not save a: "
                                     : "Could not save program_settings.json: "),
                 qPrintable(text));
        QVERIFY2(text.contains("close it again"), qPrintable(text));

        // Tried again, and again refused while the cause is there.
        QVERIFY(!requestClose());
        QCOMPARE(fx.errorTexts().size(), 2);

        QVERIFY(QFileInfo(blocked).isDir() ? QDir(blocked).removeRecursively()
                                           : QFile::remove(blocked));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(requestClose());
        QVERIFY(!file->hasUnsavedChanges);
        QVERIFY(CommandStoreFixture::readText(path).contains("\"edit\""));
        QCOMPARE(fx.storedSettings()["openedFiles"],
                 nlohmann::ordered_json::array({path.toStdString()}));
    }

    // When a file cannot be written on close the user is asked, and each
    // answer does what it says: Retry writes again (asked again while the
    // cause is there), Cancel keeps the window, Quit without saving lets it go.
    void failedCloseAsks() {
        QTemporaryDir elsewhere;
        const QString folder = elsewhere.path() + "/cmds";
        const QString path = folder + "/a.json";
        QVERIFY(startWith([&] {
            CommandStoreFixture::writeText(path, R"({"cmdLines":null,"scrollPosition":0.0})");
            writeSettings({{"openedFiles", nlohmann::ordered_json::array({path.toStdString()})}});
        }));
        fx.settings().changeAutoSave(false);
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"edit"}));
        QVERIFY(QDir(folder).removeRecursively());
        CommandStoreFixture::writeText(folder, "in the way");

        QStringList asked;
        QList<Session::CloseFailureAnswer> answers;
        fx.root->session().setCloseFailureQuestion(
            [&](QString message) -> QCoro::Task<Session::CloseFailureAnswer> {
                asked << message;
                co_return answers.takeFirst();
            });
        answers = {Session::CloseFailureAnswer::retry, Session::CloseFailureAnswer::cancel};
        QVERIFY(!requestClose());
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked[0].startsWith("Could not save a: "), qPrintable(asked[0]));
        QVERIFY(fx.store().files()[0]->hasUnsavedChanges);

        // Retry once the cause is gone writes the file and closes.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        answers = {Session::CloseFailureAnswer::retry};
        QVERIFY(requestClose()); // nothing fails now: not asked
        QCOMPARE(asked.size(), 2);
        QVERIFY(CommandStoreFixture::readText(path).contains("\"edit\""));

        // Quit without saving lets the window go with the edit unwritten.
        QVERIFY(restart());
        fx.settings().changeAutoSave(false);
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"second"}));
        QVERIFY(QDir(folder).removeRecursively());
        CommandStoreFixture::writeText(folder, "in the way");
        fx.root->session().setCloseFailureQuestion(
            [&](QString message) -> QCoro::Task<Session::CloseFailureAnswer> {
                asked << message;
                co_return Session::CloseFailureAnswer::quitWithoutSaving;
            });
        QVERIFY(requestClose());
        QCOMPARE(asked.size(), 3);
        QVERIFY(fx.errorTexts().isEmpty());
    }

    // On a full disk no settings file is emptied, the close stops instead of
    // dropping the edits, and it goes through once there is room.
    void fullDiskLosesNothing() {
        fx.create();
        fx.root.reset();
        SmallTmpfs disk(fx.platform->documentsPath());
        if (!disk.mounted())
            QSKIP(qPrintable(disk.reason()));
        QVERIFY(restart());
        DeviceConnection& connection = fx.root->deviceConnection();
        QCoro::waitFor(connection.setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), 10001),
            true));
        fx.settle();
        const QString connectionFile = fx.platform->appDir() + "connection_settings.json";
        const QByteArray before = CommandStoreFixture::readText(connectionFile);
        QVERIFY(before.contains("10001"));
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"kept"}));
        fx.settle();
        const QByteArray settingsBefore = CommandStoreFixture::readText(fx.settingsPath());
        QVERIFY(QDir().mkpath(fx.commands()));
        disk.fill();

        QCoro::waitFor(connection.setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), 10002),
            true));
        fx.settle();
        QCOMPARE(CommandStoreFixture::readText(connectionFile), before);
        QVERIFY(!requestClose());
        QCOMPARE(CommandStoreFixture::readText(fx.settingsPath()), settingsBefore);
        QVERIFY(fx.store().files()[0]->hasUnsavedChanges);
        QVERIFY(fx.errorTexts().size() >= 2);
        for (const QString& text : fx.errorTexts())
            QVERIFY2(text.contains("No space left on device"), qPrintable(text));

        QVERIFY(QFile::remove(fx.platform->documentsPath() + "/filler"));
        QVERIFY(requestClose());
        QVERIFY(CommandStoreFixture::readText(fx.store().files()[0]->path).contains("kept"));
        fx.root.reset();
    }
};

QTEST_GUILESS_MAIN(TestSessionFiles)
#include "test_session_files.moc"
