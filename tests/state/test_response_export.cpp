/*
 * Exercises ResponseExport in two ways. The static exportText builder is compared byte for byte
 * with fixed expectations for each timestamp format, hex and line-ending display, answer
 * summaries, separators and link tags. The asynchronous exportToTxt and buildText jobs run through
 * a fresh AppRoot on a FakePlatform for each test. Asynchronous tests either await the job from an
 * immediately invoked coroutine lambda that sets a flag, or pause it after its first slice through
 * the slice observer and two semaphores. Pausing lets progress, temporary files, refusal of a
 * second job, cancellation and window close be checked while the job is mid-run.
 */
#include "app/app_root.h"
#include "core/notice_queue.h"
#include "state/comm_settings_store.h"
#include "state/program_settings_store.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <functional>
#include <semaphore>

// Each slot runs between init and cleanup, so no log contents, view settings or exporter state
// carry over from one test to the next.
class TestResponseExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void exportText_data();
    void exportText();
    void separatorsAreNoReceivedLines();
    void linksNamedOnlyWhenSeveral_data();
    void linksNamedOnlyWhenSeveral();
    void exportFileNamesLinks();
    void exportWithChooser();
    void exportCancelled();
    void exportEmptyLog();
    void exportFailure();
    void exportFileName();

    void largeExportMatchesText();
    void exportProgressAndCancel();
    void exportCoversLogAsStarted();
    void closeCancelsExport();
    void buildText();
    void exportSaysOlderLinesWereDropped();

private:
    // Fills the log with `lines` received lines of 40 bytes, a command every 1000.
    void fill(qsizetype lines);
    // Holds the next job after its first slice until release().
    void holdAfterFirstSlice();
    void release() { m_proceed.release(); }
    // qWaitFor keeps the event loop turning while it polls, so the job's queued signals still
    // arrive; false after 10 s means the observer never reached its first slice.
    bool waitHeld() {
        return QTest::qWaitFor([&] { return m_held.try_acquire(); }, 10000);
    }
    // Every file in `folder`, hidden ones included.
    static QStringList filesIn(const QString& folder) {
        // QDir::Hidden is what makes the dot-prefixed temporary file of a running export visible.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Both start empty: the slice observer releases m_held to tell the test it has paused, then
    // blocks on m_proceed until release() is called.
    std::binary_semaphore m_held{0};
    std::binary_semaphore m_proceed{0};
    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppRoot> m_root;
    // These point into m_root and are only valid from init until cleanup resets it.
    ResponseLog* resp = nullptr;
    ResponseExport* exporter = nullptr;
    CommSettingsStore* comm = nullptr;
};

void TestResponseExport::init() {
    m_platform = std::make_unique<FakePlatform>();
    m_root = std::make_unique<AppRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
    m_root->noticeQueue().setHostAttached(true);
    resp = &m_root->responseLog();
    exporter = &m_root->responseExport();
    comm = &m_root->commSettingsStore();
}

void TestResponseExport::cleanup() {
    // The root was built on a reference to *m_platform, so it is destroyed first.
    m_root.reset();
    m_platform.reset();
}

