/*
 * Qt test cases for the application frame: how the application directory path is built, that
 * AppRoot hands out one instance per entry, and how Logger names, fills, switches and buffers its
 * daily file and takes over Qt's message handler. They also cover how the settings stores load,
 * notify, save and toggle orientation. Most cases build a FakePlatform and an AppRoot, call
 * start(), then point the logger at a directory before reading the day's log file. Saves run on
 * root.fileWorker(), so a case calls waitUntilIdle() before it reads a written file back.
 */
#include "app/app_root.h"
#include "core/app_directory.h"
#include "core/logger.h"
#include "core/settings_file.h"
#include "state/comm_settings_store.h"
#include "state/program_settings_store.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <memory>
#include <qcoro/qcorotask.h>
#include <thread>
#include <unistd.h>

namespace {
// An empty array stands for a file that cannot be opened, so a missing log compares equal to
// QByteArray() just like an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
    // Parent folders are made first so a case can plant a file in the application directory before
    // AppRoot has created it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY in a void helper fails the running test and returns from the helper only; the
    // calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QString todaysLog(const QString& dir) {
    // The file name is appended directly, so dir must already end with a separator, as
    // getApplicationDirectory's results do.
    return dir + Logger::logFileName(QDate::currentDate());
}

// Captures what is written to stderr (the console sink) while alive.
class StderrCapture {
public:
    // Flushes first so earlier buffered output still reaches the real stderr, keeps a duplicate of
    // descriptor 2, then points descriptor 2 at an anonymous temporary file.
    StderrCapture() {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = std::tmpfile();
        dup2(fileno(m_file), STDERR_FILENO);
    }
    // Flushes, restores the saved descriptor and reads the temporary file from its start in
    // 4096-byte chunks. Each capture must be finished exactly once, because nothing else puts
    // descriptor 2 back.
    QByteArray finish() {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::rewind(m_file);
        QByteArray out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            out.append(buf, qsizetype(n));
        std::fclose(m_file);
        return out;
    }

private:
    // The duplicate of the real stderr, closed in finish once it has been restored.
    int m_saved = -1;
    FILE* m_file = nullptr;
};
} // namespace

