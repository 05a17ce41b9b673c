#include "model/response_entries.h"
#include "model/response_line.h"
#include "state/response_filter_run.h"

#include <QTest>
#include <atomic>
#include <mutex>
#include <string>

// The filter's worker side on its own: a log, a run and two workers, with the
// updates collected as the UI thread would apply them.
namespace {
struct Collected {
    std::mutex mutex;
    std::vector<FilterUpdate> updates;
    std::atomic<int> count{0};
    FilterRun::Publish publisher() {
        return [this](FilterUpdate&& update) {
            const std::lock_guard lock(mutex);
            updates.push_back(std::move(update));
            ++count;
        };
    }
    // The views after applying every update so far, and how far they reach.
    struct Views {
        std::vector<quint32> rx, all;
        qsizetype end = 0;
        bool scanDone = false;
        bool inOrder = true;
    };
    Views apply() {
        const std::lock_guard lock(mutex);
        Views v;
        for (const FilterUpdate& u : updates) {
            if (u.kind == FilterUpdate::Kind::reset) {
                v.rx.assign(u.rx.begin(), u.rx.end());
                v.all.assign(u.all.begin(), u.all.end());
                v.scanDone = u.scanDone;
            } else {
                v.inOrder = v.inOrder && v.scanDone && u.from == v.end;
                v.rx.insert(v.rx.end(), u.rx.begin(), u.rx.end());
                v.all.insert(v.all.end(), u.all.begin(), u.all.end());
            }
            v.end = u.end;
        }
        return v;
    }
};

QByteArray lineText(int i) {
    return ((i % 100 == 0 ? "MATCH " : "EPC 30") + QByteArray::number(i)).leftJustified(30, 'A');
}

// The plain single-threaded filter over entries [log.first(), end).
std::vector<quint32> plainAll(const ResponseEntries& log, const EcmaRegExp& expression,
                              qsizetype end) {
    std::vector<quint32> out;
    for (qsizetype i = log.first(); i < end; ++i) {
        const QByteArrayView bytes = log.entry(i).bytes;
        std::string hex(size_t(bytes.size()) * 3, '\0');
        const qsizetype length = ResponseLine::hexInto(hex.data(), bytes, false);
        if (expression.searchOutcomeLatin1(bytes) != EcmaRegExp::Outcome::NoMatch ||
            expression.searchOutcomeLatin1(QByteArrayView(hex.data(), length)) !=
                EcmaRegExp::Outcome::NoMatch)
            out.push_back(quint32(i));
    }
    return out;
}
} // namespace

class TestResponseFilterRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scanAndTailMatchPlainFilter();
    void cancelStopsAtOnce();
    void clearedLogStaysReadable();
    void logDroppingUnderTheRun();
    void commandsGoAboveTheirLinksAnswers_data();
    void commandsGoAboveTheirLinksAnswers();
    void sortedMergeInsertsMissingCommands();
};

using Picks = std::vector<qint64>;
Q_DECLARE_METATYPE(Picks)

