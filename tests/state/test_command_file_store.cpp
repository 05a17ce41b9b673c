/*
 * Drives the command file store through a fresh application root per test, with files read and
 * written in a temporary documents folder and choosers answered by a fake platform. Each test
 * first waits for the settings to load and closes whatever the start-up restore opened. It then
 * calls store methods and checks three things: the in-memory file list and selection, the bytes on
 * disk, and the settings file written by the file worker. Saves and loads are coroutine tasks, run
 * to completion with QCoro::waitFor. Settings are read through the fixture, which first lets the
 * worker drain its queue.
 */
#include "test_command_file_store_fixture.h"

#include <QElapsedTimer>
#include <csignal>
#include <cstdio>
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
        // QTRY_VERIFY spins the event loop until loading is done, so the restore's file exists
        // before the loop below closes it.
        QTRY_VERIFY(fx.settings().isLoaded());
        // Always closes the front entry, because each close shrinks the list the loop condition
        // tests.
        while (!fx.store().files().empty())
            fx.store().closeFile(fx.store().files().front());
    }

    // Names of the open files in tab order, so a whole list can be compared at once.
    QStringList names() const {
        QStringList out;
        for (const auto& f : fx.root->commandFileStore().files())
            out << f->name;
        return out;
    }

private Q_SLOTS:
    // Runs before each test row: a new platform and root, so no files, notices or settings carry
    // over between rows.
    void init() {
        fx.create();
        emptyStore();
    }
    // Tears down in the fixture's order, so nothing outlives the platform it uses.
    void cleanup() { fx.destroy(); }

    // Rows trace the naming rule: the counter starts at 2 and rises until the name is free among
    // open names and among .json entries in the commands folder, compared without case. For
    // example, with New File open and New File (2).json and New File (3).json on disk, 2 and 3 are
    // taken and the result is New File (4).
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
        // Expects A (3) (2): the counter replaces the first (n) of the requested name rather than
        // being appended after it.
        QTest::newRow("first (n) replaced")
            << QStringList{"A (2)", "A (2) (2)"} << QStringList{} << "A (2)"
            << "A (3) (2)";
        // Expects B (2): counting starts at 2 and stops at the first free number, so the free
        // number below B (3) is used.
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
        // The trailing slash makes the test create a folder named X.json, and that folder still
        // blocks the name X.
        QTest::newRow("a folder of that name") << QStringList{} << QStringList{"X.json/"} << "X"
                                               << "X (2)";
        // Only .json entries count, so a .txt file and a file with no extension leave New File
        // free.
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
        // An onDisk entry ending in a slash becomes a folder; every other entry becomes a file
        // with throwaway content.
        for (const QString& n : onDisk) {
            if (n.endsWith('/'))
                QVERIFY(QDir().mkpath(fx.commands() + n));
            else
                CommandStoreFixture::writeText(fx.commands() + n, "mine");
        }
        // Snapshot of the folder, so the check below can show that addFile wrote nothing.
        const QStringList before = QDir(fx.commands()).entryList(QDir::AllEntries);
        fx.store().addFile(requested);
        // The new file is appended at the end of the list and, as the next checks show, selected.
        const CommandFilePtr added = fx.store().files().back();
        QCOMPARE(added->name, expected);
        QCOMPARE(added->path, fx.commands() + expected + ".json");
        // A new file has no lines yet; its list stays null until something sets it.
        QVERIFY(!added->cmdLines);
        QCOMPARE(fx.store().selectedFile(), added);
        // Nothing is written and no folder made yet; the settings know the file.
        QCOMPARE(QDir(fx.commands()).entryList(QDir::AllEntries), before);
        // The folder exists only if the test itself wrote into it; addFile alone does not create
        // it.
        QCOMPARE(QFileInfo::exists(fx.commands()), !onDisk.isEmpty());
        QCOMPARE(QString::fromStdString(fx.storedSettings()["selectedFile"]), added->path);
        // Every open file is listed in the settings, so the count is the pre-opened files plus
        // this one.
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(open.size() + 1));
    }

    // Files A, B and C are opened, one is selected and one is closed. The expected names show the
    // selection moving to the closed file's left neighbour, or to the new first file when the
    // first is closed, whichever file was selected before. In the first row C is selected and A is
    // closed, yet B is chosen.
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
        // The file is taken from the list before the close changes that list.
        fx.store().closeFile(fx.store().files()[size_t(closed)]);
        QCOMPARE(fx.store().selectedFile()->name, expected);
        // Three opened minus one closed leaves two entries in the stored list.
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(2));
        QCOMPARE(QString::fromStdString(fx.storedSettings()["selectedFile"]),
                 fx.store().selectedFile()->path);
    }

    void closingTheOnlyFileSelectsNothing() {
        fx.store().addFile("A");
        fx.store().closeFile(fx.store().files().front());
        QVERIFY(!fx.store().selectedFile());
        // -1 is the index reported when nothing is selected.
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
        // B is selected after the two adds, because addFile selects what it adds. Index 2 is past
        // the end and -1 is below it, so both calls are ignored and emit no changed signal.
        fx.store().selectFile(2);
        fx.store().selectFile(-1);
        QCOMPARE(fx.store().selectedIndex(), 1);
        QCOMPARE(changed.size(), 0);
        // The stored selection still names B's path.
        QCOMPARE(QString::fromStdString(fx.storedSettings()["selectedFile"]),
                 fx.store().files()[1]->path);
        // A valid, different index emits changed exactly once.
        fx.store().selectFile(0);
        QCOMPARE(changed.size(), 1);
    }

    void changeLinesComparesPayloadsOnly() {
        // Auto-save off keeps a pending timer out of the checks, and lets the last assertion
        // confirm that none was started.
        fx.settings().changeAutoSave(false);
        fx.store().addFile("A");
        const CommandFilePtr f = fx.store().files().front();
        QSignalSpy changed(&fx.store(), &CommandFileStore::changed);
        fx.store().changeFileCmdLines(f, fx.lines({"a", "b"}));
        QVERIFY(f->hasUnsavedChanges);
        QCOMPARE(changed.size(), 1);
        // Kept to show later that an equal list leaves the stored one in place.
        const auto kept = f->cmdLines;
        // Cleared by hand, so the next call's effect on the mark can be seen.
        f->hasUnsavedChanges = false;

        // Same payloads with a different line number: only payloads are compared, so this is no
        // change, sets no mark and emits nothing.
        CmdLines renumbered = fx.lines({"a", "b"});
        renumbered[0].lineNo = 9;
        fx.store().changeFileCmdLines(f, renumbered);
        QVERIFY(!f->hasUnsavedChanges);
        QCOMPARE(f->cmdLines, kept);
        QCOMPARE(changed.size(), 1);

        // An extra empty line is a real change even though its payload is empty.
        fx.store().changeFileCmdLines(f, fx.lines({"a", "b", ""}));
        QVERIFY(f->hasUnsavedChanges);
        // The old list is replaced, not edited: a holder of it still sees two lines.
        QCOMPARE(kept->size(), size_t(2));
        QCOMPARE(f->cmdLines->size(), size_t(3));
        QVERIFY(!fx.store().autoSavePending());
    }

    // Two files are changed 600 ms apart. The timer restarts on the second change, and both
    // changed files are then written by the same delayed pass.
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
        // A was changed first, yet 600 ms later it is still not written.
        QVERIFY(!QFileInfo::exists(files[0]->path));

        // The timeout is generous for slow machines; the elapsed check below carries the timing
        // claim.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(files[2]->path), 20000);
        // 2990 rather than 3000 allows a few milliseconds of timer slack while still showing the
        // write waited the full delay from the last change.
        QVERIFY2(sinceLast.elapsed() >= 2990, qPrintable(QString::number(sinceLast.elapsed())));
        // The first file is written by the same delayed pass, not by an earlier timer of its own.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(files[0]->path), 5000);
        QVERIFY(!QFileInfo::exists(files[1]->path)); // unchanged files are left alone
        // The file is in place once the worker renamed it; its outcome reaches
        // the UI thread after that.
        QTRY_VERIFY(!files[0]->hasUnsavedChanges);
        QVERIFY(CommandStoreFixture::readText(files[2]->path).contains("\"second\""));
    }

    void autoSaveOffWritesNothing() {
        fx.settings().changeAutoSave(false);
        fx.store().addFile("A");
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"x"}));
        // No timer is started when auto-save is off, so nothing is written later either.
        QVERIFY(!fx.store().autoSavePending());
    }

    // The chosen name's extension decides the format: ".json" in any case is
    // a JSON command file, any other is plain text, none gets ".json".
    void saveAsNaming_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        const QByteArray json = R"({"cmdLines":[{"lineNo":1,"payload":"x"}],"scrollPosition":0.0})";
        // The name is cut at the first dot, so run.test.json is named run while the .json ending
        // still decides the format.
        QTest::newRow("two dots") << "run.test.json"
                                  << "run.test.json"
                                  << "run" << json;
        // With no extension, .json is added to the path but not to the name.
        QTest::newRow("no extension") << "Run"
                                      << "Run.json"
                                      << "Run" << json;
        QTest::newRow("upper-case extension") << "Run.JSON"
                                              << "Run.JSON"
                                              << "Run" << json;
        QTest::newRow("text") << "run.txt"
                              << "run.txt"
                              << "run" << QByteArray("x");
        QTest::newRow("other extension") << "run.cmd"
                                         << "run.cmd"
                                         << "run" << QByteArray("x");
    }
    void saveAsNaming() {
        QFETCH(QString, chosen);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        fx.store().addFile("Draft");
        const CommandFilePtr f = fx.store().selectedFile();
        fx.store().changeFileCmdLines(f, fx.lines({"x"}));
        // Queued answer for the fake platform's save chooser: a full path in the commands folder.
        fx.platform->pickSaveFileAnswers.push_back(fx.commands() + chosen);
        // true asks for a save-as, which opens the chooser.
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f, true)));
        // The recorded string holds the chooser kind, its title, the suggested name (the file's
        // current name) and the start folder.
        QCOMPARE(fx.platform->chooserCalls.last(),
                 "pickSaveFile:Save command file:Draft:" + fx.commands());
        QCOMPARE(f->path, fx.commands() + path);
        QCOMPARE(f->name, name);
        QVERIFY(!f->hasUnsavedChanges);
        QCOMPARE(CommandStoreFixture::readText(f->path), content);
        // Save-as writes only the chosen path; the old default path is never created.
        QVERIFY(!QFileInfo::exists(fx.commands() + "Draft.json"));
        // The settings now list the file under its new path.
        QCOMPARE(QString::fromStdString(fx.storedSettings()["openedFiles"][0]), f->path);
    }

    void cancelledSaveAsWritesNothing() {
        fx.store().addFile("Draft");
        const CommandFilePtr f = fx.store().selectedFile();
        fx.store().changeFileCmdLines(f, fx.lines({"x"}));
        // No answer is queued for the save chooser, so the save-as ends without a path and returns
        // false.
        QVERIFY(!QCoro::waitFor(fx.store().saveFile(f, true)));
        QVERIFY(f->hasUnsavedChanges);
        QCOMPARE(f->name, QStringLiteral("Draft"));
        QVERIFY(QDir(fx.commands()).isEmpty()); // the folder is made, nothing written
    }

    void saveWritesNewFileAndMakesFolder() {
        fx.store().addFile("New File");
        const CommandFilePtr f = fx.store().selectedFile();
        // Saving a file never written before creates the commands folder first.
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f)));
        // A file whose lines were never set is saved with cmdLines null, not an empty list.
        QCOMPARE(CommandStoreFixture::readText(f->path),
                 QByteArray(R"({"cmdLines":null,"scrollPosition":0.0})"));
        // To another path: written there, the file keeps its own path.
        const QString other = fx.commands() + "copy.json";
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f, false, other)));
        QVERIFY(QFileInfo::exists(other));
    }

    void loadPickedFiles() {
        const QString a = fx.writeCommandFile("a.cmd.json", "AAA");
        // Written as a valid file and then overwritten with broken JSON, so only the content is at
        // fault.
        const QString bad = fx.writeCommandFile("bad.json", "x");
        CommandStoreFixture::writeText(bad, "{broken");
        const QString b = fx.writeCommandFile("b.json", "BBB");
        // a is picked twice, first and last.
        fx.platform->pickFilesAnswers.push_back({a, bad, b, a});
        QCoro::waitFor(fx.store().loadFile());
        // The open chooser's title and start folder, as recorded by the fake platform.
        QCOMPARE(fx.platform->chooserCalls.last(), "pickFiles:Open command files:" + fx.commands());
        // The broken one is skipped with a notice naming it; a file picked
        // twice is opened once, and selected as the last one picked.
        QCOMPARE(names(), (QStringList{"a", "b"}));
        QCOMPARE(fx.errorTexts().size(), 1);
        QVERIFY(fx.errorTexts()[0].startsWith("Could not open bad.json: "));
        // Index 0 is a, the last one picked, not b, which was opened last.
        QCOMPARE(fx.store().selectedIndex(), 0);
        // b's payload was read from disk into its lines.
        QCOMPARE((*fx.store().files()[1]->cmdLines)[0].payload, QByteArray("BBB"));
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(2));

        // Saving after an edit writes back to a.cmd.json, so the shortened name a does not change
        // where the file is saved.
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"new"}));
        QVERIFY(QCoro::waitFor(fx.store().saveFile(fx.store().files()[0])));
        QVERIFY(CommandStoreFixture::readText(a).contains("\"new\""));
    }

    // A file on disk is open in one tab only, however its path is spelled:
    // two tabs would overwrite each other's edits. Opening it again selects it.
    void samePathOpensOnce() {
        const QString a = fx.writeCommandFile("a.json", "AAA");
        const QString b = fx.writeCommandFile("b.txt", "x");
        // A symbolic link to a, a second spelling of the same file.
        QVERIFY(QFile::link(a, fx.commands() + "link.json"));
        fx.platform->pickFilesAnswers.push_back({a});
        QCoro::waitFor(fx.store().loadFile());
        fx.platform->pickFilesAnswers.push_back({b});
        QCoro::waitFor(fx.store().loadFile());
        // An unsaved edit in a. Reading the file again would lose it, which the last checks rule
        // out.
        fx.store().changeFileCmdLines(fx.store().files()[0], fx.lines({"edited"}));
        // Three spellings of a: absolute, through the link, and through the parent folder.
        for (const QString& again :
             {a, fx.commands() + "link.json", fx.commands() + "../commands/a.json"}) {
            QCOMPARE(fx.store().selectedIndex(), 1);
            fx.platform->pickFilesAnswers.push_back({again});
            QCoro::waitFor(fx.store().loadFile());
            QCOMPARE(names(), (QStringList{"a", "b"}));
            QCOMPARE(fx.store().selectedIndex(), 0);
            // Reselects b, so the next spelling must move the selection again.
            fx.store().selectFile(1);
        }
        // The edit stays: nothing was read again.
        QCOMPARE((*fx.store().files()[0]->cmdLines)[0].payload, QByteArray("edited"));
        QVERIFY(fx.store().files()[0]->hasUnsavedChanges);
        QCOMPARE(fx.storedSettings()["openedFiles"].size(), size_t(2));
    }

    void loadPickedOnlyBrokenKeepsSelection() {
        fx.store().addFile("Keep");
        const QString bad = fx.commands() + "bad.json";
        // This content is refused when opened and gives one error notice.
        CommandStoreFixture::writeText(bad, R"({"cmdLines":null})");
        fx.platform->pickFilesAnswers.push_back({bad});
        QCoro::waitFor(fx.store().loadFile());
        QCOMPARE(names(), QStringList{"Keep"});
        QCOMPARE(fx.store().selectedFile()->name, QStringLiteral("Keep"));
        QCOMPARE(fx.errorTexts().size(), 1);
    }

    void loadCancelledOrMissing() {
        QSignalSpy changed(&fx.store(), &CommandFileStore::changed);
        // No answer is queued, so the open chooser is taken as cancelled.
        QCoro::waitFor(fx.store().loadFile());
        // A path that does not exist opens nothing and, as the checks show, raises no notice.
        QCoro::waitFor(fx.store().loadFile(fx.commands() + "gone.json"));
        QVERIFY(fx.store().files().empty());
        QVERIFY(fx.errorTexts().isEmpty());
        // Each call emits changed once, even though neither opened anything.
        QCOMPARE(changed.size(), 2);
    }

    void loadPathAtStartUpDoesNotSelect() {
        const QString a = fx.writeCommandFile("a.json", "A");
        // The settings bytes before the load, to show that a start-up load writes nothing.
        const QByteArray before = CommandStoreFixture::readText(fx.settingsPath());
        // true marks a load at start-up: the file is added but neither selected nor recorded in
        // the settings.
        QCoro::waitFor(fx.store().loadFile(a, true));
        QCOMPARE(names(), QStringList{"a"});
        QVERIFY(!fx.store().selectedFile());
        QCOMPARE(CommandStoreFixture::readText(fx.settingsPath()), before);
        // Already open: selected, not opened twice.
        QCoro::waitFor(fx.store().loadFile(a));
        QCOMPARE(names(), QStringList{"a"});
        QCOMPARE(fx.store().selectedIndex(), 0);
    }

    void failedWriteKeepsMarkAndWarns() {
        fx.store().addFile("A");
        const CommandFilePtr f = fx.store().selectedFile();
        fx.store().changeFileCmdLines(f, fx.lines({"x"}));
        // A folder where the file should go makes the write fail.
        QVERIFY(QDir().mkpath(f->path));
        QVERIFY(!QCoro::waitFor(fx.store().saveFile(f)));
        QVERIFY(f->hasUnsavedChanges);
        // One error notice, naming the file by its name rather than its path.
        QCOMPARE(fx.errorTexts().size(), 1);
        QVERIFY(fx.errorTexts()[0].startsWith("Could not save A: "));
    }

    // A write that fails half-way (file size limit hit) leaves the old content intact.
    void writeIsAtomic() {
        const QString path = fx.writeCommandFile("big.json", "old");
        fx.store().loadFile(path);
        const CommandFilePtr f = fx.store().selectedFile();
        const QByteArray old = CommandStoreFixture::readText(path);
        // Inode number before the first save, to tell a rename from an in-place write.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

        fx.store().changeFileCmdLines(f, fx.lines({"short"}));
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f)));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QVERIFY(before.st_ino != after.st_ino); // replaced by rename, never truncated in place

        // Content after the first successful save; the failed save must leave exactly this.
        const QByteArray saved = CommandStoreFixture::readText(path);
        // A 1 MiB payload, far above the 64 KiB limit set next.
        fx.store().changeFileCmdLines(f, CmdLines{{1, QByteArray(1 << 20, 'x')}});
        rlimit original{};
        // The current limits, restored right after the save.
        getrlimit(RLIMIT_FSIZE, &original);
        rlimit small = original;
        small.rlim_cur = 64 * 1024;
        // Going past RLIMIT_FSIZE sends SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write fails with an error instead, and the save must report that.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // The limit is per process, so it also applies to the file worker's thread.
        setrlimit(RLIMIT_FSIZE, &small);
        const bool ok = QCoro::waitFor(fx.store().saveFile(f));
        // Restored before any assertion, so a failing check cannot leave the limit in place.
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!ok);
        QCOMPARE(CommandStoreFixture::readText(path), saved);
        QVERIFY(saved != old);
        QVERIFY(f->hasUnsavedChanges);
        // No temporary file is left beside big.json after the failed write.
        QCOMPARE(QDir(fx.commands()).entryList(QDir::Files), QStringList{"big.json"});
    }
    // Any UTF-8 text file opens with one command line per line, as typed
    // lines are; a save changes only what was edited (line endings, a
    // missing final line break, a byte order mark and characters above
    // U+00FF on unchanged lines all stay).
    void plainTextFilesKeepTheirBytes_data() {
        // Each row gives the file's bytes, the payloads it should load as, and the bytes expected
        // after appending a line.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<QByteArray>("afterAppend"); // after appending the line "new"
        QTest::newRow("LF, final line break")
            << QByteArray("ver\n// @expect ^OK\n") << QList<QByteArray>{"ver", "// @expect ^OK"}
            << QByteArray("ver\n// @expect ^OK\nnew\n");
        // All breaks are CRLF, so they are split off. The appended line uses CRLF and keeps the
        // missing final break.
        QTest::newRow("CRLF, no final line break")
            << QByteArray("ver\r\ninv") << QList<QByteArray>{"ver", "inv"}
            << QByteArray("ver\r\ninv\r\nnew");
        // One bare LF makes LF the separator, so the CR stays at the end of a's payload and the
        // appended line ends with LF.
        QTest::newRow("mixed endings keep the CR in its line")
            << QByteArray("a\r\nb\n") << QList<QByteArray>{"a\r", "b"}
            << QByteArray("a\r\nb\nnew\n");
        // The byte order mark is not part of the first payload, yet it is written back.
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBFver\n") << QList<QByteArray>{"ver"}
            << QByteArray("\xEF\xBB\xBFver\nnew\n");
        QTest::newRow("Latin-1 characters are one byte each")
            << QByteArray("caf\xC3\xA9 # \xC2\xB0\n") << QList<QByteArray>{"caf\xE9 # \xB0"}
            << QByteArray("caf\xC3\xA9 # \xC2\xB0\nnew\n");
        QTest::newRow("wider characters stay on unchanged lines")
            << QByteArray("ver # \xE2\x82\xAC \xF0\x9F\x93\xA1\n")
            << QList<QByteArray>{"ver # \xAC \x3D\xE1"}
            << QByteArray("ver # \xE2\x82\xAC \xF0\x9F\x93\xA1\nnew\n");
        // An empty file loads as one empty line. Appending puts a break after that line and, as
        // the file had no final break, none after new.
        QTest::newRow("empty file") << QByteArray() << QList<QByteArray>{""} << QByteArray("\nnew");
        // Blank lines are kept as empty payloads.
        QTest::newRow("blank lines") << QByteArray("\n\nx\n") << QList<QByteArray>{"", "", "x"}
                                     << QByteArray("\n\nx\nnew\n");
    }
    void plainTextFilesKeepTheirBytes() {
        QFETCH(QByteArray, file);
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(QByteArray, afterAppend);
        const QString path = fx.commands() + "cmds.txt";
        CommandStoreFixture::writeText(path, file);
        fx.platform->pickFilesAnswers.push_back({path});
        QCoro::waitFor(fx.store().loadFile());
        QVERIFY2(fx.errorTexts().isEmpty(), qPrintable(fx.errorTexts().join('\n')));
        const CommandFilePtr f = fx.store().selectedFile();
        QVERIFY(f);
        QCOMPARE(f->name, QStringLiteral("cmds"));
        QList<QByteArray> read;
        for (const CommandLine& line : *f->cmdLines)
            read << line.payload;
        QCOMPARE(read, payloads);

        // Saved unchanged, the file is the same; the scroll offset is not stored.
        f->scrollPosition = 40.0;
        QVERIFY(!f->needsWrite());
        // Saved anyway: the bytes on disk must come out identical.
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f)));
        QCOMPARE(CommandStoreFixture::readText(path), file);

        CmdLines lines = *f->cmdLines;
        // The new line takes the number after the last one.
        lines.push_back(CommandLine::fromString(qint64(lines.size()) + 1, u"new"));
        fx.store().changeFileCmdLines(f, lines);
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f)));
        QCOMPARE(CommandStoreFixture::readText(path), afterAppend);
        // No temporary or backup file remains beside the text file.
        QCOMPARE(QDir(fx.commands()).entryList(QDir::Files), QStringList{"cmds.txt"});
    }

    // A text file is never changed behind the user's back: bytes that are
    // not UTF-8 make it unreadable, with the place named.
    void invalidUtf8IsRefused_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("byte"); // where the bad sequence starts, counted from 1
        // ver and its line break are four bytes and caf three more, so the bad byte is the eighth.
        QTest::newRow("Latin-1 byte") << QByteArray("ver\ncaf\xE9\n") << 8;
        QTest::newRow("overlong form") << QByteArray("\xC0\x80") << 1;
        QTest::newRow("lone continuation byte") << QByteArray("ab\x80") << 3;
        // The sequence starts at byte 3, but the file ends before it is complete.
        QTest::newRow("cut at the end") << QByteArray("ab\xE2\x82") << 3;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << 1;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 1;
    }
    void invalidUtf8IsRefused() {
        QFETCH(QByteArray, file);
        QFETCH(int, byte);
        // An open file whose selection must survive the refused open.
        fx.store().addFile("Keep");
        const QString path = fx.commands() + "bad.txt";
        CommandStoreFixture::writeText(path, file);
        fx.platform->pickFilesAnswers.push_back({path});
        QCoro::waitFor(fx.store().loadFile());
        QCOMPARE(names(), QStringList{"Keep"});
        QCOMPARE(
            fx.errorTexts(),
            QStringList{QStringLiteral("Could not open bad.txt: not valid UTF-8 text (byte %1)")
                            .arg(byte)});
        // The refused file is left byte for byte as it was.
        QCOMPARE(CommandStoreFixture::readText(path), file);
    }

    // Another program (or another window) writes an open file: a tab
    // without unsaved edits shows the new content; one with edits asks,
    // once per version; the store's own saves do neither.
    void changeOnDiskReloadsOrAsks() {
        const QString path = fx.commands() + "cmds.txt";
        CommandStoreFixture::writeText(path, "ver\n");
        QCoro::waitFor(fx.store().loadFile(path));
        const CommandFilePtr f = fx.store().selectedFile();
        // Counts the asks made for files that have unsaved edits and were changed on disk.
        QSignalSpy asked(&fx.store(), &CommandFileStore::changedOnDisk);

        // Written in place by another program.
        CommandStoreFixture::writeText(path, "ver\ninv\n");
        // QTRY waits for the reload. The tab keeps its object; only its lines are replaced.
        QTRY_COMPARE(f->cmdLines->size(), size_t(2));
        QCOMPARE((*f->cmdLines)[1].payload, QByteArray("inv"));
        QCOMPARE(fx.store().selectedFile(), f); // the same tab
        QVERIFY(!f->hasUnsavedChanges);
        QCOMPARE(asked.size(), 0);

        // Replaced by a rename, as careful programs write.
        CommandStoreFixture::writeText(path + ".new", "one\n");
        QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                         QFile::encodeName(path).constData()) == 0);
        QTRY_COMPARE(f->cmdLines->size(), size_t(1));
        QCOMPARE((*f->cmdLines)[0].payload, QByteArray("one"));

        // Our own saves are no change from outside.
        const int revision = f->revision;
        fx.store().changeFileCmdLines(f, fx.lines({"mine"}));
        QVERIFY(QCoro::waitFor(fx.store().saveFile(f)));
        // Time for a watcher event to arrive, if the save caused one.
        QTest::qWait(600);
        QCOMPARE(f->revision, revision);
        QCOMPARE((*f->cmdLines)[0].payload, QByteArray("mine"));

        // With unsaved edits: asked, the edits kept until the answer.
        fx.store().changeFileCmdLines(f, fx.lines({"mine", "more"}));
        // Written while the tab has unsaved edits.
        CommandStoreFixture::writeText(path, "theirs\n");
        QTRY_COMPARE(asked.size(), 1);
        QCOMPARE(asked[0][0].value<CommandFilePtr>(), f);
        QCOMPARE(f->cmdLines->size(), size_t(2));
        QVERIFY(f->hasUnsavedChanges);
        QTest::qWait(600);
        QCOMPARE(asked.size(), 1); // once per version
        // Reloading takes the disk content and clears the unsaved mark.
        QVERIFY(fx.store().reloadFile(f));
        QCOMPARE(f->cmdLines->size(), size_t(1));
        QCOMPARE((*f->cmdLines)[0].payload, QByteArray("theirs"));
        QVERIFY(!f->hasUnsavedChanges);

        // A change after the file was closed is nobody's concern.
        fx.store().closeFile(f);
        CommandStoreFixture::writeText(path, "later\n");
        QTest::qWait(600);
        QCOMPARE(asked.size(), 1);
        QCOMPARE((*f->cmdLines)[0].payload, QByteArray("theirs"));
    }
};

// Runs the tests with a core application and event loop only, no GUI.
QTEST_GUILESS_MAIN(TestCommandFileStore)
#include "test_command_file_store.moc"
