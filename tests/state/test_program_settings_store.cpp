/*
 * Tests the program settings holder end to end through CommandStoreFixture and a fake platform. A
 * test either starts fresh, or creates the holders once, drops them, writes a settings file or
 * command files into the documents folder, and restarts on that folder. It then waits until the
 * settings report loaded and checks the open tabs and the selected index, the window bounds
 * through the platform's bounds and setBoundsCount, and the stored settings JSON. Close requests
 * emitted on the platform drive the close sequence. A rise of destroyCount shows that the sequence
 * finished. cleanup destroys the fixture after every test.
 */
#include "state/test_command_file_store_fixture.h"
#include "support/pty_serial_port_api.h"

#include <qcoro/qcorotask.h>

// Start-up restore, window events, the autosave switch and the close sequence,
// driven through the fake platform.
class TestProgramSettingsStore : public QObject {
    Q_OBJECT

    CommandStoreFixture fx;

    // Starts the program's holders and waits for the restore to finish.
    bool start() {
        // The wait returns false once 10000 ms pass without a finished load, so a caller's QVERIFY
        // fails instead of hanging.
        fx.create();
        fx.settings();
        return QTest::qWaitFor([&] { return fx.settings().isLoaded(); }, 10000);
    }
    // Closes the window as the user would, and waits until it is gone.
    bool closeWindow() {
        // A close that a failed write stops leaves destroyCount at 0, so this returns false after
        // 10 s.
        Q_EMIT fx.platform->windowCloseRequested();
        return QTest::qWaitFor([&] { return fx.platform->destroyCount > 0; }, 10000);
    }
    // Restarts on the same documents folder, as the next program start.
    bool restart() {
        // The old root goes first so that its holders are gone before new ones read the same
        // folder, and the counters are zeroed so later checks count only this start.
        fx.root.reset();
        fx.platform->destroyCount = 0;
        fx.platform->setBoundsCount = 0;
        fx.root = std::make_unique<AppRoot>(*fx.platform, std::make_shared<PtySerialPortApi>());
        fx.root->start();
        fx.root->noticeQueue().setHostAttached(true);
        // The notice spy is rebuilt on the new root's queue, because the old spy watched a queue
        // that no longer exists.
        fx.notices =
            std::make_unique<QSignalSpy>(&fx.root->noticeQueue(), &NoticeQueue::noticeRaised);
        fx.settings();
        return QTest::qWaitFor([&] { return fx.settings().isLoaded(); }, 10000);
    }
    void writeSettings(const QByteArray& json) {
        CommandStoreFixture::writeText(fx.settingsPath(), json);
    }
    // ordered_json keeps openedFiles before selectedFile, and an empty selection becomes null. For
    // example, no files, no selection and an extra bounds key give
    // {"openedFiles":[],"selectedFile":null,"applicationBounds":[...]}, because the extra text is
    // spliced in just before the closing brace.
    static QByteArray settingsWith(const QStringList& files, const QString& selected,
                                   const QByteArray& extra = {}) {
        nlohmann::ordered_json j;
        j["openedFiles"] = nlohmann::ordered_json::array();
        for (const QString& f : files)
            j["openedFiles"].push_back(f.toStdString());
        j["selectedFile"] = selected.isEmpty() ? nlohmann::ordered_json()
                                               : nlohmann::ordered_json(selected.toStdString());
        QByteArray out = QByteArray::fromStdString(j.dump());
        if (!extra.isEmpty())
            out.insert(out.size() - 1, "," + extra);
        return out;
    }
    // Tab names in tab order, read from the live command file store.
    QStringList names() const {
        QStringList out;
        for (const auto& f : fx.root->commandFileStore().files())
            out << f->name;
        return out;
    }

private Q_SLOTS:
    void cleanup() { fx.destroy(); }

    void firstStart() {
        fx.create();
        QSignalSpy loaded(&fx.settings(), &ProgramSettingsStore::loadFinished);
        // preventClose is already set before the load finishes, so an early close request cannot
        // skip the close sequence.
        QVERIFY(fx.platform->preventClose);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
        QCOMPARE(names(), QStringList{"New file"});
        QCOMPARE(fx.store().selectedIndex(), 0);
        QVERIFY(fx.settings().value().autoSave);
        QCOMPARE(fx.settings().value().windowSplit, (std::vector<double>{0.5, 0.5}));
        // With no stored bounds, the window's bounds are never set.
        QCOMPARE(fx.platform->setBoundsCount, 0);
        // Written at once: adding and selecting report the new file back.
        const auto stored = fx.storedSettings();
        const std::string path = fx.store().files()[0]->path.toStdString();
        QCOMPARE(stored["openedFiles"], nlohmann::ordered_json::array({path}));
        QCOMPARE(stored["selectedFile"], nlohmann::ordered_json(path));
        QVERIFY(!stored.contains("applicationBounds"));
    }

