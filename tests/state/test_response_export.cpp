#include "app/app_root.h"
#include "core/notice_queue.h"
#include "state/comm_settings_store.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class TestResponseExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void exportText_data();
    void exportText();
    void exportWithChooser();
    void exportCancelled();
    void exportEmptyLog();
    void exportFailure();
    void exportFileName();

private:
    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppRoot> m_registry;
    ResponseLog* resp = nullptr;
    ResponseExport* exporter = nullptr;
    CommSettingsStore* comm = nullptr;
};

void TestResponseExport::init() {
    m_platform = std::make_unique<FakePlatform>();
    m_registry = std::make_unique<AppRoot>(*m_platform);
    m_registry->noticeQueue().setHostAttached(true);
    resp = &m_registry->responseLog();
    exporter = &m_registry->responseExport();
    comm = &m_registry->commSettingsStore();
}

void TestResponseExport::cleanup() {
    m_registry.reset();
    m_platform.reset();
}

void TestResponseExport::exportText_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("asHex");
    QTest::addColumn<bool>("showLineEndings");
    QTest::addColumn<QByteArray>("expected");

    // Entries: a command GET (CR), OK closed by CR, "a\r\nb\xB3" closed by
    // CR LF, and an empty line closed by time-out.
    QTest::newRow("plain") << 0 << false << false
                           << QByteArray("Command: GET\nResponse: OK\nResponse: a\n\nb\xC2\xB3\n"
                                         "Response: ");
    QTest::newRow("line endings")
        << 0 << false << true
        << QByteArray("Command: GET<CR>\nResponse: OK<CR>\nResponse: a<CR>\n<LF>\nb\xC2\xB3"
                      "<CR><LF>\nResponse: ");
    QTest::newRow("hex") << 0 << true << false
                         << QByteArray("Command: 47 45 54\nResponse: 4F 4B\n"
                                       "Response: 61 0D 0A 62 B3\nResponse: ");
    QTest::newRow("hex line endings") << 0 << true << true
                                      << QByteArray("Command: 47 45 54 0D\nResponse: 4F 4B 0D\n"
                                                    "Response: 61 0D 0A 62 B3 0D 0A\nResponse: ");
    QTest::newRow("ms") << 3 << false << false
                        << QByteArray("Command: 1700000000000  GET\nResponse: 1700000000999  OK\n"
                                      "Response: 1700000001000  a\n\nb\xC2\xB3\n"
                                      "Response: 1700000001001  ");
}

void TestResponseExport::exportText() {
    QFETCH(int, format);
    QFETCH(bool, asHex);
    QFETCH(bool, showLineEndings);
    QFETCH(QByteArray, expected);
    ResponseEntries log;
    const qint64 t0 = 1700000000000000;
    log.append("GET", t0, true, LineEnding::cr);
    log.append("OK", t0 + 999999, false, LineEnding::cr);
    log.append("a\r\nb\xB3", t0 + 1000000, false, LineEnding::crlf);
    log.append("", t0 + 1001500, false, LineEnding::none);
    QCOMPARE(ResponseExport::exportText(log, static_cast<TimestampFormat>(format), asHex,
                                        showLineEndings),
             expected);
    QCOMPARE(ResponseExport::exportText(ResponseEntries(), TimestampFormat::hhmmss, asHex,
                                        showLineEndings),
             QByteArray());
}

void TestResponseExport::exportWithChooser() {
    ViewSettingsStore& view = m_registry->viewSettingsStore();
    view.tsFormat(TimestampFormat::hhmmssSSS);
    view.showLineEndings(true);
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("OK\r");
    resp->addCommand(QStringLiteral("CMD"), LineEnding::crlf);
    resp->rxFilter(QStringLiteral("nothing matches this")); // the export is never filtered
    QDir().mkpath(m_platform->documentsPath() + "/out");
    m_platform->pickDirectoryAnswers.push_back(m_platform->documentsPath() + "/out");
    QSignalSpy notices(&m_registry->noticeQueue(), &NoticeQueue::noticeRaised);
    bool failed = false;
    exporter->exportToTxt(std::nullopt, [&] { failed = true; });
    QTRY_COMPARE(notices.count(), 1);
    QVERIFY(!failed);
    QCOMPARE(m_platform->chooserCalls,
             QStringList{"pickDirectory:Select save location:" + m_platform->appDir()});
    const QStringList files = QDir(m_platform->documentsPath() + "/out").entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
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
    const QByteArray expected =
        "Response: " + entries[0].getTimeStamp(TimestampFormat::hhmmssSSS).toLatin1() +
        "  OK<CR>\nCommand: " + entries[1].getTimeStamp(TimestampFormat::hhmmssSSS).toLatin1() +
        "  CMD<CR><LF>";
    QCOMPARE(file.readAll(), expected);
}

void TestResponseExport::exportCancelled() {
    QSignalSpy notices(&m_registry->noticeQueue(), &NoticeQueue::noticeRaised);
    bool failed = false;
    exporter->exportToTxt(std::nullopt, [&] { failed = true; });
    QTRY_COMPARE(m_platform->chooserCalls.size(), 1);
    QTest::qWait(50);
    QCOMPARE(notices.count(), 0);
    QVERIFY(!failed);
}

void TestResponseExport::exportEmptyLog() {
    QSignalSpy notices(&m_registry->noticeQueue(), &NoticeQueue::noticeRaised);
    const QString path = m_platform->documentsPath() + "/empty.txt";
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
    QSignalSpy notices(&m_registry->noticeQueue(), &NoticeQueue::noticeRaised);
    int failures = 0;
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
    const qint64 ms = QDateTime(QDate(2024, 3, 9), QTime(14, 3, 7, 45)).toMSecsSinceEpoch();
    QCOMPARE(ResponseExport::exportFileName(ms * 1000),
             QStringLiteral("2024-03-09T14:03:07.045_rx-data.txt"));
    QCOMPARE(ResponseExport::exportFileName(ms * 1000 + 7),
             QStringLiteral("2024-03-09T14:03:07.045007_rx-data.txt"));
}

QTEST_GUILESS_MAIN(TestResponseExport)
#include "test_response_export.moc"