void TestResponseExport::exportText_data() {
    // format holds an int that exportText casts to TimestampFormat; answers turns on the
    // per-command summary.
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("asHex");
    QTest::addColumn<bool>("showLineEndings");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("answers");

    // Entries: a command GET (CR), OK closed by CR, "a\r\nb\xB3" closed by
    // CR LF, and an empty line closed by time-out.
    QTest::newRow("plain") << 0 << false << false
                           << QByteArray("Command: GET\nResponse: OK\nResponse: a\n\nb\xC2\xB3\n"
                                         "Response: ")
                           << false;
    // Line endings show as <CR> and <LF> markers; the CR LF inside the third entry puts a marker
    // before each of its breaks too, while the entry ended by time-out gets none. In every text
    // row the lone byte B3 comes out as the two UTF-8 bytes C2 B3.
    QTest::newRow("line endings")
        << 0 << false << true
        << QByteArray("Command: GET<CR>\nResponse: OK<CR>\nResponse: a<CR>\n<LF>\nb\xC2\xB3"
                      "<CR><LF>\nResponse: ")
        << false;
    // In hex the entry's bytes are listed as they are, embedded CR LF included without a line
    // break; the ending that closed the line is appended only when line endings are shown, as the
    // next row does.
    QTest::newRow("hex") << 0 << true << false
                         << QByteArray("Command: 47 45 54\nResponse: 4F 4B\n"
                                       "Response: 61 0D 0A 62 B3\nResponse: ")
                         << false;
    QTest::newRow("hex line endings") << 0 << true << true
                                      << QByteArray("Command: 47 45 54 0D\nResponse: 4F 4B 0D\n"
                                                    "Response: 61 0D 0A 62 B3 0D 0A\nResponse: ")
                                      << false;
    // Timestamps are microseconds and this form prints whole milliseconds: t0 + 999999 µs gives
    // 1700000000999, cut rather than rounded up, followed by two spaces before the text.
    QTest::newRow("ms") << 3 << false << false
                        << QByteArray("Command: 1700000000000  GET\nResponse: 1700000000999  OK\n"
                                      "Response: 1700000001000  a\n\nb\xC2\xB3\n"
                                      "Response: 1700000001001  ")
                        << false;
    // Relative times, and each command with how it was answered.
    const QByteArray clock =
        formatTimestamp(TimestampFormat::hhmmssSSS, 1700000000000000).toLatin1();
    // The command keeps its clock time; each response is timed from the command, so OK at 999999
    // µs reads +1.000 s and the empty line at 1001500 µs reads +1.002 s.
    QTest::newRow("since command")
        << 4 << false << false
        << QByteArray("Command: " + clock +
                      "  GET\nResponse: +1.000 s  OK\n"
                      "Response: +1.000 s  a\n\nb\xC2\xB3\nResponse: +1.002 s  ")
        << false;
    // Each response is timed from the entry before it: a comes 1 µs after OK and shows +0.0 ms,
    // the empty line comes 1500 µs after a and shows +1.5 ms.
    QTest::newRow("since previous line")
        << 5 << false << false
        << QByteArray("Command: " + clock +
                      "  GET\nResponse: +1.000 s  OK\n"
                      "Response: +0.0 ms  a\n\nb\xC2\xB3\nResponse: +1.5 ms  ")
        << false;
    // The summary after GET counts the three entries that follow it on its link.
    QTest::newRow("answers") << 0 << false << false
                             << QByteArray(
                                    "Command: GET  [1.000 s \xC2\xB7 3 lines]\nResponse: OK\n"
                                    "Response: a\n\nb\xC2\xB3\nResponse: ")
                             << true;
}

void TestResponseExport::exportText() {
    QFETCH(int, format);
    QFETCH(bool, asHex);
    QFETCH(bool, showLineEndings);
    QFETCH(QByteArray, expected);
    QFETCH(bool, answers);
    ResponseEntries log;
    const qint64 t0 = 1700000000000000;
    // The third argument marks GET as a command; the timestamps are microseconds since the epoch.
    log.append("GET", t0, true, LineEnding::cr);
    log.append("OK", t0 + 999999, false, LineEnding::cr);
    log.append("a\r\nb\xB3", t0 + 1000000, false, LineEnding::crlf);
    log.append("", t0 + 1001500, false, LineEnding::none);
    QCOMPARE(ResponseExport::exportText(log, static_cast<TimestampFormat>(format), asHex,
                                        showLineEndings, answers),
             expected);
    // An empty log yields an empty array in every row, with answers left at its default.
    QCOMPARE(ResponseExport::exportText(ResponseEntries(), TimestampFormat::hhmmss, asHex,
                                        showLineEndings),
             QByteArray());
}

// A separator (where a replay began) is exported as the program's own line,
// as text in every mode, never as a received one.
void TestResponseExport::separatorsAreNoReceivedLines() {
    ResponseEntries log;
    log.append("OK", 1700000000000000, false, LineEnding::cr);
    // The separator is given no timestamp; the checks below show the next entry keeps the one it
    // was given.
    log.appendSeparator("Replay of a.jsonl");
    log.append("EPC", 1700000000000001, false, LineEnding::cr);
    QVERIFY(log.entry(1).isSeparator);
    QVERIFY(!log.entry(0).isSeparator && !log.entry(2).isSeparator);
    QCOMPARE(log.entry(2).timestamp, 1700000000000001);
    // Hex applies to received bytes only; the separator stays as text between "--" marks.
    for (const bool asHex : {false, true})
        QCOMPARE(ResponseExport::exportText(log, TimestampFormat::none, asHex, false),
                 asHex ? QByteArray("Response: 4F 4B\n-- Replay of a.jsonl --\nResponse: 45 50 43")
                       : QByteArray("Response: OK\n-- Replay of a.jsonl --\nResponse: EPC"));
}