    // create then reset prepares the fixture's folders before the settings file is written for the
    // restart to read.
    void boundsRestored() {
        fx.create();
        fx.root.reset();
        writeSettings(settingsWith({}, {}, "\"applicationBounds\":[100.0,50.0,800.0,600.0]"));
        QVERIFY(restart());
        // One setBounds call with the stored rectangle shows the restore applied it exactly once.
        QCOMPARE(fx.platform->setBoundsCount, 1);
        QCOMPARE(fx.platform->bounds, QRectF(100, 50, 800, 600));
    }

    // In the first case, one number among the paths rejects the whole file, so even its valid
    // bounds are not applied.
    void malformedSettingsIgnored_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("number among files")
            << QByteArray(R"({"openedFiles":["/a.json",3],"applicationBounds":[1.0,2.0,3.0,4.0]})");
        QTest::newRow("not json") << QByteArray("{");
        QTest::newRow("not an object") << QByteArray("[]");
    }
    void malformedSettingsIgnored() {
        QFETCH(QByteArray, json);
        fx.create();
        fx.root.reset();
        writeSettings(json);
        QVERIFY(restart());
        QCOMPARE(names(), QStringList{"New file"});
        QCOMPARE(fx.platform->setBoundsCount, 0);
        // Bad settings only reach the log; no error notice is raised.
        QVERIFY(fx.errorTexts().isEmpty()); // logged only
    }

    // a and c exist on disk and b does not, so the indices are counted among the loaded a and c.
    // "c" maps to 1, while the missing b, an unknown name and no selection all fall back to 0.
    void restoreWithDeletedMiddleFile_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("expected");
        QTest::newRow("first") << "a" << 0;
        QTest::newRow("last") << "c" << 1;
        QTest::newRow("deleted one") << "b" << 0;
        QTest::newRow("not among them") << "z" << 0;
        QTest::newRow("absent") << "" << 0;
    }
    void restoreWithDeletedMiddleFile() {
        QFETCH(QString, selected);
        QFETCH(int, expected);
        fx.create();
        fx.root.reset();
        const QString a = fx.writeCommandFile("a.json", "A");
        const QString b = fx.commands() + "b.json";
        const QString c = fx.writeCommandFile("c.json", "C");
        writeSettings(
            settingsWith({a, b, c}, selected.isEmpty() ? "" : fx.commands() + selected + ".json"));
        QVERIFY(restart());
        QCOMPARE(names(), (QStringList{"a", "c"}));
        QCOMPARE(fx.store().selectedIndex(), expected);
        QCOMPARE(fx.platform->setBoundsCount, 0);
        QVERIFY(fx.errorTexts().isEmpty());
        // The restore reports nothing back; the deleted path goes at the next write.
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(3));
        // The close writes the settings, and only then does the missing path drop out.
        QVERIFY(closeWindow());
        QCOMPARE(fx.storedSettings()["openedFiles"],
                 nlohmann::ordered_json::array({a.toStdString(), c.toStdString()}));
    }

    // An unreadable file in the middle raises one notice and the restore goes on, so c is still
    // selected, now at index 1.
    void restoreGoesOnAfterUnreadableFile() {
        fx.create();
        fx.root.reset();
        const QString a = fx.writeCommandFile("a.json", "A");
        const QString bad = fx.commands() + "bad.json";
        CommandStoreFixture::writeText(bad, "not json");
        const QString c = fx.writeCommandFile("c.json", "C");
        writeSettings(settingsWith({a, bad, c}, c));
        QVERIFY(restart());
        QCOMPARE(names(), (QStringList{"a", "c"}));
        QCOMPARE(fx.store().selectedIndex(), 1);
        QCOMPARE(fx.errorTexts().size(), 1);
        QVERIFY(fx.errorTexts()[0].startsWith("Could not open bad.json"));
        // The broken file is left as it was.
        QCOMPARE(CommandStoreFixture::readText(bad), QByteArray("not json"));
    }

    // "{}" parses as JSON yet is not accepted as a command file; with nothing loaded, one "New
    // file" tab is made.
    void onlyUnreadableFilesGiveNewFile() {
        fx.create();
        fx.root.reset();
        const QString bad = fx.commands() + "bad.json";
        CommandStoreFixture::writeText(bad, "{}");
        writeSettings(settingsWith({bad}, bad));
        QVERIFY(restart());
        QCOMPARE(names(), QStringList{"New file"});
    }

    void moveAndResizeWriteBounds() {
        QVERIFY(start());
        fx.platform->bounds = QRectF(10, 20, 640, 480);
        Q_EMIT fx.platform->windowMoved();
        // QTRY_COMPARE polls because the bounds are written to the file after the signal, not
        // during it.
        QTRY_COMPARE(fx.storedSettings()["applicationBounds"],
                     nlohmann::ordered_json::array({10.0, 20.0, 640.0, 480.0}));
        fx.platform->bounds = QRectF(10, 20, 800, 600);
        QSignalSpy changed(&fx.settings(), &ProgramSettingsStore::changed);
        Q_EMIT fx.platform->windowResized();
        QTRY_COMPARE(fx.storedSettings()["applicationBounds"],
                     nlohmann::ordered_json::array({10.0, 20.0, 800.0, 600.0}));
        QCOMPARE(changed.size(), 0); // stored in place
        // A tiny rectangle before the restart makes the later check prove that the restore set the
        // bounds from the file.
        fx.platform->bounds = QRectF(0, 0, 1, 1);
        QVERIFY(restart());
        QCOMPARE(fx.platform->bounds, QRectF(10, 20, 800, 600));
    }

    void switchingAutoSaveWritesChangedFiles_data() {
        QTest::addColumn<bool>("value");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    // Files 0 and 2 get unsaved lines and "B" is never edited. Switching autosave either way
    // writes the edited files, and B's path stays absent.
    void switchingAutoSaveWritesChangedFiles() {
        QFETCH(bool, value);
        QVERIFY(start());
        CommandFileStore& store = fx.store();
        store.addFile("B");
        store.addFile("C");
        store.changeFileCmdLines(store.files()[0], fx.lines({"one"}));
        store.changeFileCmdLines(store.files()[2], fx.lines({"three"}));
        QSignalSpy changed(&fx.settings(), &ProgramSettingsStore::changed);
        fx.settings().changeAutoSave(value);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(fx.settings().value().autoSave, value);
        fx.settle();
        QVERIFY(CommandStoreFixture::readText(store.files()[0]->path).contains("one"));
        QVERIFY(CommandStoreFixture::readText(store.files()[2]->path).contains("three"));
        QVERIFY(!QFileInfo::exists(store.files()[1]->path));
        QVERIFY(!store.files()[0]->hasUnsavedChanges);
        QCOMPARE(fx.storedSettings()["autoSave"], nlohmann::ordered_json(value));
    }

    void closeWritesEverythingInTabOrder() {
        QVERIFY(start());
        CommandFileStore& store = fx.store();
        // With autosave off, the edit reaches disk only through the close sequence.
        fx.settings().changeAutoSave(false);
        store.addFile("B");
        store.addFile("C");
        store.changeFileCmdLines(store.files()[1], fx.lines({"unsaved"}));
        store.selectFile(1);
        fx.platform->bounds = QRectF(5, 6, 700, 500);
        QVERIFY(closeWindow());
        QCOMPARE(fx.platform->destroyCount, 1);
        for (const auto& f : store.files()) {
            QVERIFY2(QFileInfo::exists(f->path), qPrintable(f->path));
            QVERIFY(!f->hasUnsavedChanges);
        }
        QVERIFY(CommandStoreFixture::readText(store.files()[1]->path).contains("unsaved"));
        const auto stored = fx.storedSettings();
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        for (const auto& f : store.files())
            paths.push_back(f->path.toStdString());
        QCOMPARE(stored["openedFiles"], paths);
        // The selection is stored as the path of the second tab, matching selectFile(1).
        QCOMPARE(stored["selectedFile"], paths[1]);
        QCOMPARE(stored["applicationBounds"],
                 nlohmann::ordered_json::array({5.0, 6.0, 700.0, 500.0}));
        QVERIFY(fx.errorTexts().isEmpty());

        // The next start shows the same tabs with the same selection.
        QVERIFY(restart());
        // After a restart, the tabs, the selection and the unsaved line written by the close all
        // come back.
        QCOMPARE(names(), (QStringList{"New file", "B", "C"}));
        QCOMPARE(fx.store().selectedIndex(), 1);
        QCOMPARE((*fx.store().files()[1]->cmdLines)[0].payload, QByteArray("unsaved"));
    }

    // Files are written in tab order: watch the modification order.
    void closeWritesInTabOrder() {
        QVERIFY(start());
        CommandFileStore& store = fx.store();
        store.addFile("B");
        store.addFile("A");
        QStringList written;
        // At each store change, every file that has newly appeared on disk is recorded, so the
        // list holds the order of the first writes.
        connect(&store, &CommandFileStore::changed, this, [&] {
            for (const auto& f : fx.store().files())
                if (QFileInfo::exists(f->path) && !written.contains(f->name))
                    written << f->name;
        });
        QVERIFY(closeWindow());
        QCOMPARE(written, (QStringList{"New file", "B", "A"}));
    }

    // A failed write stops the close so the edit is not lost; the other files
    // are still written, and the next request tries again.
    void closeStopsAfterFailedWrites() {
        QVERIFY(start());
        CommandFileStore& store = fx.store();
        store.addFile("B");
        store.changeFileCmdLines(store.files()[0], fx.lines({"x"}));
        // A folder in the way of the first file makes its write fail.
        QVERIFY(QDir().mkpath(store.files()[0]->path));
        // Emitted directly rather than through closeWindow, because destroyCount is meant to stay
        // 0 here.
        Q_EMIT fx.platform->windowCloseRequested();
        QTRY_COMPARE(fx.errorTexts().size(), 1);
        QCOMPARE(fx.platform->destroyCount, 0);
        QVERIFY(store.files()[0]->hasUnsavedChanges);
        QVERIFY(QFileInfo(store.files()[1]->path).isFile());
        QVERIFY(fx.errorTexts()[0].startsWith("Could not save New file: "));
        // Once the folder is removed, the next close request retries the write and completes.
        QVERIFY(QDir(store.files()[0]->path).removeRecursively());
        QVERIFY(closeWindow());
        QCOMPARE(fx.platform->destroyCount, 1);
        QVERIFY(!store.files()[0]->hasUnsavedChanges);
    }

    void secondCloseRequestIgnored() {
        QVERIFY(start());
        // The second request arrives while the first close is still under way and must not start
        // another one.
        Q_EMIT fx.platform->windowCloseRequested();
        Q_EMIT fx.platform->windowCloseRequested();
        QTRY_COMPARE(fx.platform->destroyCount, 1);
        // The 50 ms wait gives a second destroy time to show up if it were going to happen.
        QTest::qWait(50);
        QCOMPARE(fx.platform->destroyCount, 1);
    }

    // A close request that arrives before the restore has run waits for it,
    // so the stored list of files is not cut short.
    void closeDuringRestoreKeepsFiles() {
        fx.create();
        fx.root.reset();
        const QString a = fx.writeCommandFile("a.json", "A");
        writeSettings(settingsWith({a}, a));
        // The root is built and started without waiting, and the isLoaded check confirms that the
        // close request comes before the restore.
        fx.root = std::make_unique<AppRoot>(*fx.platform, std::make_shared<PtySerialPortApi>());
        fx.root->start();
        fx.settings();
        QVERIFY(!fx.settings().isLoaded());
        Q_EMIT fx.platform->windowCloseRequested();
        QTRY_COMPARE_WITH_TIMEOUT(fx.platform->destroyCount, 1, 10000);
        // The stored list still holds a, so the close did not write an empty list over the one the
        // restore had not yet read.
        QCOMPARE(fx.storedSettings()["openedFiles"],
                 nlohmann::ordered_json::array({a.toStdString()}));
    }

    // Holders dropped before the restore ran leave nothing running behind them.
    void rootGoneBeforeRestore() {
        fx.create();
        fx.settings();
        fx.root.reset();
        // 20 ms after the holders are dropped, no settings file exists, so no restore or write ran
        // after the root was gone.
        QTest::qWait(20);
        QVERIFY(!QFileInfo::exists(fx.settingsPath()));
    }
};

QTEST_GUILESS_MAIN(TestProgramSettingsStore)
#include "test_program_settings_store.moc"
