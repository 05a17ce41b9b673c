/*
 * Runs command files in a shown CommandEditor against the fixture's TCP peer and checks the
 * RunReportView that appears when a run ends. Each test gets a fresh fixture and editor from init,
 * and cleanup tears them down. Every notice raised during a test is collected, so tests can check
 * its text and count. The report is null until a run fails or is stopped, and clicking one of its
 * rows closes it again. Saving is queued on the root's file worker, which lets a test hold that
 * worker busy.
 */
#include "test_command_editor_fixture.h"

#include "core/file_worker.h"
#include "pages/command/run_report_view.h"
#include "state/command_file_store.h"
#include "state/run_engine.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>
#include <QToolButton>
#include <future>

// A run in the window: the real editor and its report over a TCP peer on
// 127.0.0.1 that answers by hand.
class TestRunReportView : public QObject {
    Q_OBJECT

    EditorFixture f;
    std::unique_ptr<CommandEditor> editor;
    // Texts of every notice raised since init, in order; tests compare the last one or count how
    // many arrived.
    QStringList notices;

    CommandEditorField* field() const { return editor->field(); }
    // Null while no report is shown; qobject_cast also yields null if the editor's report widget
    // is of another type.
    RunReportView* report() const { return qobject_cast<RunReportView*>(editor->reportView()); }
    QString cell(int row, int column) const {
        return report()->table()->model()->index(row, column).data().toString();
    }
    // Runs the shown file until its report shows.
    void runToReport() {
        // Precondition: no report is left over from an earlier run.
        QVERIFY(!report());
        editor->runButton()->click();
        // The timeout covers the whole run, including the 300 ms expect wait in the failing test.
        QTRY_VERIFY_WITH_TIMEOUT(report(), 15000);
        QTRY_VERIFY(report()->isVisible());
    }

private Q_SLOTS:
    void init() {
        f.create();
        // LF as the receive ending, so the peer's "\n"-terminated answers close as lines.
        f.root->commSettingsStore().rxLineEnding(LineEnding::lf);
        notices.clear();
        // Connected before the editor exists, so notices raised while it is built are caught too.
        connect(&f.root->noticeQueue(), &NoticeQueue::noticeRaised, this,
                [this](const Notice& n) { notices << n.text; });
        editor = std::make_unique<CommandEditor>(f.root->holdersFor<CommandEditor>());
        editor->setRunEngine(f.root->runEngine());
        editor->resize(900, 600);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    }
    void cleanup() {
        // The editor is reset first because it was built from holders owned by the fixture's root.
        editor.reset();
        f.destroy();
    }

