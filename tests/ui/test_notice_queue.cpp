// The notice queue under bursts: repeats collapse into one counted notice and
// the queue stays short, dropping info before errors and never the newest error.

#include "core/notice_queue.h"
#include "ui/notice_host.h"

#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

namespace {
// "E:text" raises an error, "I:text" an info notice; "E:text*12" raises it 12 times.
void raiseAll(NoticeQueue& queue, const QStringList& script) {
    // Each step is a two-character "E:" or "I:" prefix, text and an optional "*N" count cut off
    // the text, e.g. "E:Could not send*100" raises "Could not send" 100 times; any step not
    // starting with "E:" raises info.
    for (const QString& step : script) {
        QString text = step.mid(2);
        int times = 1;
        if (const qsizetype star = text.indexOf('*'); star >= 0) {
            times = text.mid(star + 1).toInt();
            text.truncate(star);
        }
        for (int i = 0; i < times; ++i) {
            if (step.startsWith(QLatin1String("E:")))
                queue.showError(text);
            else
                queue.showInfo(text);
        }
    }
}

// Renders waiting notices in the same "E:"/"I:" form the data rows use, with shownText carrying
// any "(×N)" count.
QStringList shown(const std::deque<Notice>& notices) {
    QStringList texts;
    for (const Notice& n : notices)
        texts << (n.isError ? "E:" : "I:") + n.shownText();
    return texts;
}
} // namespace

class TestNoticeQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bursts_data();
    void bursts();
    void everyRaiseIsReported();
    void barShowsTheCount();
};

// Each row gives a script, the text expected on screen and the waiting notices expected in order.
void TestNoticeQueue::bursts_data() {
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("pending");

    QTest::newRow("repeats of the notice on screen count up")
        << QStringList{"E:Not connected*12"} << QString::fromUtf8("Not connected (×12)")
        << QStringList{};
    // A goes on screen; B waits, the second B makes it 2, C waits behind it, and the third B
    // raises the waiting B to 3 instead of queuing after C.
    QTest::newRow("repeats of a waiting notice count up in its place")
        << QStringList{"E:A", "I:B", "I:B", "E:C", "I:B"} << "A"
        << QStringList{QString::fromUtf8("I:B (×3)"), "E:C"};
    QTest::newRow("same text as info and as error stay apart")
        << QStringList{"E:A", "I:B", "E:B"} << "A" << QStringList{"I:B", "E:B"};
    QTest::newRow("a 100-line send to a dead device")
        << QStringList{"E:Could not send*100", "I:Disconnected"}
        << QString::fromUtf8("Could not send (×100)") << QStringList{"I:Disconnected"};
    // With E0 on screen, I1, E2, I3, E4 and E5 fill the five places; I6 makes six, so the oldest
    // info, I1, is dropped.
    QTest::newRow("past five waiting, the oldest info goes first")
        << QStringList{"E:E0", "I:I1", "E:E2", "I:I3", "E:E4", "E:E5", "I:I6"} << "E0"
        << QStringList{"E:E2", "I:I3", "E:E4", "E:E5", "I:I6"};
    // Seven errors wait behind E0; with no info to drop, the oldest two, E1 and E2, go.
    QTest::newRow("only errors waiting: the oldest goes, the newest stays")
        << QStringList{"E:E0", "E:E1", "E:E2", "E:E3", "E:E4", "E:E5", "E:E6", "E:E7"} << "E0"
        << QStringList{"E:E3", "E:E4", "E:E5", "E:E6", "E:E7"};
    // Five errors already wait, so the incoming info is the one dropped.
    QTest::newRow("info behind five errors is the one dropped")
        << QStringList{"E:E0", "E:E1", "E:E2", "E:E3", "E:E4", "E:E5", "I:late"} << "E0"
        << QStringList{"E:E1", "E:E2", "E:E3", "E:E4", "E:E5"};
    // After E4, six wait and the oldest info A is dropped; the second A then queues at the end as
    // new, making six again, and B, now the oldest info, is dropped.
    QTest::newRow("a dropped notice raised again queues anew")
        << QStringList{"E:E0", "I:A", "I:B", "E:E1", "E:E2", "E:E3", "E:E4", "I:A"} << "E0"
        << QStringList{"E:E1", "E:E2", "E:E3", "E:E4", "I:A"};
}

void TestNoticeQueue::bursts() {
    QFETCH(QStringList, script);
    QFETCH(QString, current);
    QFETCH(QStringList, pending);
    NoticeQueue queue;
    queue.setHostAttached(true);
    raiseAll(queue, script);
    QVERIFY(queue.current());
    QCOMPARE(queue.current()->shownText(), current);
    QCOMPARE(shown(queue.pending()), pending);
    // The limit is checked for every row, not only those that drop notices.
    QVERIFY(queue.pending().size() <= NoticeQueue::maxPending);
}

void TestNoticeQueue::everyRaiseIsReported() {
    // Collapsing is about the screen: whoever listens still hears each one.
    NoticeQueue queue;
    queue.setHostAttached(true);
    QSignalSpy raised(&queue, &NoticeQueue::noticeRaised);
    raiseAll(queue, {"E:Not connected*12", "I:x*9"});
    // 12 plus 9 raises give 21 signals, though the queue holds only two notices.
    QCOMPARE(raised.count(), 21);
    QCOMPARE(raised.first().first().value<Notice>(), (Notice{"Not connected", true}));
}

// The host shows the current notice; four more repeats make it count 1 plus 4, that is 5.
void TestNoticeQueue::barShowsTheCount() {
    NoticeQueue queue;
    QWidget window;
    window.resize(600, 400);
    auto* host = new NoticeHost(queue, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    queue.showError(QStringLiteral("Not connected"));
    QCOMPARE(host->text(), QStringLiteral("Not connected"));
    raiseAll(queue, {"E:Not connected*4"});
    QCOMPARE(host->text(), QString::fromUtf8("Not connected (×5)"));
    QVERIFY(host->isVisible());
}

QTEST_MAIN(TestNoticeQueue)
#include "test_notice_queue.moc"