void TestResponseExport::linksNamedOnlyWhenSeveral_data() {
    // One link per entry, in the order linksNamedOnlyWhenSeveral appends them.
    QTest::addColumn<QList<int>>("links"); // the link of each entry
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QByteArray>("expected");
    // The entries of exportText; with one link the text is the same whatever
    // the link's number or name.
    const QByteArray plain("Command: GET\nResponse: OK\nResponse: a\n\nb\xC2\xB3\nResponse: ");
    // A single link gives no tag even when a names function is supplied.
    QTest::newRow("one link") << QList<int>{0, 0, 0, 0} << 0 << true << false << plain;
    QTest::newRow("one link, not the first")
        << QList<int>{3, 3, 3, 3} << 0 << false << false << plain;
    // Tags number links from 1, so link 0 is "[link 1]".
    QTest::newRow("two links")
        << QList<int>{0, 1, 0, 1} << 0 << false << false
        << QByteArray("Command: [link 1] GET\nResponse: [link 2] OK\nResponse: [link 1] a\n\n"
                      "b\xC2\xB3\nResponse: [link 2] ");
    // With names, the function's result replaces the numbered tag and follows the timestamp.
    QTest::newRow("two links named, ms")
        << QList<int>{0, 1, 0, 1} << 3 << true << false
        << QByteArray("Command: 1700000000000  [PLC] GET\nResponse: 1700000000999  [RFID] OK\n"
                      "Response: 1700000001000  [PLC] a\n\nb\xC2\xB3\n"
                      "Response: 1700000001001  [RFID] ");
    // GET's answers are its own link's lines only.
    QTest::newRow("two links, answers")
        << QList<int>{0, 1, 0, 1} << 0 << false << true
        << QByteArray("Command: [link 1] GET  [1.000 s \xC2\xB7 1 line]\nResponse: [link 2] OK\n"
                      "Response: [link 1] a\n\nb\xC2\xB3\nResponse: [link 2] ");
}

void TestResponseExport::linksNamedOnlyWhenSeveral() {
    QFETCH(QList<int>, links);
    QFETCH(int, format);
    QFETCH(bool, named);
    QFETCH(bool, answers);
    QFETCH(QByteArray, expected);
    ResponseEntries log;
    const qint64 t0 = 1700000000000000;
    log.append("GET", t0, true, LineEnding::cr, quint8(links[0]));
    log.append("OK", t0 + 999999, false, LineEnding::cr, quint8(links[1]));
    log.append("a\r\nb\xB3", t0 + 1000000, false, LineEnding::crlf, quint8(links[2]));
    log.append("", t0 + 1001500, false, LineEnding::none, quint8(links[3]));
    // Left empty when unnamed, in which case exportText writes numbered tags.
    std::function<QString(quint8)> names;
    if (named)
        names = [](quint8 link) {
            return link == 0 ? QStringLiteral("PLC") : QStringLiteral("RFID");
        };
    QCOMPARE(ResponseExport::exportText(log, static_cast<TimestampFormat>(format), false, false,
                                        answers, names),
             expected);
}

// The file names the links with the names asked when the export started.
void TestResponseExport::exportFileNamesLinks() {
    // With CR as the receive ending, each "\r" closes one received line.
    comm->rxLineEnding(LineEnding::cr);
    for (int i = 0; i < 5000; ++i) {
        // Lines cycle over links 0, 1 and 2, so line i sits on link i % 3.
        resp->handleData(QByteArray::number(i) + "\r", quint8(i % 3));
        if (i % 100 == 0)
            resp->addLinkCommand(QStringLiteral("GET"), LineEnding::cr, quint8(i % 2));
    }
    const auto names = [](quint8 link) {
        return QStringLiteral("dev%1").arg(link);
    };
    // The names are set before the export starts, and the expected text below is built with the
    // same function.
    exporter->setLinkNames(names);
    const QString path = m_platform->documentsPath() + "/links.txt";
    bool done = false;
    // The coroutine runs at once and sets the flag only after the awaited export ends; false turns
    // off the notice.
    [](ResponseExport* e, QString p, bool* flag) -> QCoro::Task<> {
        co_await e->exportToTxt(p, {}, false);
        *flag = true;
    }(exporter, path, &done);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const ViewSettings& view = m_root->viewSettingsStore().viewSettings();
    // The written file must equal the static builder's output for the full collection under the
    // current view settings and answer flag, which keeps both paths in step.
    QCOMPARE(text, ResponseExport::exportText(resp->fullCollection(), view.tsFormat, view.rxAsHex,
                                              view.showLineEndings, resp->isFilterKeepingAnswers(),
                                              names));
    // 4999 % 3 = 1 and 4997 % 3 = 2, so these lines carry dev1 and dev2.
    QVERIFY(text.contains("[dev1] 4999") && text.contains("[dev2] 4997"));
}