    // A failure shows what the device said last; a row leads to its line.
    void failureShowsTheLastLineAndRowsLeadToTheirLines() {
        // Rows traced: A (1), B and expect for pass #1 (3, 4), the same for pass #2, C (6), and
        // the failing expect (8), which makes 7. The @repeat, @end and @timeout lines get no row.
        f.open("check", {"A", "// @repeat 2", "B", "// @expect ^ok$", "// @end", "C",
                         "// @timeout 300", "// @expect ^never$"});
        QTimer answer;
        connect(&answer, &QTimer::timeout, [this] {
            // Polled every 5 ms; each complete line sent gets one answer, "busy 42" for C and "ok"
            // otherwise, and the buffer is cleared so the next line is judged alone.
            if (f.peer && f.received.endsWith('\n')) {
                f.peer->write(f.received.endsWith("C\n") ? "busy 42\n" : "ok\n");
                f.received.clear();
            }
        });
        answer.start(5);
        runToReport();
        QCOMPARE(notices.last(), QStringLiteral("Run failed at line 8: no line matched ^never$ "
                                                "within 300 ms"));
        QVERIFY(report()
                    ->findChild<QLabel*>("runReportSummary")
                    ->text()
                    .endsWith("\nLast line received: busy 42"));
        const int rows = report()->table()->model()->rowCount();
        QCOMPARE(rows, 7);
        // Each pass through the repeat block is a row of its own.
        QCOMPARE(cell(1, 0), QStringLiteral("3 #1"));
        QCOMPARE(cell(4, 0), QStringLiteral("4 #2"));
        QCOMPARE(cell(rows - 1, 0), QStringLiteral("8"));
        QCOMPARE(cell(rows - 1, 5), QStringLiteral("busy 42"));

        // The cursor starts at the first block.
        QCOMPARE(field()->textCursor().blockNumber(), 0);
        QTableView* table = report()->table();
        const QRect row = table->visualRect(table->model()->index(4, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_VERIFY(!report());
        QCOMPARE(field()->textCursor().blockNumber(), 3);
        QCOMPARE(field()->textCursor().positionInBlock(), 0);
    }

    // Stop ends with the report of the steps so far; saving it says where.
    void stopShowsTheReportAndSavingSaysWhere() {
        f.open("slow", {"A", "// @wait 60000", "B"});
        editor->runButton()->click();
        QTRY_COMPARE(f.root->runEngine().currentLine(), 2);
        editor->runButton()->click();
        QTRY_VERIFY(report());
        QCOMPARE(notices.last(), QStringLiteral("Run stopped at line 2"));
        // Only line A finished before the stop.
        QCOMPARE(report()->table()->model()->rowCount(), 1);
        QCOMPARE(report()->findChild<QLabel*>("runReportSummary")->text(),
                 QStringLiteral("Run stopped at line 2"));

        const QString path = f.platform->documentsPath() + "/reports/slow.xml";
        QVERIFY(QDir().mkpath(f.platform->documentsPath() + "/reports"));
        // Queued answer for the fake platform's save dialog.
        f.platform->pickSaveFileAnswers.push_back(path);
        QTest::mouseClick(report()->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(notices.last(), "Run report saved to " + QDir::toNativeSeparators(path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("<error message=\"Run stopped at line 2\""));
    }

    // The report is written on the file worker: the click returns before
    // the file is there (the worker held busy here), and a failure says why
    // and leaves nothing behind.
    void savingRunsOnTheFileWorker_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ok");
        QTest::newRow("a new file") << QStringLiteral("reports/slow.xml") << true;
        QTest::newRow("over an older report") << QStringLiteral("reports/old.xml") << true;
        // A folder and a path in a missing folder are the two targets that must fail.
        QTest::newRow("a folder") << QStringLiteral("reports") << false;
        QTest::newRow("in a missing folder") << QStringLiteral("missing/slow.xml") << false;
    }
    void savingRunsOnTheFileWorker() {
        QFETCH(QString, target);
        QFETCH(bool, ok);
        f.open("slow", {"A", "// @wait 60000", "B"});
        editor->runButton()->click();
        QTRY_COMPARE(f.root->runEngine().currentLine(), 2);
        editor->runButton()->click();
        QTRY_VERIFY(report());
        const QString documents = f.platform->documentsPath();
        QVERIFY(QDir().mkpath(documents + "/reports"));
        QFile old(documents + "/reports/old.xml");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old report");
        old.close();
        const QString path = documents + '/' + target;
        f.platform->pickSaveFileAnswers.push_back(path);

        FileWorker& files = f.root->fileWorker();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Occupies the worker until release is set; the save queued after this job cannot run
        // before then. The lambda holds its own copy of the shared future.
        files.run([released] { released.wait(); });
        const qsizetype noticesBefore = notices.size();
        QTest::mouseClick(report()->saveButton(), Qt::LeftButton);
        // Give the save 50 ms to report; no new notice means it has not run yet.
        QTest::qWait(50);
        QCOMPARE(notices.size(), noticesBefore);
        // Nothing written yet: an older report is as it was.
        const auto contents = [](const QString& file) {
            QFile in(file);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(none)");
        };
        QCOMPARE(contents(documents + "/reports/old.xml"), QByteArray("old report"));
        QVERIFY(!QFileInfo::exists(documents + "/reports/slow.xml"));
        // Unblocks the worker, which then runs the queued save.
        release.set_value();

        // Exactly one notice from the save, whether it succeeded or failed.
        QTRY_COMPARE(notices.size(), noticesBefore + 1);
        const QStringList entries = QDir(documents + "/reports").entryList(QDir::Files);
        if (ok) {
            QCOMPARE(notices.last(), "Run report saved to " + QDir::toNativeSeparators(path));
            QVERIFY(contents(path).contains("<error message=\"Run stopped at line 2\""));
        } else {
            // The prefix alone is 32 characters, so a longer text means a reason follows it.
            QVERIFY2(notices.last().startsWith("Could not save the run report: ") &&
                         notices.last().size() > 32,
                     qPrintable(notices.last()));
            // A failed save does not create the missing folder.
            QVERIFY(!QFileInfo::exists(documents + "/missing"));
            QCOMPARE(contents(documents + "/reports/old.xml"), QByteArray("old report"));
        }
        // No temporary file is left beside the report.
        QCOMPARE(entries, ok && target.endsWith("slow.xml") ? QStringList({"old.xml", "slow.xml"})
                                                            : QStringList({"old.xml"}));
        // The report can be saved again, and the window goes on.
        QVERIFY(report()->isVisible());
    }

    // Line numbers are a view setting: a margin beside the text, off by default.
    void lineNumbersFollowTheViewSetting() {
        f.open("numbered", {"A", "B", "C"});
        // With numbers off, the editor has no margin widget.
        QVERIFY(!field()->lineNumberArea());
        const int textLeft = field()->viewport()->geometry().left();
        f.view().showLineNumbers(true);
        QWidget* area = field()->lineNumberArea();
        QVERIFY(area && area->isVisible());
        QVERIFY(area->width() > 0);
        // The text viewport moves right by exactly the margin's width.
        QCOMPARE(field()->viewport()->geometry().left(), textLeft + area->width());
        // The numbers are drawn: the margin is not blank.
        const QImage image = area->grab().toImage();
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x)
                inked = image.pixel(x, y) != image.pixel(0, 0);
        QVERIFY(inked);
        f.view().showLineNumbers(false);
        QVERIFY(!field()->lineNumberArea());
        // Turning the setting off removes the margin and puts the text back at its first position.
        QCOMPARE(field()->viewport()->geometry().left(), textLeft);
    }
};

QTEST_MAIN(TestRunReportView)
#include "test_run_report_view.moc"