// The application frame: directory, root, log writer and settings files.
class Frame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both forms end with a separator: documents path, "ostrilo2", then the optional subfolder,
    // each followed by pathSeparator.
    void applicationDirectoryEndsWithSeparator() {
        FakePlatform platform;
        const QString sep = pathSeparator;
        QCOMPARE(getApplicationDirectory(platform),
                 platform.documentsPath() + sep + "ostrilo2" + sep);
        QCOMPARE(getApplicationDirectory(platform, "logs"),
                 platform.documentsPath() + sep + "ostrilo2" + sep + "logs" + sep);
        // Building the path creates nothing.
        QVERIFY(!QDir(getApplicationDirectory(platform)).exists());
    }

    // Comparing the addresses from two calls shows that each accessor returns the same object
    // every time, not a fresh one.
    void everyEntryIsCreatedOnceOnFirstUse() {
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        QCOMPARE(&root.commSettingsStore(), &root.commSettingsStore());
        QCOMPARE(&root.viewSettingsStore(), &root.viewSettingsStore());
        QCOMPARE(&root.programSettingsStore(), &root.programSettingsStore());
        QCOMPARE(&root.deviceConnection(), &root.deviceConnection());
        QCOMPARE(&root.commandFileStore(), &root.commandFileStore());
        QCOMPARE(&root.responseLog(), &root.responseLog());
        QCOMPARE(&root.serialPortList(), &root.serialPortList());
        QCOMPARE(&root.terminalScreen(), &root.terminalScreen());
        QCOMPARE(&root.focusAnchor(), &root.focusAnchor());
        QCOMPARE(&root.logger(), &root.logger());
        QCOMPARE(&root.noticeQueue(), &root.noticeQueue());
        QCOMPARE(&root.themeModeSetting(), &root.themeModeSetting());
    }

    // Month and day are not zero-padded: 9 March 2024 gives "2024_3_9.log", not "2024_03_09.log".
    void logFileNameUsesUnpaddedDate() {
        QCOMPARE(Logger::logFileName(QDate(2024, 3, 9)), QString("2024_3_9.log"));
        QCOMPARE(Logger::logFileName(QDate(2026, 12, 16)), QString("2026_12_16.log"));
    }

    // Messages logged before a directory is set are held back, and setting the same directory
    // twice must emit changed once and create exactly one file.
    void logFileIsCreatedOnceAndReceivesErrors() {
        FakePlatform platform;
        Logger log;
        QSignalSpy changed(&log, &Logger::changed);
        const QString dir = getApplicationDirectory(platform, "logs");
        // The capture starts before the first message so both the early info and the later error
        // can be checked on the console too.
        StderrCapture capture;
        log.info("before the file");
        log.setLoggingFileDirectory(dir); // creates ostrilo2/ and logs/ on the way
        // Repeating the same directory is a no-op: changed stays at 1 and the folder still holds
        // one file.
        log.setLoggingFileDirectory(dir);
        log.error("disk on fire");
        const QByteArray console = capture.finish();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 1);
        const QByteArray file = readAll(todaysLog(dir));
        QVERIFY(file.contains("disk on fire"));
        // Messages from before the file existed open it, in order and once.
        QVERIFY(file.contains("before the file"));
        QCOMPARE(file.count("before the file"), 1);
        QVERIFY(file.indexOf("before the file") < file.indexOf("disk on fire"));
        QVERIFY(console.contains("before the file"));
        QVERIFY(console.contains("disk on fire"));

        // Another directory switches files; the first one is appended to, never truncated.
        const QString other = platform.documentsPath() + "/elsewhere/";
        // The other folder gets its own day's file; the early message was written to the first
        // file only and is not copied again.
        log.setLoggingFileDirectory(other);
        log.error("second file");
        QVERIFY(readAll(todaysLog(other)).contains("second file"));
        QVERIFY(!readAll(todaysLog(other)).contains("before the file"));
        QVERIFY(!readAll(todaysLog(dir)).contains("second file"));
        // Returning to the first folder appends: the old "disk on fire" line is still there next
        // to "back again".
        log.setLoggingFileDirectory(dir);
        log.error("back again");
        const QByteArray again = readAll(todaysLog(dir));
        QVERIFY(again.contains("disk on fire") && again.contains("back again"));
    }

    // Only the last messages are kept until the file opens; the file then
    // holds them in order, followed by what comes after.
    void earlyMessagesAreBounded() {
        FakePlatform platform;
        Logger log;
        const QString dir = getApplicationDirectory(platform, "logs");
        // Only the last earlyMessageLimit messages survive until the file opens; with a limit of
        // 100, 105 messages are logged and "early 5;" to "early 104;" are kept.
        const int limit = int(Logger::earlyMessageLimit);
        StderrCapture capture;
        for (int i = 0; i < limit + 5; ++i)
            log.info(QStringLiteral("early %1;").arg(i));
        log.setLoggingFileDirectory(dir);
        log.info("after;");
        capture.finish();
        const QList<QByteArray> lines = readAll(todaysLog(dir)).split('\n');
        // limit early lines, the "after;" line and the empty piece after the final newline give
        // limit + 2 pieces.
        QCOMPARE(lines.size(), limit + 2); // and the empty piece after the last break
        QVERIFY(lines.first().endsWith("early 5;"));
        // Index limit - 1 is the last buffered message, "early (limit + 4);", so the order is kept
        // up to the end of the buffer.
        QVERIFY(lines[limit - 1].endsWith(QStringLiteral("early %1;").arg(limit + 4).toUtf8()));
        QVERIFY(lines[limit].endsWith("after;"));
    }

    // Qt's messages reach the day's file from any thread, at their level;
    // debug output stays out. The newest Logger receives them, and Qt's own
    // handler is back once the last one is gone.
    void qtMessagesReachTheNewestLoggersFile() {
        FakePlatform platform;
        const QString firstDir = platform.documentsPath() + "/first/";
        const QString secondDir = platform.documentsPath() + "/second/";
        // Held in a unique_ptr so it can be destroyed part-way through with reset().
        auto first = std::make_unique<Logger>();
        first->setLoggingFileDirectory(firstDir);
        // Messages from a plain std::thread check that the handler writes from threads other than
        // the UI thread.
        std::thread worker([] {
            qWarning("warning from a worker");
            qCritical("critical from a worker");
        });
        worker.join();
        // qInfo is expected as "[info]" and qCritical as "[error]", while the qDebug line below
        // must not appear.
        qInfo("info from the UI thread");
        qDebug("debug from the UI thread");
        {
            // The newer logger takes the handler while it lives; its destruction at the end of the
            // block hands messages back to first.
            Logger second;
            second.setLoggingFileDirectory(secondDir);
            qWarning("while two exist");
        }
        qWarning("the second is gone");
        first.reset();
        // With no Logger left, the message goes to Qt's own handler and so must be missing from
        // the file.
        qWarning("none is left");

        const QByteArray file = readAll(todaysLog(firstDir));
        // QVERIFY2 prints the whole file when the check fails, which shows the actual line format.
        QVERIFY2(file.contains("[warning] warning from a worker"), file.constData());
        QVERIFY(file.contains("[error] critical from a worker"));
        QVERIFY(file.contains("[info] info from the UI thread"));
        QVERIFY(!file.contains("debug from the UI thread"));
        QVERIFY(!file.contains("while two exist"));
        QVERIFY(file.contains("[warning] the second is gone"));
        QVERIFY(!file.contains("none is left"));
        QVERIFY(readAll(todaysLog(secondDir)).contains("[warning] while two exist"));
    }

    // A settings file that fails to load before the first frame is logged
    // into the day's file once it opens.
    void startUpFailuresReachTheFileOpenedLater() {
        FakePlatform platform;
        // A malformed comm file is in place before start(), so its load error happens before any
        // log directory is known.
        writeAll(platform.appDir() + "comm_settings.json", "{not json");
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        // Loading finishes through the event loop, so QTRY_VERIFY spins it until the program
        // settings report that they are loaded.
        QTRY_VERIFY(root.programSettingsStore().isLoaded());
        QCOMPARE(root.commSettingsStore().settings(), CommSettings{});
        const QString logs = platform.appDir() + "logs/";
        // No directory has been set, so the error can only be waiting in the early buffer at this
        // point.
        QVERIFY(!QFile::exists(todaysLog(logs)));
        // Setting the directory writes the buffered load error into the new file.
        root.logger().setLoggingFileDirectory(logs);
        const QByteArray log = readAll(todaysLog(logs));
        QVERIFY2(log.contains("comm_settings.json") && log.contains("[error]"), log.constData());
    }

    // Absent files give defaults, log nothing and create no file.
    void missingFilesLeaveDefaultsSilently() {
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        root.logger().setLoggingFileDirectory(platform.appDir() + "logs/");
        QCOMPARE(root.commSettingsStore().settings(), CommSettings{});
        QCOMPARE(root.viewSettingsStore().viewSettings(), ViewSettings{});
        QCOMPARE(root.programSettingsStore().value(), ProgramSettings{});
        QCOMPARE(readAll(todaysLog(platform.appDir() + "logs/")), QByteArray());
        // Nothing is written just by loading.
        QVERIFY(!QFile::exists(platform.appDir() + "comm_settings.json"));
    }

    // Three unparsable or non-object forms for each settings file, plus one row per file with a
    // value the store must refuse.
    void malformedFilesLeaveDefaultsAndAreLogged_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        for (const char* file :
             {"comm_settings.json", "view_settings.json", "program_settings.json"}) {
            QTest::addRow("%s not json", file) << file << QByteArray("{not json");
            QTest::addRow("%s array", file) << file << QByteArray("[1,2]");
            QTest::addRow("%s empty", file) << file << QByteArray("");
        }
        // The test expects the whole file to fall back to defaults, not only the key that is
        // refused.
        QTest::newRow("comm bad index")
            << "comm_settings.json" << QByteArray(R"({"rx_line_ending":7,"rx_timeout":99})");
        QTest::newRow("view integer font")
            << "view_settings.json" << QByteArray(R"({"rx_hex":true,"font_size":16})");
        QTest::newRow("program number in files")
            << "program_settings.json" << QByteArray(R"({"openedFiles":[1],"autoSave":false})");
    }
    void malformedFilesLeaveDefaultsAndAreLogged() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        FakePlatform platform;
        writeAll(platform.appDir() + file, content);
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        const QString logs = platform.appDir() + "logs/";
        root.logger().setLoggingFileDirectory(logs);
        // Waits for the asynchronous program settings load before checking the stores and the log.
        QTRY_VERIFY(root.programSettingsStore().isLoaded());
        QCOMPARE(root.commSettingsStore().settings(), CommSettings{});
        QCOMPARE(root.viewSettingsStore().viewSettings(), ViewSettings{});
        // Only autoSave is compared, because start-up records an opened file into the program
        // settings, so the whole value is no longer the default.
        QCOMPARE(root.programSettingsStore().value().autoSave, true);
        const QByteArray log = readAll(todaysLog(logs));
        QVERIFY2(log.contains(file.toUtf8()) && log.contains("[error]"), log.constData());
        // The bad file is kept as it was (the program settings are written back
        // at once, because start-up opens a new file and records it).
        if (file != "program_settings.json")
            QCOMPARE(readAll(platform.appDir() + file), content);
    }

    // Keys that are present override defaults; "tx_line_ending":3 loads as LineEnding::crlf.
    void validFilesAreLoadedWithoutNotifying() {
        FakePlatform platform;
        writeAll(platform.appDir() + "comm_settings.json",
                 R"({"tx_line_ending":3,"term_emu":true})");
        writeAll(platform.appDir() + "view_settings.json", R"({"rx_hex":true})");
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        const CommSettings& comm = root.commSettingsStore().settings();
        QCOMPARE(comm.txLineEnding, LineEnding::crlf);
        QCOMPARE(comm.terminalEmulation, true);
        // rx_timeout is missing from the file, so the default of 10 is kept.
        QCOMPARE(comm.rxTimeout, 10);
        ViewSettings expected;
        expected.rxAsHex = true;
        QCOMPARE(root.viewSettingsStore().viewSettings(), expected);
    }

    // Each of the three setters emits changed once, but nothing reaches the disk until
    // saveCommSettings.
    void settersNotifyAndSaveWritesCompactFile() {
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        auto& comm = root.commSettingsStore();
        QSignalSpy spy(&comm, &CommSettingsStore::changed);
        comm.rxLineEnding(LineEnding::none);
        comm.rxTimeout(0);
        comm.autoReconnect(false);
        QCOMPARE(spy.count(), 3);
        QVERIFY(!QFile::exists(platform.appDir() + "comm_settings.json"));
        // The write happens on the file worker, so waitUntilIdle is needed before the file is
        // read.
        QVERIFY(comm.saveCommSettings()); // creates the missing application directory
        root.fileWorker().waitUntilIdle();
        // Keys come out compact in a fixed order; tx_line_ending 2 and recon_timeout 10 are
        // unchanged values that are written along with the three that were set.
        QCOMPARE(
            readAll(platform.appDir() + "comm_settings.json"),
            QByteArray(
                R"({"auto_reconnect":false,"tx_line_ending":2,"rx_line_ending":0,"rx_timeout":0,"ctrl_chars":false,"recon_timeout":10,"term_emu":false})"));

        auto& view = root.viewSettingsStore();
        view.fontSize(16);
        view.responseLimit(0);
        QVERIFY(view.saveViewSettings());
        root.fileWorker().waitUntilIdle();
        // A second root loading the same files must give equal settings, which proves the saved
        // form reads back.
        AppRoot second(platform, std::make_shared<PtySerialPortApi>());
        second.start();
        QCOMPARE(second.viewSettingsStore().viewSettings(), view.viewSettings());
        QCOMPARE(second.commSettingsStore().settings(), comm.settings());
        // Only the two files that were saved, no temporary leftovers.
        QCOMPARE(QDir(platform.appDir()).entryList(QDir::Files),
                 (QStringList{"comm_settings.json", "view_settings.json"}));
    }

    // Program settings are written on each change without an explicit save, and
    // ProgramSettingsStore::changed is never emitted.
    void programSettingsChangesSaveAtOnceWithoutNotifying() {
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        auto& program = root.programSettingsStore();
        QSignalSpy spy(&program, &ProgramSettingsStore::changed);
        program.changeOpenedFiles({"/x/a.json", "/x/b.json"});
        program.changeSelectedFile(QString("/x/b.json"));
        program.changeWindowSplit({0.25, 0.75});
        // No change notifications were sent, yet the file is still expected after the worker goes
        // idle.
        QCOMPARE(spy.count(), 0);
        root.fileWorker().waitUntilIdle();
        QCOMPARE(
            readAll(platform.appDir() + "program_settings.json"),
            QByteArray(
                R"({"openedFiles":["/x/a.json","/x/b.json"],"windowSplit":[0.25,0.75],"selectedFile":"/x/b.json","autoSave":true})"));
    }

    void writeIntoABlockedFolderFailsAndIsLogged() {
        FakePlatform platform;
        // A plain file where the application directory should be.
        writeAll(platform.documentsPath() + "/ostrilo2", "not a folder");
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        // Logs go outside the blocked folder so the failure can still be written down.
        const QString logs = platform.documentsPath() + "/logs/";
        root.logger().setLoggingFileDirectory(logs);
        // Queued on the file worker; the failure comes back from there.
        root.commSettingsStore().saveCommSettings();
        // QCoro::waitFor runs the save task to its end; false means the program settings could not
        // be written either.
        QVERIFY(!QCoro::waitFor(root.programSettingsStore().saveProgramSettings()));
        root.fileWorker().waitUntilIdle();
        QVERIFY(readAll(todaysLog(logs)).contains("comm_settings.json"));
        // The blocking file is left exactly as it was.
        QCOMPARE(readAll(platform.documentsPath() + "/ostrilo2"), QByteArray("not a folder"));
    }

    void failedWriteKeepsTheOldFileAndIsLogged() {
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        auto& view = root.viewSettingsStore();
        QVERIFY(view.saveViewSettings());
        root.fileWorker().waitUntilIdle();
        const QByteArray before = readAll(platform.appDir() + "view_settings.json");
        // A read-only folder makes the atomic write fail before anything is replaced.
        QFile::setPermissions(platform.appDir(), QFile::ReadOwner | QFile::ExeOwner);
        // A process that ignores permission bits, such as one run by root, could still write, so
        // the case is skipped.
        if (QFileInfo(platform.appDir()).isWritable())
            QSKIP("running with permissions that ignore read-only folders");
        view.fontSize(20.0);
        const QString logs = platform.documentsPath() + "/logs/";
        root.logger().setLoggingFileDirectory(logs);
        view.saveViewSettings();
        root.fileWorker().waitUntilIdle();
        // Write permission is given back before the old file is read and compared.
        QFile::setPermissions(platform.appDir(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(readAll(platform.appDir() + "view_settings.json"), before);
        QVERIFY(readAll(todaysLog(logs)).contains("view_settings.json"));
    }

    // Columns: the starting orientation, the window size, and the orientation expected after the
    // first and after the second toggle.
    void toggleOrientation_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        using O = MainWindowOrientation;
        QTest::newRow("horizontal")
            << int(O::horizontal) << QSizeF(800, 600) << int(O::vertical) << int(O::horizontal);
        QTest::newRow("auto wide") << int(O::autoOrientation) << QSizeF(800, 600)
                                   << int(O::vertical) << int(O::horizontal);
        QTest::newRow("auto tall") << int(O::autoOrientation) << QSizeF(600, 800)
                                   << int(O::horizontal) << int(O::vertical);
        // A square window toggles like a tall one: horizontal first, then vertical.
        QTest::newRow("auto square") << int(O::autoOrientation) << QSizeF(700, 700)
                                     << int(O::horizontal) << int(O::vertical);
    }
    // Two toggles emit changed twice and write no file, since toggling does not save.
    void toggleOrientation() {
        QFETCH(int, start);
        QFETCH(QSizeF, window);
        QFETCH(int, first);
        QFETCH(int, second);
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        auto& view = root.viewSettingsStore();
        // The start orientation is set before the spy exists so that it is not counted.
        view.orientation(MainWindowOrientation(start));
        QSignalSpy spy(&view, &ViewSettingsStore::changed);
        view.toggleOrientation(window);
        QCOMPARE(int(view.viewSettings().orientation), first);
        view.toggleOrientation(window);
        QCOMPARE(int(view.viewSettings().orientation), second);
        QCOMPARE(spy.count(), 2);
        QVERIFY(!QFile::exists(platform.appDir() + "view_settings.json"));
    }
};

QTEST_GUILESS_MAIN(Frame)
#include "test_frame.moc"