void TestResponseExport::exportWithChooser() {
    ViewSettingsStore& view = m_root->viewSettingsStore();
    view.tsFormat(TimestampFormat::hhmmssSSS);
    view.showLineEndings(true);
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("OK\r");
    resp->addCommand(QStringLiteral("CMD"), LineEnding::crlf);
    resp->rxFilter(QStringLiteral("nothing matches this")); // the export is never filtered
    QDir().mkpath(m_platform->documentsPath() + "/out");
    // The chooser returns this folder; the file name inside it is made up by the exporter.
    m_platform->pickDirectoryAnswers.push_back(m_platform->documentsPath() + "/out");
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    bool failed = false;
    // No path means the folder is asked for through the platform's chooser.
    exporter->exportToTxt(std::nullopt, [&] { failed = true; });
    QTRY_COMPARE(notices.count(), 1);
    QVERIFY(!failed);
    // The chooser is asked exactly once, with this title and the app directory as the start.
    QCOMPARE(m_platform->chooserCalls,
             QStringList{"pickDirectory:Select save location:" + m_platform->appDir()});
    const QStringList files = QDir(m_platform->documentsPath() + "/out").entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The microsecond digits are optional, because exportFileName adds them only when the
    // timestamp has a sub-millisecond part.
    QVERIFY2(QRegularExpression(
                 QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?_rx-data\.txt$)"))
                 .match(files[0])
                 .hasMatch(),
             qPrintable(files[0]));
    const QString path = m_platform->documentsPath() + "/out/" + files[0];
    const Notice notice = notices.at(0).at(0).value<Notice>();
    QCOMPARE(notice.text, "Successfully exported data to " + path);
    QVERIFY(!notice.isError);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto entries = resp->fullCollection().respLines();
    // Entries come in arrival order with no newline after the last one; the command's CR LF ending
    // shows as two markers.
    const QByteArray expected =
        "Response: " + entries[0].getTimeStamp(TimestampFormat::hhmmssSSS).toLatin1() +
        "  OK<CR>\nCommand: " + entries[1].getTimeStamp(TimestampFormat::hhmmssSSS).toLatin1() +
        "  CMD<CR><LF>";
    QCOMPARE(file.readAll(), expected);
}

void TestResponseExport::exportCancelled() {
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    bool failed = false;
    // No answer is queued for the chooser, and the export ends with neither a notice nor a failure
    // call.
    exporter->exportToTxt(std::nullopt, [&] { failed = true; });
    QTRY_COMPARE(m_platform->chooserCalls.size(), 1);
    // Gives a late notice time to arrive before its absence is checked.
    QTest::qWait(50);
    QCOMPARE(notices.count(), 0);
    QVERIFY(!failed);
}

void TestResponseExport::exportEmptyLog() {
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    const QString path = m_platform->documentsPath() + "/empty.txt";
    // A given path skips the chooser; the empty log still counts as a success and writes a
    // zero-byte file.
    exporter->exportToTxt(path);
    QTRY_COMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).value<Notice>().text, "Successfully exported data to " + path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), 0);
    QVERIFY(m_platform->chooserCalls.isEmpty());
}

void TestResponseExport::exportFailure() {
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("OK\r");
    // A path below a plain file cannot be created, not even by root.
    const QString blocker = m_platform->documentsPath() + "/blocker";
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    int failures = 0;
    // The failure callback runs and an error notice is raised.
    exporter->exportToTxt(blocker + "/x.txt", [&] { ++failures; });
    QTRY_COMPARE(failures, 1);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).value<Notice>(), (Notice{"Could not export data to txt", true}));
    // Without notices only the callback reports it.
    exporter->exportToTxt(
        blocker + "/x.txt", [&] { ++failures; }, false);
    QTRY_COMPARE(failures, 2);
    QCOMPARE(notices.count(), 1);
}