void TestResponseFilterRun::scanAndTailMatchPlainFilter() {
    ResponseEntries log;
    for (int i = 0; i < 200000; ++i)
        log.append(lineText(i), i, i % 500 == 0, LineEnding::cr);
    const EcmaRegExp expression(QStringLiteral("MATCH 1|^4550"));
    Collected collected;
    auto run = std::make_shared<FilterRun>(
        expression, std::make_shared<const ResponseEntries::Reader>(log.reader()),
        collected.publisher());
    FilterWorkers workers(2);
    workers.serve(run);
    // Lines arrive while the scan runs, each batch announced as the log
    // would (a fresh reader on this thread).
    for (int i = 200000; i < 260000; ++i) {
        log.append(lineText(i), i, false, LineEnding::cr);
        if (i % 1000 == 999) {
            run->extend(std::make_shared<const ResponseEntries::Reader>(log.reader()));
            workers.wake();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(collected.apply().scanDone && collected.apply().end == log.size(),
                             60000);
    const Collected::Views views = collected.apply();
    QVERIFY(views.scanDone);
    QVERIFY(views.inOrder);
    QCOMPARE(views.all, plainAll(log, expression, log.size()));
    std::vector<quint32> rx;
    for (quint32 i : views.all)
        if (!log.isCommand(i))
            rx.push_back(i);
    QCOMPARE(views.rx, rx);
}

void TestResponseFilterRun::cancelStopsAtOnce() {
    ResponseEntries log;
    // Every search of these gives up at the effort bound: minutes of work.
    for (int i = 0; i < 40000; ++i)
        log.append(QByteArray(35, 'x'), i, false, LineEnding::cr);
    Collected collected;
    auto run = std::make_shared<FilterRun>(
        EcmaRegExp(QStringLiteral("(x+)+\\d")),
        std::make_shared<const ResponseEntries::Reader>(log.reader()), collected.publisher());
    FilterWorkers workers(2);
    workers.serve(run);
    QTRY_VERIFY_WITH_TIMEOUT(collected.count.load() > 0, 60000);
    QVERIFY(collected.apply().rx.size() > 0); // shown, though too costly to check
    {
        const std::lock_guard lock(collected.mutex);
        QVERIFY(collected.updates.back().costly > 0);
    }
    run->cancel();
    const int published = collected.count.load();
    QVERIFY(!run->work());
    // A search under way ends unseen; nothing is published after cancel().
    QTest::qWait(200);
    QCOMPARE(collected.count.load(), published);
    QVERIFY(!collected.apply().scanDone);
}

void TestResponseFilterRun::clearedLogStaysReadable() {
    ResponseEntries log;
    for (int i = 0; i < 300000; ++i)
        log.append(lineText(i), i, false, LineEnding::cr);
    const EcmaRegExp expression(QStringLiteral("4D41544348"));
    const std::vector<quint32> expected = plainAll(log, expression, log.size());
    Collected collected;
    auto run = std::make_shared<FilterRun>(
        expression, std::make_shared<const ResponseEntries::Reader>(log.reader()),
        collected.publisher());
    FilterWorkers workers(2);
    workers.serve(run);
    // The log lets go of its storage and fills anew while the run reads the
    // old entries: the run's reader keeps them alive and intact.
    log.clear();
    for (int i = 0; i < 100000; ++i)
        log.append("new " + QByteArray::number(i), i, false, LineEnding::cr);
    QTRY_VERIFY_WITH_TIMEOUT(collected.apply().scanDone, 60000);
    QCOMPARE(collected.apply().all, expected);
}

void TestResponseFilterRun::logDroppingUnderTheRun() {
    // The workers scan and filter the tail while a flood past a small budget
    // drops the oldest blocks under them (and uses the blocks again): what
    // they find for the entries still held is exactly the plain filter's.
    ResponseEntries log;
    log.setMemoryBudget(8 * (qint64(1) << 20));
    for (int i = 0; i < 100000; ++i)
        log.append(lineText(i), i, false, LineEnding::cr);
    const EcmaRegExp expression(QStringLiteral("MATCH|^EPC 3099"));
    Collected collected;
    auto run = std::make_shared<FilterRun>(
        expression, std::make_shared<const ResponseEntries::Reader>(log.reader()),
        collected.publisher());
    FilterWorkers workers(2);
    workers.serve(run);
    for (int i = 100000; i < 1000000; ++i) {
        log.append(lineText(i), i, false, LineEnding::cr);
        if (i % 5000 == 0) {
            run->extend(std::make_shared<const ResponseEntries::Reader>(log.reader()));
            workers.wake();
        }
    }
    run->extend(std::make_shared<const ResponseEntries::Reader>(log.reader()));
    workers.wake();
    QVERIFY(log.first() > 100000);
    QTRY_VERIFY_WITH_TIMEOUT(collected.apply().scanDone && collected.apply().end == log.size(),
                             60000);
    const Collected::Views views = collected.apply();
    QVERIFY(views.inOrder);
    std::vector<quint32> held;
    for (const quint32 i : views.all)
        if (qsizetype(i) >= log.first())
            held.push_back(i);
    QCOMPARE(held, plainAll(log, expression, log.size()));
}

void TestResponseFilterRun::commandsGoAboveTheirLinksAnswers_data() {
    // Log: 0 C(link 0), 1 C(1), 2 R(1), 3 R(0), 4 separator, 5 R(2), 6 C(0), 7 R(1), 8 R(0).
    QTest::addColumn<Picks>("shown");
    QTest::addColumn<Picks>("expected");
    QTest::newRow("an answer brings its own link's command") << Picks{3} << Picks{0, 3};
    QTest::newRow("the other link's command lies between") << Picks{2, 3} << Picks{0, 1, 2, 3};
    QTest::newRow("a later answer of a link asked long ago") << Picks{7, 8} << Picks{1, 6, 7, 8};
    QTest::newRow("no command for link 2, none for a separator") << Picks{4, 5} << Picks{4, 5};
    QTest::newRow("a command shown already") << Picks{1, 7} << Picks{1, 7};
}

void TestResponseFilterRun::commandsGoAboveTheirLinksAnswers() {
    QFETCH(Picks, shown);
    QFETCH(Picks, expected);
    ResponseEntries log;
    log.append("C0", 0, true, LineEnding::cr, 0);
    log.append("C1", 1, true, LineEnding::cr, 1);
    log.append("r1", 2, false, LineEnding::cr, 1);
    log.append("r0", 3, false, LineEnding::cr, 0);
    log.appendSeparator("replay");
    log.append("r2", 5, false, LineEnding::cr, 2);
    log.append("C0b", 6, true, LineEnding::cr, 0);
    log.append("r1b", 7, false, LineEnding::cr, 1);
    log.append("r0b", 8, false, LineEnding::cr, 0);
    FilterRun::List all(shown.begin(), shown.end());
    FilterRun::addCommandsAbove(log.reader(), all);
    QCOMPARE(Picks(all.begin(), all.end()), expected);
}

void TestResponseFilterRun::sortedMergeInsertsMissingCommands() {
    // A later batch lists a command that lies before what the list ends with:
    // it goes in where it belongs, once; what the list holds is not repeated.
    struct Case {
        Picks to, more, expected;
        bool moved;
    };
    const Case cases[] = {
        {{1, 5, 9}, {9, 12}, {1, 5, 9, 12}, false},
        {{1, 5, 9}, {3, 12}, {1, 3, 5, 9, 12}, true},
        {{1, 5, 9}, {0, 5, 10}, {0, 1, 5, 9, 10}, true},
        {{}, {2, 4}, {2, 4}, false},
    };
    for (const Case& c : cases) {
        std::vector<qint64> vector = c.to;
        IndexChunks chunks;
        chunks.append(c.to.begin(), c.to.end());
        QCOMPARE(appendSorted(vector, c.more), c.moved);
        QCOMPARE(appendSorted(chunks, c.more), c.moved);
        QCOMPARE(vector, c.expected);
        QCOMPARE(Picks(chunks.begin(), chunks.end()), c.expected);
    }
}

QTEST_GUILESS_MAIN(TestResponseFilterRun)
#include "test_response_filter_run.moc"
