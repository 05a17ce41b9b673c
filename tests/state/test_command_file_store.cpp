#include "test_command_file_store_fixture.h"

#include <QElapsedTimer>
#include <csignal>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <sys/stat.h>

// The store of open files, over real files in a temporary documents folder.
class TestCommandFileStore : public QObject {
    Q_OBJECT

    CommandStoreFixture fx;

    // Waits for the start-up restore and closes the "New file" it created, so
    // every test starts with an empty store.
    void emptyStore() {
        QTRY_VERIFY(fx.settings().isLoaded());
        while (!fx.store().files().empty())
            fx.store().closeFile(fx.store().files().front());
    }

    QStringList names() const {
        QStringList out;
        for (const auto& f : fx.registry->commandFileStore().files())
            out << f->name;
        return out;
    }

private Q_SLOTS:
    void init() {
        fx.create();
        emptyStore();
    }
    void cleanup() { fx.destroy(); }

    void addFileNaming_data() {
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<QStringList>("onDisk"); // in the commands folder, not open
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << QStringList{} << "New File"
                              << "New File";
        QTest::newRow("taken") << QStringList{"New File"} << QStringList{} << "New File"
                               << "New File (2)";
        QTest::newRow("two taken")
            << QStringList{"New File", "New File (2)"} << QStringList{} << "New File"
            << "New File (3)";
        QTest::newRow("case ignored, case kept")
            << QStringList{"New File"} << QStringList{} << "new file"
            << "new file (2)";
        QTest::newRow("first (n) replaced")
            << QStringList{"A (2)", "A (2) (2)"} << QStringList{} << "A (2)"
            << "A (3) (2)";
        QTest::newRow("gap not filled") << QStringList{"B", "B (3)"} << QStringList{} << "B"
                                        << "B (2)";
        QTest::newRow("on disk") << QStringList{} << QStringList{"New File.json"} << "New File"
                                 << "New File (2)";
        QTest::newRow("on disk, other case")
            << QStringList{} << QStringList{"new file.JSON"} << "New File"
            << "New File (2)";
        QTest::newRow("open and on disk")
            << QStringList{"New File"} << QStringList{"New File (2).json", "New File (3).json"}
            << "New File"
            << "New File (4)";
        QTest::newRow("a folder of that name") << QStringList{} << QStringList{"X.json/"} << "X"
                                               << "X (2)";
        QTest::newRow("other names on disk")
            << QStringList{} << QStringList{"New File.txt", "New File (2)"} << "New File"
            << "New File";
    }
    void addFileNaming() {
        QFETCH(QStringList, open);
        QFETCH(QStringList, onDisk);
        QFETCH(QString, requested);
        QFETCH(QString, expected);
        for (const QString& n : open)
            fx.store().addFile(n);
        for (const QString& n : onDisk) {
            if (n.endsWith('/'))
                QVERIFY(QDir().mkpath(fx.commands() + n));
            else
                CommandStoreFixture::writeText(fx.commands() + n, "mine");
        }
        const QStringList before = QDir(fx.commands()).entryList(QDir::AllEntries);
        fx.store().addFile(requested);
        const CommandFilePtr added = fx.store().files().back();
        QCOMPARE(added->name, expected);
        QCOMPARE(added->path, fx.commands() + expected + ".json");
        QVERIFY(!added->cmdLines);
        QCOMPARE(fx.store().selectedFile(), added);
        // Nothing is written and no folder made yet; the settings know the file.
        QCOMPARE(QDir(fx.commands()).entryList(QDir::AllEntries), before);
        QCOMPARE(QFileInfo::exists(fx.commands()), !onDisk.isEmpty());
        QCOMPARE(QString::fromStdString(fx.storedSettings()["selectedFile"]), added->path);
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(open.size() + 1));
    }

    void closeSelectsLeftNeighbour_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("closed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("close first, C selected") << 2 << 0 << "B";
        QTest::newRow("close middle") << 0 << 1 << "A";
        QTest::newRow("close last selected") << 2 << 2 << "B";
        QTest::newRow("close first selected") << 0 << 0 << "B";
    }
    void closeSelectsLeftNeighbour() {
        QFETCH(int, selected);
        QFETCH(int, closed);
        QFETCH(QString, expected);
        for (const char* n : {"A", "B", "C"})
            fx.store().addFile(n);
        fx.store().selectFile(selected);
        fx.store().closeFile(fx.store().files()[size_t(closed)]);
        QCOMPARE(fx.store().selectedFile()->name, expected);
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(2));
        QCOMPARE(QString::fromStdString(fx.storedSettings()["selectedFile"]),
                 fx.store().selectedFile()->path);
    }

    void closingTheOnlyFileSelectsNothing() {
        fx.store().addFile("A");
        fx.store().closeFile(fx.store().files().front());
        QVERIFY(!fx.store().selectedFile());
        QCOMPARE(fx.store().selectedIndex(), -1);
        QVERIFY(fx.storedSettings()["selectedFile"].is_null());
        QVERIFY(fx.storedSettings()["openedFiles"].empty());
        // Without a selection nothing is written, even for a given file.
        auto orphan = std::make_shared<CommandFile>("x", fx.commands() + "x.json");
        orphan->hasUnsavedChanges = true;
        QVERIFY(!QCoro::waitFor(fx.store().saveFile(orphan)));
        QVERIFY(!QFileInfo::exists(orphan->path));
    }

    void selectFileRange() {
        fx.store().addFile("A");
        fx.store().addFile("B");
        QSignalSpy changed(&fx.store(), &CommandFileStore::changed);
        fx.store().selectFile(2);
        fx.store().selectFile(-1);
        QCOMPARE(fx.store().selectedIndex(), 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(QString::fromStdString(fx.storedSettings()["selectedFile"]),
                 fx.store().files()[1]->path);
        fx.store().selectFile(0);
        QCOMPARE(changed.size(), 1);
    }

    void changeLinesComparesPayloadsOnly() {
        fx.settings().changeAutoSave(false);
        fx.store().addFile("A");
        const CommandFilePtr f = fx.store().files().front();
        QSignalSpy changed(&fx.store(), &CommandFileStore::changed);
        fx.store().changeFileCmdLines(f, fx.lines({"a", "b"}));
        QVERIFY(f->hasUnsavedChanges);
        QCOMPARE(changed.size(), 1);
        const auto kept = f->cmdLines;
        f->hasUnsavedChanges = false;

        CmdLines renumbered = fx.lines({"a", "b"});
        renumbered[0].lineNo = 9;
        fx.store().changeFileCmdLines(f, renumbered);
        QVERIFY(!f->hasUnsavedChanges);
        QCOMPARE(f->cmdLines, kept);
        QCOMPARE(changed.size(), 1);

        fx.store().changeFileCmdLines(f, fx.lines({"a", "b", ""}));
        QVERIFY(f->hasUnsavedChanges);
        // The old list is replaced, not edited: a holder of it still sees two lines.
        QCOMPARE(kept->size(), size_t(2));
        QCOMPARE(f->cmdLines->size(), size_t(3));
        QVERIFY(!fx.store().autoSavePending());
    }

    void autoSaveWritesThreeSecondsAfterLastChange() {
        fx.store().addFile("A");
        fx.store().addFile("B");
        fx.store().addFile("C");
        const auto& files = fx.store().files();
        fx.store().changeFileCmdLines(files[0], fx.lines({"first"}));
        QTest::qWait(600);
        fx.store().changeFileCmdLines(files[2], fx.lines({"second"}));
        QElapsedTimer sinceLast;
        sinceLast.start();
        // Restarted by the second change, and nothing written in between.
        QVERIFY(fx.store().autoSavePending());
        QVERIFY(!QFileInfo::exists(files[0]->path));

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(files[2]->path), 20000);
        QVERIFY2(sinceLast.elapsed() >= 2990, qPrintable(QString::number(sinceLast.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(files[0]->path), 5000);
        QVERIFY(!QFileInfo::exists(files[1]->path)); // unchanged files are left alone
        QVERIFY(!files[0]->hasUnsavedChanges);
        QVERIFY(CommandStoreFixture::readText(files[2]->path).contains("\"second\""));
    }

    void autoSaveOffWritesNothing() {
        fx.settings().changeAutoSave(false);
        fx.store().addFile("A");
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"x"}));
        QVERIFY(!fx.store().autoSavePending());
    }

    void saveAsNaming_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("two dots") << "run.test.json"
                                  << "run.test.json"
                                  << "run";
        QTest::newRow("no extension") << "Run"
                                      << "Run.json"
                                      << "Run";
        QTest::newRow("upper-case extension") << "Run.JSON"
                                              << "Run.JSON.json"
                                              << "Run";
    }
    void saveAsNaming() {
        QFETCH(QString, chosen);
        QFETCH(QString, path);
        QFETCH(QString, name);
        fx.store().addFile("Draft");
        const CommandFilePtr f = fx.store().selectedFile();
        fx.store().changeFileCmdLines(f, fx.lines({"x"}));
        fx.platform->pickSaveFileAnswers.push_back(fx.commands() + chosen);
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f, true)));
        QCOMPARE(fx.platform->chooserCalls.last(),
                 "pickSaveFile:Save command file:Draft:" + fx.commands());
        QCOMPARE(f->path, fx.commands() + path);
        QCOMPARE(f->name, name);
        QVERIFY(!f->hasUnsavedChanges);
        QVERIFY(QFileInfo::exists(f->path));
        QVERIFY(!QFileInfo::exists(fx.commands() + "Draft.json"));
        QCOMPARE(QString::fromStdString(fx.storedSettings()["openedFiles"][0]), f->path);
    }

    void cancelledSaveAsWritesNothing() {
        fx.store().addFile("Draft");
        const CommandFilePtr f = fx.store().selectedFile();
        fx.store().changeFileCmdLines(f, fx.lines({"x"}));
        QVERIFY(!QCoro::waitFor(fx.store().saveFile(f, true)));
        QVERIFY(f->hasUnsavedChanges);
        QCOMPARE(f->name, QStringLiteral("Draft"));
        QVERIFY(QDir(fx.commands()).isEmpty()); // the folder is made, nothing written
    }

    void saveWritesNewFileAndMakesFolder() {
        fx.store().addFile("New File");
        const CommandFilePtr f = fx.store().selectedFile();
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f)));
        QCOMPARE(CommandStoreFixture::readText(f->path),
                 QByteArray(R"({"cmdLines":null,"scrollPosition":0.0})"));
        // To another path: written there, the file keeps its own path.
        const QString other = fx.commands() + "copy.json";
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f, false, other)));
        QVERIFY(QFileInfo::exists(other));
    }

    void loadPickedFiles() {
        const QString a = fx.writeCommandFile("a.cmd.json", "AAA");
        const QString bad = fx.writeCommandFile("bad.json", "x");
        CommandStoreFixture::writeText(bad, "{broken");
        const QString b = fx.writeCommandFile("b.json", "BBB");
        fx.platform->pickFilesAnswers.push_back({a, bad, b, a});
        QCoro::waitFor(fx.store().loadFile());
        QCOMPARE(fx.platform->chooserCalls.last(), "pickFiles:Open command files:" + fx.commands());
        // The broken one is skipped with a notice naming it; the same file may be open twice.
        QCOMPARE(names(), (QStringList{"a", "b", "a"}));
        QCOMPARE(fx.errorTexts().size(), 1);
        QVERIFY(fx.errorTexts()[0].startsWith("Could not open bad.json: "));
        QCOMPARE(fx.store().selectedIndex(), 2);
        QCOMPARE((*fx.store().files()[1]->cmdLines)[0].payload, QByteArray("BBB"));
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(3));

        // Saving either copy of a writes the same file.
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"new"}));
        QVERIFY(QCoro::waitFor(fx.store().saveFile(fx.store().files()[0])));
        QVERIFY(CommandStoreFixture::readText(a).contains("\"new\""));
    }

    void loadPickedOnlyBrokenKeepsSelection() {
        fx.store().addFile("Keep");
        const QString bad = fx.commands() + "bad.json";
        CommandStoreFixture::writeText(bad, R"({"cmdLines":null})");
        fx.platform->pickFilesAnswers.push_back({bad});
        QCoro::waitFor(fx.store().loadFile());
        QCOMPARE(names(), QStringList{"Keep"});
        QCOMPARE(fx.store().selectedFile()->name, QStringLiteral("Keep"));
        QCOMPARE(fx.errorTexts().size(), 1);
    }

    void loadCancelledOrMissing() {
        QSignalSpy changed(&fx.store(), &CommandFileStore::changed);
        QCoro::waitFor(fx.store().loadFile());
        QCoro::waitFor(fx.store().loadFile(fx.commands() + "gone.json"));
        QVERIFY(fx.store().files().empty());
        QVERIFY(fx.errorTexts().isEmpty());
        QCOMPARE(changed.size(), 2);
    }

    void loadPathAtStartUpDoesNotSelect() {
        const QString a = fx.writeCommandFile("a.json", "A");
        const QByteArray before = CommandStoreFixture::readText(fx.settingsPath());
        QCoro::waitFor(fx.store().loadFile(a, true));
        QCOMPARE(names(), QStringList{"a"});
        QVERIFY(!fx.store().selectedFile());
        QCOMPARE(CommandStoreFixture::readText(fx.settingsPath()), before);
        QCoro::waitFor(fx.store().loadFile(a));
        QCOMPARE(fx.store().selectedIndex(), 1);
    }

    void failedWriteKeepsMarkAndWarns() {
        fx.store().addFile("A");
        const CommandFilePtr f = fx.store().selectedFile();
        fx.store().changeFileCmdLines(f, fx.lines({"x"}));
        // A folder where the file should go makes the write fail.
        QVERIFY(QDir().mkpath(f->path));
        QVERIFY(!QCoro::waitFor(fx.store().saveFile(f)));
        QVERIFY(f->hasUnsavedChanges);
        QCOMPARE(fx.errorTexts().size(), 1);
        QVERIFY(fx.errorTexts()[0].startsWith("Could not save A: "));
    }

    // A write that fails half-way (file size limit hit) leaves the old content intact.
    void writeIsAtomic() {
        const QString path = fx.writeCommandFile("big.json", "old");
        fx.store().loadFile(path);
        const CommandFilePtr f = fx.store().selectedFile();
        const QByteArray old = CommandStoreFixture::readText(path);
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

        fx.store().changeFileCmdLines(f, fx.lines({"short"}));
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f)));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QVERIFY(before.st_ino != after.st_ino); // replaced by rename, never truncated in place

        const QByteArray saved = CommandStoreFixture::readText(path);
        fx.store().changeFileCmdLines(f, CmdLines{{1, QByteArray(1 << 20, 'x')}});
        rlimit original{};
        getrlimit(RLIMIT_FSIZE, &original);
        rlimit small = original;
        small.rlim_cur = 64 * 1024;
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        const bool ok = QCoro::waitFor(fx.store().saveFile(f));
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!ok);
        QCOMPARE(CommandStoreFixture::readText(path), saved);
        QVERIFY(saved != old);
        QVERIFY(f->hasUnsavedChanges);
        QCOMPARE(QDir(fx.commands()).entryList(QDir::Files), QStringList{"big.json"});
    }
};

QTEST_GUILESS_MAIN(TestCommandFileStore)
#include "test_command_file_store.moc"