void TestResponseExport::exportFileName() {
    // exportFileName takes microseconds, so the milliseconds are scaled by 1000.
    const qint64 ms = QDateTime(QDate(2024, 3, 9), QTime(14, 3, 7, 45)).toMSecsSinceEpoch();
    QCOMPARE(ResponseExport::exportFileName(ms * 1000),
             QStringLiteral("2024-03-09T14:03:07.045_rx-data.txt"));
    // Seven extra microseconds add three digits: .045007 instead of .045.
    QCOMPARE(ResponseExport::exportFileName(ms * 1000 + 7),
             QStringLiteral("2024-03-09T14:03:07.045007_rx-data.txt"));
}

void TestResponseExport::fill(qsizetype lines) {
    comm->rxLineEnding(LineEnding::cr);
    QByteArray chunk;
    for (qsizetype i = 0; i < lines; ++i) {
        // At i = 999, 1999 and so on, the lines gathered so far are sent and a command is added
        // before that line, so 120000 lines carry 120 commands.
        if (i % 1000 == 999) {
            resp->handleData(chunk);
            chunk.clear();
            resp->addCommand(QStringLiteral("READ %1").arg(i), LineEnding::crlf);
        }
        // leftJustified pads to 39 with 'A' and the CR makes 40 bytes: i = 5 gives "EPC 305"
        // followed by 32 A's.
        chunk += QByteArray("EPC 30" + QByteArray::number(i)).leftJustified(39, 'A') + '\r';
    }
    // Sends the lines left after the last command.
    resp->handleData(chunk);
}

void TestResponseExport::holdAfterFirstSlice() {
    // The lambda is mutable so first can change; only the first call pauses, and later slices pass
    // straight through until the observer is replaced.
    exporter->setSliceObserver([this, first = true](qsizetype) mutable {
        if (!first)
            return;
        first = false;
        m_held.release();
        // Blocks the thread that reported the slice until release() is called.
        m_proceed.acquire();
    });
}

void TestResponseExport::largeExportMatchesText() {
    // Many slices and several flushes of the worker: the file is byte for byte
    // what the text of the whole log is, in every form.
    fill(120000);
    ViewSettingsStore& view = m_root->viewSettingsStore();
    const QString path = m_platform->documentsPath() + "/big.txt";
    // Two passes with different settings write to the same path, so the second replaces the first.
    for (const bool hex : {false, true}) {
        view.rxAsHex(hex);
        view.showLineEndings(!hex);
        view.tsFormat(hex ? TimestampFormat::ms : TimestampFormat::hhmmssSSS);
        bool done = false;
        [](ResponseExport* e, QString p, bool* flag) -> QCoro::Task<> {
            co_await e->exportToTxt(p, {}, false);
            *flag = true;
        }(exporter, path, &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray expected = ResponseExport::exportText(
            resp->fullCollection(), view.viewSettings().tsFormat, hex, !hex);
        // 120000 lines of 40 bytes are 4.8 MB before any prefix, above the 4 MiB (4194304 bytes)
        // checked here.
        QVERIFY(expected.size() > 4 * 1024 * 1024);
        QVERIFY(file.readAll() == expected);
    }
    // Only the final file is left, so no temporary file survives either pass.
    QCOMPARE(filesIn(m_platform->documentsPath()), QStringList{"big.txt"});
}

void TestResponseExport::exportProgressAndCancel() {
    fill(100000);
    const QString folder = m_platform->documentsPath() + "/out";
    QVERIFY(QDir().mkpath(folder));
    // Installed before the export starts, so its very first slice pauses.
    holdAfterFirstSlice();
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    QSignalSpy jobs(exporter, &ResponseExport::jobChanged);
    QSignalSpy progress(exporter, &ResponseExport::progressChanged);
    bool failed = false;
    bool done = false;
    [](ResponseExport* e, QString p, bool* failedFlag, bool* doneFlag) -> QCoro::Task<> {
        co_await e->exportToTxt(p, [failedFlag] { *failedFlag = true; });
        *doneFlag = true;
    }(exporter, folder + "/x.txt", &failed, &done);
    QVERIFY(waitHeld());
    QCOMPARE(exporter->job(), ResponseExport::Job::exporting);
    QCOMPARE(jobs.count(), 1);
    // jobSize counts every entry of the log, commands included.
    QCOMPARE(exporter->jobSize(), resp->fullCollection().size());
    // After one slice and before the rest, progress lies strictly between 0 and 1.
    QVERIFY(exporter->progress() > 0 && exporter->progress() < 1);
    // The progress is announced while the worker works.
    QTRY_VERIFY(progress.count() > 0);
    // Written so far into the hidden temporary file only.
    const QStringList during = filesIn(folder);
    QCOMPARE(during.size(), 1);
    // The temporary name starts with a dot and the target name, so it sits hidden beside the
    // target.
    QVERIFY2(during[0].startsWith(".x.txt.tmp-"), qPrintable(during[0]));

    // One job at a time: a second export is refused and writes nothing.
    bool secondDone = false;
    [](ResponseExport* e, QString p, bool* flag) -> QCoro::Task<> {
        co_await e->exportToTxt(p);
        *flag = true;
    }(exporter, folder + "/second.txt", &secondDone);
    // The refused export has completed by this point, without any event processing.
    QVERIFY(secondDone);
    std::optional<QString> copied = QStringLiteral("untouched");
    [](ResponseExport* e, std::optional<QString>* out) -> QCoro::Task<> {
        *out = co_await e->buildText(1, [](qsizetype, QString& t) { t += u'x'; });
    }(exporter, &copied);
    // buildText is refused too and yields nullopt, replacing the preset value.
    QCOMPARE(copied, std::nullopt);

    // Cancel comes before release, so the paused worker resumes into a cancelled job.
    exporter->cancel();
    release();
    QTRY_VERIFY(done);
    QVERIFY(!exporter->isBusy());
    // jobChanged fired once when the job started and once when it ended.
    QCOMPARE(jobs.count(), 2);
    // Neither the file nor the temporary file is left, and nothing is reported.
    QCOMPARE(filesIn(folder), QStringList());
    QCOMPARE(notices.count(), 0);
    QVERIFY(!failed);

    // The next export runs normally.
    exporter->setSliceObserver({});
    exporter->exportToTxt(folder + "/x.txt");
    QTRY_COMPARE(notices.count(), 1);
    QCOMPARE(filesIn(folder), QStringList{"x.txt"});
}

void TestResponseExport::exportCoversLogAsStarted() {
    fill(50000);
    // Built before the export; the later comparison with the file holds only while the view
    // settings match these arguments.
    const QByteArray before =
        ResponseExport::exportText(resp->fullCollection(), TimestampFormat::hhmmss, false, false);
    const QString path = m_platform->documentsPath() + "/snapshot.txt";
    holdAfterFirstSlice();
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    exporter->exportToTxt(path);
    QVERIFY(waitHeld());
    // Lines arriving and a clear while the worker writes do not disturb it.
    resp->handleData("LATE\r");
    resp->clearResponseWindow();
    resp->handleData("AFTER CLEAR\r");
    release();
    QTRY_COMPARE(notices.count(), 1);
    QCOMPARE(notices.at(0).at(0).value<Notice>().text, "Successfully exported data to " + path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds the log as it was when the export started, without LATE or anything after the
    // clear.
    QVERIFY(file.readAll() == before);
}

void TestResponseExport::closeCancelsExport() {
    // The root is started and its program settings loaded before a close is requested.
    m_root->start();
    QVERIFY(QTest::qWaitFor([&] { return m_root->programSettingsStore().isLoaded(); }, 10000));
    fill(100000);
    const QString folder = m_platform->documentsPath() + "/closing";
    QVERIFY(QDir().mkpath(folder));
    holdAfterFirstSlice();
    exporter->exportToTxt(folder + "/x.txt");
    QVERIFY(waitHeld());
    // Requests the close while the export is paused.
    Q_EMIT m_platform->windowCloseRequested();
    // The close waits for the cancelled export, then lets the window go.
    QCOMPARE(m_platform->destroyCount, 0);
    release();
    QTRY_COMPARE(m_platform->destroyCount, 1);
    QVERIFY(!exporter->isBusy());
    // The cancelled export leaves neither the target nor a temporary file.
    QCOMPARE(filesIn(folder), QStringList());
}

void TestResponseExport::exportSaysOlderLinesWereDropped() {
    comm->rxLineEnding(LineEnding::cr);
    m_root->viewSettingsStore().tsFormat(TimestampFormat::none);
    // An 8 MiB budget against about 30 MB of input forces the log to drop its oldest lines.
    m_root->viewSettingsStore().memoryBudgetMiB(8);
    // Some 30 MB of numbered lines into a budget of 8 MiB.
    qsizetype sent = 0;
    // Each line is 40 digits plus CR, 41 bytes; a chunk stops once it reaches 64 KiB, which takes
    // 1599 lines (65559 bytes), so 480 chunks send 767520 lines numbered from 0.
    for (int chunk = 0; chunk < 480; ++chunk) {
        QByteArray data;
        while (data.size() < 64 * 1024)
            data += QByteArray::number(sent++).rightJustified(40, '0') + '\r';
        resp->handleData(data);
    }
    // first() is the index of the oldest line still held, which equals the number dropped since
    // lines are counted from 0.
    const qsizetype dropped = resp->fullCollection().first();
    QVERIFY(dropped > 0);
    const QString path = m_platform->documentsPath() + "/dropped.txt";
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    exporter->exportToTxt(path);
    QTRY_VERIFY(!exporter->isBusy());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // First what is missing, then every line held, the newest last.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(lines.first(),
             QStringLiteral("(%1 older lines dropped to stay within the memory budget)")
                 .arg(us.toString(qlonglong(dropped)))
                 .toUtf8());
    QVERIFY(lines.at(1).endsWith(": " + QByteArray::number(dropped).rightJustified(40, '0')));
    // size() still counts every line ever received, dropped ones included.
    QCOMPARE(resp->fullCollection().size(), sent);
    // The file has no trailing newline, so split gives exactly the header plus one item per held
    // line.
    QCOMPARE(lines.size(), 1 + sent - dropped);
    QVERIFY(lines.last().endsWith(": " + QByteArray::number(sent - 1).rightJustified(40, '0')));
    // The same in the text built on the UI thread.
    const QByteArray text =
        ResponseExport::exportText(resp->fullCollection(), TimestampFormat::none, false, false);
    // The static builder writes the same header followed by the same first held line.
    QVERIFY(text.startsWith(lines.first() + '\n' + lines.at(1) + '\n'));
}

void TestResponseExport::buildText() {
    // Pieces are appended in order on the worker; the result arrives on the UI thread.
    std::optional<QString> text;
    Qt::HANDLE worker = nullptr;
    [](ResponseExport* e, std::optional<QString>* out, Qt::HANDLE* thread) -> QCoro::Task<> {
        *out = co_await e->buildText(100000, [thread](qsizetype i, QString& t) {
            *thread = QThread::currentThreadId();
            // Runs once for each index from 0 to 99999 and appends one digit, so the result has
            // 100000 characters repeating 0 to 9.
            t += QString::number(i % 10);
        });
    }(exporter, &text, &worker);
    // isBusy is already true straight after the call, before any event is processed.
    QVERIFY(exporter->isBusy());
    QCOMPARE(exporter->job(), ResponseExport::Job::copying);
    QTRY_VERIFY(text.has_value());
    // The pieces were appended on a thread other than the test's.
    QVERIFY(worker != QThread::currentThreadId());
    QCOMPARE(text->size(), 100000);
    QCOMPARE(text->left(12), QStringLiteral("012345678901"));
    // A cancelled build gives nothing.
    holdAfterFirstSlice();
    std::optional<QString> cancelled = QStringLiteral("untouched");
    bool done = false;
    [](ResponseExport* e, std::optional<QString>* out, bool* flag) -> QCoro::Task<> {
        *out = co_await e->buildText(100000, [](qsizetype, QString& t) { t += u'x'; });
        *flag = true;
    }(exporter, &cancelled, &done);
    QVERIFY(waitHeld());
    // Cancels the second build while it is paused after its first slice.
    exporter->cancel();
    release();
    QTRY_VERIFY(done);
    // A cancelled build resolves to nullopt, replacing the preset value.
    QCOMPARE(cancelled, std::nullopt);
}

// Runs the tests under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestResponseExport)
#include "test_response_export.moc"
