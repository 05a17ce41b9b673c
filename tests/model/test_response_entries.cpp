#include "model/response_entries.h"
#include "model/response_view.h"

#include <QTest>
#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

class TestResponseEntries : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storesEntriesAcrossBlocksAndLongLines();
    void fromTextTakesLowBytes();
    void clearMakesViewsEmpty();
    void readerOutlivesAppendsAndClear();
    void refillsAfterClearAndMove();
    void indexChunksKeepEveryIndex_data();
    void indexChunksKeepEveryIndex();
    void getString_data();
    void getString();
    void getLineEnding();
    void answersBelongToTheirCommand();
    void durations_data();
    void durations();
    void budgetDropsOldestKeepingNumbers_data();
    void budgetDropsOldestKeepingNumbers();
    void readerTakenBeforeDropKeepsItsEntries();
    void allocationFailureDropsOldestOrRefusesLine();
    void droppedCommandsLeaveTheirLinesUnpaired();
    void indexChunksDropFrontKeepPositions();
    void receivedViewMatchesTheLinesBetweenCommands_data();
    void receivedViewMatchesTheLinesBetweenCommands();
    void recordsKeepLinkAndLength_data();
    void recordsKeepLinkAndLength();
    void linksPairTheirOwnCommands_data();
    void linksPairTheirOwnCommands();
    void readerOnAnotherThreadSeesLinksAsTaken();
    void dropsKeepPerLinkPairing();
    void indexChunksInsertSorted();
    void runsMatchAPlainModel_data();
    void runsMatchAPlainModel();
    void markingACommandLeavesItsNeighbours();
};

// An entry of a test script: a command, a received line or a separator.
struct Step {
    char kind; // 'C', 'R', 'S'
    quint8 link;
    qint64 at;
};
using Steps = std::vector<Step>;
using Indexes = std::vector<qsizetype>;
// A command's answers: entry, count, latency.
using AnswersRow = std::vector<std::tuple<qsizetype, qsizetype, qint64>>;
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Indexes)
Q_DECLARE_METATYPE(AnswersRow)

namespace {
// Line i of a test stream: its number, padded to `length` bytes.
QByteArray streamLine(qsizetype i, qsizetype length) {
    QByteArray line = QByteArray::number(i);
    if (line.size() < length)
        line.append(QByteArray(length - line.size(), char('a' + i % 26)));
    return line;
}
constexpr qint64 mib = qint64(1) << 20;
} // namespace

void TestResponseEntries::budgetDropsOldestKeepingNumbers_data() {
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("budgetMiB");
    // The arena fills the memory; the records do (tiny lines); long lines
    // with a buffer each do.
    QTest::newRow("arena") << 1000 << 8;
    QTest::newRow("records") << 2 << 8;
    QTest::newRow("long lines") << 100 * 1024 << 8;
}

void TestResponseEntries::budgetDropsOldestKeepingNumbers() {
    QFETCH(int, lineLength);
    QFETCH(int, budgetMiB);
    ResponseEntries log;
    log.setMemoryBudget(budgetMiB * mib);
    // Five times the budget in content; every entry keeps its number, the
    // oldest go and the memory stays within the budget all along.
    const qsizetype lines = 5 * budgetMiB * mib / (lineLength + 16);
    qint64 peak = 0;
    for (qsizetype i = 0; i < lines; ++i) {
        log.append(streamLine(i, lineLength), i, i % 1000 == 0, LineEnding::cr);
        peak = std::max(peak, log.memoryUsage());
    }
    QCOMPARE(log.size(), lines);
    QVERIFY(log.first() > 0);
    QVERIFY2(peak <= budgetMiB * mib,
             qPrintable(
                 QStringLiteral("peak %1 bytes over a budget of %2 MiB").arg(peak).arg(budgetMiB)));
    // What is held is the newest part, whole, in order; the newest block
    // and record chunk always stay.
    QVERIFY(log.heldCount() >= std::min<qsizetype>(lines / 10, 1000));
    int wrong = 0;
    for (qsizetype i = log.first(); i < log.size(); ++i) {
        const ResponseEntries::Entry e = log.entry(i);
        wrong += e.bytes != QByteArrayView(streamLine(i, lineLength)) || e.timestamp != i ||
                 e.isCommand != (i % 1000 == 0);
    }
    QCOMPARE(wrong, 0);
    QCOMPARE(log.respLines().size(), size_t(log.heldCount()));
    // A clear starts the numbering and the budget's count again.
    log.clear();
    QCOMPARE(log.first(), 0);
    log.append(QByteArrayView("after"), 1, false, LineEnding::cr);
    QCOMPARE(log.entry(0).bytes, QByteArrayView("after"));
}

void TestResponseEntries::readerTakenBeforeDropKeepsItsEntries() {
    // A Reader on another thread reads its entries over and over while the
    // owner floods a small budget, so the blocks under the Reader are
    // dropped (and would be used again at once if freed): the Reader still
    // reads what it was given.
    ResponseEntries log;
    log.setMemoryBudget(8 * mib);
    constexpr qsizetype length = 500;
    for (qsizetype i = 0; i < 5000; ++i)
        log.append(streamLine(i, length), i, false, LineEnding::lf);
    const ResponseEntries::Reader reader = log.reader();
    QCOMPARE(reader.first(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread checker([&] {
        while (!stop.load()) {
            for (qsizetype i = reader.first(); i < reader.size(); i += 97)
                wrong += reader.entry(i).bytes != QByteArrayView(streamLine(i, length));
        }
    });
    for (qsizetype i = 5000; i < 100000; ++i)
        log.append(QByteArray(length, char('A' + i % 26)), i, false, LineEnding::lf);
    stop = true;
    checker.join();
    QVERIFY(log.first() > 5000);
    QCOMPARE(wrong.load(), 0);
    for (qsizetype i = 0; i < 5000; ++i)
        wrong += reader.entry(i).bytes != QByteArrayView(streamLine(i, length));
    QCOMPARE(wrong.load(), 0);
    // A Reader taken after the drops starts at the oldest entry held.
    const ResponseEntries::Reader later = log.reader();
    QCOMPARE(later.first(), log.first());
    QCOMPARE(later.entry(later.first()).bytes, log.entry(log.first()).bytes);
}

void TestResponseEntries::allocationFailureDropsOldestOrRefusesLine() {
    // Without a budget, memory running out makes the oldest block go.
    ResponseEntries log;
    for (qsizetype i = 0; i < 6000; ++i)
        log.append(streamLine(i, 1000), i, false, LineEnding::cr);
    const qsizetype before = log.size();
    ResponseEntries::failAllocationsForTesting(1);
    for (qsizetype i = before; i < before + 3000; ++i)
        log.append(streamLine(i, 1000), i, false, LineEnding::cr);
    QCOMPARE(log.size(), before + 3000);
    QVERIFY(log.first() > 0);
    QCOMPARE(log.entry(log.size() - 1).bytes, QByteArrayView(streamLine(log.size() - 1, 1000)));

    // With nothing older to drop the line is refused and the log unchanged.
    ResponseEntries empty;
    ResponseEntries::failAllocationsForTesting(1);
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc,
                             empty.append(QByteArrayView("lost"), 1, false, LineEnding::cr));
    QCOMPARE(empty.size(), 0);
    empty.append(QByteArrayView("kept"), 2, true, LineEnding::cr);
    QCOMPARE(empty.size(), 1);
    QCOMPARE(empty.entry(0).bytes, QByteArrayView("kept"));
    QCOMPARE(empty.commandCount(), 1);
    QCOMPARE(empty.commandOf(0), 0);
}

void TestResponseEntries::droppedCommandsLeaveTheirLinesUnpaired() {
    ResponseEntries log;
    log.setMemoryBudget(8 * mib);
    // A command, then its answers: enough of them that the command is dropped.
    log.append(QByteArrayView("CMD"), 0, true, LineEnding::cr);
    for (qsizetype i = 1; i < 40000; ++i)
        log.append(streamLine(i, 1000), i, false, LineEnding::cr);
    QVERIFY(log.first() > 0);
    QCOMPARE(log.firstCommand(), 1);
    QCOMPARE(log.commandOf(log.first()), -1);
    QCOMPARE(log.withContext(log.first()).commandTimestamp, -1);
    QCOMPARE(log.withContext(log.first()).previousTimestamp, -1);
    QCOMPARE(log.withContext(log.first() + 1).previousTimestamp, log.first());
    const qsizetype command = log.size();
    log.append(QByteArrayView("CMD2"), command, true, LineEnding::cr);
    log.append(QByteArrayView("ANS"), command + 1, false, LineEnding::cr);
    QCOMPARE(log.commandOf(command + 1), command);
    QCOMPARE(log.answersOf(command).count, 1);
    QCOMPARE(log.reader().commandOf(command + 1), command);
}

void TestResponseEntries::indexChunksDropFrontKeepPositions() {
    // Values 0, 2, 4, ...: dropping below a value keeps every later position.
    IndexChunks list;
    for (qint64 v = 0; v < 2 * 100000; v += 2)
        list.push_back(v);
    const qint64 before = list.memoryUsage();
    for (const qint64 below : {qint64(0), qint64(1), qint64(40000), qint64(40001), qint64(150000),
                               qint64(199998), qint64(500000)}) {
        list.dropBelow(below);
        const qsizetype first = list.first();
        QCOMPARE(first, std::min<qsizetype>(100000, (below + 1) / 2));
        QCOMPARE(list.size(), size_t(100000));
        if (first < 100000)
            QCOMPARE(list[first], first * 2);
        QCOMPARE(list.empty(), first == 100000);
        QCOMPARE(std::distance(list.begin(), list.end()), std::ptrdiff_t(100000 - first));
    }
    QVERIFY(list.memoryUsage() < before);
    list.push_back(1000000);
    QCOMPARE(list[100000], 1000000);
    QCOMPARE(list.back(), 1000000);
}

void TestResponseEntries::storesEntriesAcrossBlocksAndLongLines() {
    ResponseEntries log;
    QVERIFY(log.isEmpty());
    // Enough 1000-byte lines to fill several arena blocks, an empty line, lines
    // just below and at the long-line size, and a negative timestamp.
    std::vector<QByteArray> expected;
    expected.reserve(3005);
    for (int i = 0; i < 3000; ++i)
        expected.push_back(QByteArray(1000, char('a' + i % 26)) + QByteArray::number(i));
    expected.push_back({});
    expected.push_back(QByteArray(64 * 1024 - 1, 'x'));
    expected.push_back(QByteArray(64 * 1024, 'y'));
    expected.push_back(QByteArray(3 * 1024 * 1024, '\xB3'));
    expected.push_back(QByteArray("\0\r\n\xFF", 4));
    for (size_t i = 0; i < expected.size(); ++i) {
        const QByteArray& b = expected[i];
        // Split the bytes into head and tail to exercise the joined append.
        const qsizetype half = b.size() / 2;
        log.append(QByteArrayView(b).first(half), QByteArrayView(b).sliced(half),
                   qint64(i) * 1000003 - 5000, i % 3 == 0, static_cast<LineEnding>(i % 4));
    }
    QCOMPARE(log.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const ResponseEntries::Entry e = log.entry(qsizetype(i));
        QCOMPARE(e.bytes, QByteArrayView(expected[i]));
        QCOMPARE(e.timestamp, qint64(i) * 1000003 - 5000);
        QCOMPARE(e.isCommand, i % 3 == 0);
        QCOMPARE(e.lineEnding, static_cast<LineEnding>(i % 4));
        QCOMPARE(log.isCommand(qsizetype(i)), i % 3 == 0);
    }
    // Records for 3000 short lines must not cost a heap object each.
    QVERIFY(log.memoryUsage() < 3 * 1024 * 1024 + 5 * 1024 * 1024 + 2 * 1024 * 1024);
}

void TestResponseEntries::fromTextTakesLowBytes() {
    ResponseEntries log;
    const qint64 before = ResponseEntries::nowUs();
    log.addLine(QString::fromUtf16(u"A\u00E4\u0141"), LineEnding::cr);
    log.addCommand(QStringLiteral("CMD"), LineEnding::crlf);
    log.addLine(QString());
    const auto lines = log.respLines();
    QCOMPARE(lines.size(), size_t(3));
    QCOMPARE(lines[0].bytes, QByteArray("A\xE4\x41"));
    QCOMPARE(lines[0].lineEnding, LineEnding::cr);
    QVERIFY(!lines[0].isCommand);
    QVERIFY(lines[0].timestamp >= before && lines[0].timestamp <= ResponseEntries::nowUs());
    QCOMPARE(lines[1].bytes, QByteArray("CMD"));
    QVERIFY(lines[1].isCommand);
    QCOMPARE(lines[1].lineEnding, LineEnding::crlf);
    QCOMPARE(lines[2].bytes, QByteArray());
    QCOMPARE(lines[2].lineEnding, LineEnding::none);
}

void TestResponseEntries::clearMakesViewsEmpty() {
    ResponseEntries log;
    log.addLine(QStringLiteral("one"));
    log.addLine(QStringLiteral("two"));
    auto indices = std::make_shared<ResponseView::Indices>(ResponseView::Indices{1});
    ResponseView some(log, indices, 1);
    ResponseView all = ResponseView::all(log);
    QCOMPARE(all.count(), 2);
    QCOMPARE(some.count(), 1);
    QCOMPARE(some.entry(0).bytes, QByteArrayView("two"));
    // A snapshot keeps its count while the log grows.
    log.addLine(QStringLiteral("three"));
    QCOMPARE(all.count(), 2);
    log.clear();
    QCOMPARE(log.size(), 0);
    QCOMPARE(all.count(), 0);
    QCOMPARE(some.count(), 0);
    QVERIFY(some.respLines().empty());
    log.addLine(QStringLiteral("after"));
    QCOMPARE(log.entry(0).bytes, QByteArrayView("after"));
    QCOMPARE(all.count(), 0);
}

void TestResponseEntries::readerOutlivesAppendsAndClear() {
    ResponseEntries log;
    auto line = [](int i) {
        // Every 50th a long line with a buffer of its own.
        return i % 50 == 0 ? QByteArray(70 * 1024, char('a' + i % 26)) + QByteArray::number(i)
                           : "line " + QByteArray::number(i);
    };
    for (int i = 0; i < 1000; ++i)
        log.append(line(i), i, i % 7 == 0, LineEnding::cr);
    const ResponseEntries::Reader reader = log.reader();
    QCOMPARE(reader.size(), 1000);

    // Another thread reads every entry again and again while this one appends
    // enough to add arena blocks, record chunks and long lines, then clears
    // and fills the log anew.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> passes{0};
    std::thread other([&] {
        while (!stop.load()) {
            for (int i = 0; i < 1000; ++i) {
                const ResponseEntries::Entry e = reader.entry(i);
                if (e.bytes != QByteArrayView(line(i)) || e.timestamp != i ||
                    e.isCommand != (i % 7 == 0) || reader.isCommand(i) != (i % 7 == 0))
                    ++wrong;
            }
            ++passes;
        }
    });
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 150000; ++i)
            log.append(i % 10000 == 0 ? QByteArray(70 * 1024, 'z')
                                      : QByteArray::number(i).leftJustified(40, '.'),
                       i, false, LineEnding::lf);
        log.clear();
    }
    QTRY_VERIFY(passes.load() > 2);
    stop = true;
    other.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(log.size(), 0);
}

void TestResponseEntries::refillsAfterClearAndMove() {
    // Blocks come from the helper thread and cleared storage goes back to it;
    // a log that is cleared, refilled and moved between owners must still
    // read back every entry exactly, across many blocks and record chunks.
    auto line = [](int round, int i) {
        return QByteArray::number(round) + ':' + QByteArray::number(i).leftJustified(37, '#');
    };
    ResponseEntries log;
    constexpr int count = 400000; // 16 MB of text, 6 MB of records
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < count; ++i)
            log.append(line(round, i), i, i % 1000 == 0, LineEnding::crlf);
        ResponseEntries moved(std::move(log));
        QCOMPARE(log.size(), 0); // NOLINT(bugprone-use-after-move): the moved-from log is checked
        QCOMPARE(moved.size(), count);
        moved.append(QByteArrayView("after move"), count, false, LineEnding::cr);
        int wrong = 0;
        for (int i = 0; i < count; ++i) {
            const ResponseEntries::Entry e = moved.entry(i);
            wrong += e.bytes != QByteArrayView(line(round, i)) || e.timestamp != i ||
                     e.isCommand != (i % 1000 == 0);
        }
        QCOMPARE(wrong, 0);
        QCOMPARE(moved.entry(count).bytes, QByteArrayView("after move"));
        QCOMPARE(moved.commandCount(), count / 1000);
        QCOMPARE(moved.commandIndex(count / 1000 - 1), count - 1000);
        // Back to the first log, emptied for the next round.
        log = std::move(moved);
        QCOMPARE(moved.size(), 0); // NOLINT(bugprone-use-after-move): the moved-from log is checked
        log.clear();
        QCOMPARE(log.size(), 0);
        QCOMPARE(log.commandCount(), 0);
    }
}

void TestResponseEntries::indexChunksKeepEveryIndex_data() {
    QTest::addColumn<int>("count");
    // Empty, within the first chunk, exactly one chunk, across one and many
    // boundaries.
    QTest::newRow("empty") << 0;
    QTest::newRow("short") << 5;
    QTest::newRow("one chunk") << 16384;
    QTest::newRow("one past a chunk") << 16385;
    QTest::newRow("many chunks") << 16384 * 7 + 123;
}

void TestResponseEntries::indexChunksKeepEveryIndex() {
    QFETCH(int, count);
    // Appended one by one, then as a range: every value readable by index
    // and by iterator, and a view over it maps to the right entries.
    auto value = [](int i) {
        return quint32(i) * 3 + 1;
    };
    IndexChunks list;
    std::vector<quint32> tail;
    for (int i = 0; i < count; ++i) {
        if (i < count / 2)
            list.push_back(value(i));
        else
            tail.push_back(value(i));
    }
    list.insert(list.end(), tail.begin(), tail.end());
    QCOMPARE(list.size(), size_t(count));
    QCOMPARE(list.empty(), count == 0);
    std::vector<quint32> read(list.begin(), list.end());
    int wrong = 0;
    for (int i = 0; i < count; ++i)
        wrong += list[i] != value(i) || read[size_t(i)] != value(i);
    QCOMPARE(wrong, 0);
    if (count > 0)
        QCOMPARE(list.back(), value(count - 1));
    QCOMPARE(std::distance(list.begin(), list.end()), std::ptrdiff_t(count));

    ResponseEntries log;
    for (int i = 0; i < count * 3 + 2; ++i)
        log.append(QByteArray::number(i), i, false, LineEnding::cr);
    auto shared = std::make_shared<IndexChunks>(list);
    const ResponseView view(log, shared, count);
    QCOMPARE(view.count(), count);
    for (int i = 0; i < count; ++i)
        wrong += view.entry(i).bytes != QByteArrayView(QByteArray::number(value(i)));
    QCOMPARE(wrong, 0);
    // A snapshot keeps its count while the list grows behind it.
    shared->push_back(0);
    QCOMPARE(view.count(), count);
}

void TestResponseEntries::getString_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("asHex");
    QTest::addColumn<bool>("showLineEndings");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hex") << QByteArray("OK\r") << true << false << QStringLiteral("4F 4B 0D");
    QTest::newRow("hex ignores marks")
        << QByteArray("\x00\n", 2) << true << true << QStringLiteral("00 0A");
    QTest::newRow("hex empty") << QByteArray() << true << false << QStringLiteral("");
    QTest::newRow("text CR as LF")
        << QByteArray("A\rB\nC") << false << false << QStringLiteral("A\nB\nC");
    QTest::newRow("marks") << QByteArray("A\r\nB") << false << true
                           << QStringLiteral("A<CR>\n<LF>\nB");
    // B3 and the mark-like text are received bytes, never marks.
    QTest::newRow("received B3 and <CR> text") << QByteArray("\xB3x\xB3<CR>\r") << false << true
                                               << QString::fromUtf16(u"\u00B3x\u00B3<CR><CR>\n");
    QTest::newRow("received B3 without marks")
        << QByteArray("a\xB3\rb") << false << false << QString::fromUtf16(u"a\u00B3\nb");
    QTest::newRow("latin1") << QByteArray("\xE4\xFF") << false << false
                            << QString::fromUtf16(u"\u00E4\u00FF");
}

void TestResponseEntries::getString() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, asHex);
    QFETCH(bool, showLineEndings);
    QFETCH(QString, expected);
    const ResponseLine line{bytes, 0, false, LineEnding::none};
    std::vector<ResponseLine::MarkRange> marks;
    const QString text = line.getString(asHex, showLineEndings, &marks);
    QCOMPARE(text, expected);
    QCOMPARE(line.getString(asHex, showLineEndings), expected);
    // The marks are exactly the "<CR>" and "<LF>" that stand for a CR or LF
    // byte, each followed by its line break, in order.
    qsizetype breaks = 0;
    for (const char c : bytes)
        breaks += c == '\r' || c == '\n';
    QCOMPARE(qsizetype(marks.size()), asHex || !showLineEndings ? 0 : breaks);
    int previousEnd = 0;
    for (const ResponseLine::MarkRange& mark : marks) {
        QVERIFY(mark.start >= previousEnd);
        const QString shown = text.mid(mark.start, mark.length);
        QVERIFY2(shown == u"<CR>" || shown == u"<LF>", qPrintable(shown));
        QCOMPARE(text.at(mark.start + mark.length), QChar(u'\n'));
        previousEnd = mark.start + mark.length;
    }
}

void TestResponseEntries::getLineEnding() {
    const struct {
        LineEnding ending;
        const char* hex;
        const char* text;
    } rows[] = {{LineEnding::none, "", ""},
                {LineEnding::lf, " 0A", "<LF>"},
                {LineEnding::cr, " 0D", "<CR>"},
                {LineEnding::crlf, " 0D 0A", "<CR><LF>"}};
    for (const auto& row : rows) {
        const ResponseLine line{"x", 0, false, row.ending};
        QCOMPARE(line.getLineEnding(true), QString::fromLatin1(row.hex));
        QCOMPARE(line.getLineEnding(false), QString::fromLatin1(row.text));
    }
    const ResponseLine line{"x", 1700000000123456, false, LineEnding::none};
    QCOMPARE(line.getTimeStamp(TimestampFormat::none), QString());
    QCOMPARE(line.getTimeStamp(TimestampFormat::ms), QStringLiteral("1700000000123"));
}

void TestResponseEntries::answersBelongToTheirCommand() {
    // R: received, C: command; times in microseconds.
    ResponseEntries log;
    const struct {
        bool command;
        qint64 at;
    } entries[] = {{false, 100},  {true, 1000},  {false, 1500}, {false, 2600},
                   {true, 10000}, {true, 20000}, {false, 32400}};
    for (const auto& e : entries)
        log.append(e.command ? "CMD" : "line", e.at, e.command, LineEnding::cr);
    const std::vector<qsizetype> commandOf{-1, 1, 1, 1, 4, 5, 5};
    const std::vector<qsizetype> groupEnd{1, 4, 4, 4, 5, 7, 7};
    const ResponseEntries::Reader reader = log.reader();
    for (qsizetype i = 0; i < log.size(); ++i) {
        QCOMPARE(log.commandOf(i), commandOf[size_t(i)]);
        QCOMPARE(reader.commandOf(i), commandOf[size_t(i)]);
        QCOMPARE(log.groupEnd(i), groupEnd[size_t(i)]);
        QCOMPARE(reader.groupEnd(i), groupEnd[size_t(i)]);
    }
    const auto answers = [&](qsizetype i) {
        const ResponseEntries::Answers a = log.answersOf(i);
        const ResponseEntries::Answers b = reader.answersOf(i);
        [&] {
            QCOMPARE(a.count, b.count);
        }();
        return std::pair(a.count, a.latencyUs);
    };
    QCOMPARE(answers(1), std::pair(qsizetype(2), qint64(500)));
    QCOMPARE(answers(4), std::pair(qsizetype(0), qint64(-1)));
    QCOMPARE(answers(5), std::pair(qsizetype(1), qint64(12400)));
    QCOMPARE(answers(0), std::pair(qsizetype(0), qint64(-1))); // not a command

    // Relative timestamps; with nothing to measure from, the clock time.
    const auto stamp = [&](qsizetype i, TimestampFormat f) {
        return log.withContext(i).getTimeStamp(f);
    };
    const QString clock0 = formatTimestamp(TimestampFormat::hhmmssSSS, 100);
    QCOMPARE(stamp(0, TimestampFormat::sinceCommand), clock0);
    QCOMPARE(stamp(0, TimestampFormat::sincePrevious), clock0);
    QCOMPARE(stamp(1, TimestampFormat::sinceCommand),
             formatTimestamp(TimestampFormat::hhmmssSSS, 1000));
    QCOMPARE(stamp(1, TimestampFormat::sincePrevious), QStringLiteral("+0.9 ms"));
    QCOMPARE(stamp(3, TimestampFormat::sinceCommand), QStringLiteral("+1.6 ms"));
    QCOMPARE(stamp(3, TimestampFormat::sincePrevious), QStringLiteral("+1.1 ms"));
    QCOMPARE(stamp(6, TimestampFormat::sinceCommand), QStringLiteral("+12.4 ms"));
    QCOMPARE(stamp(6, TimestampFormat::hhmmss), formatTimestamp(TimestampFormat::hhmmss, 32400));
    QCOMPARE(reader.withContext(6).getTimeStamp(TimestampFormat::sinceCommand),
             QStringLiteral("+12.4 ms"));
    const ResponseEntries::Entry command = log.withContext(1);
    QCOMPARE(command.answerCount, 2);
    QCOMPARE(command.answerLatencyUs, 500);

    // Thousands of commands: the index spans several chunks.
    ResponseEntries many;
    for (int i = 0; i < 10000; ++i)
        many.append("x", i, i % 2 == 0, LineEnding::none);
    QCOMPARE(many.commandCount(), 5000);
    QCOMPARE(many.commandOf(9001), 9000);
    QCOMPARE(many.groupEnd(8193), 8194);
    QCOMPARE(many.reader().commandOf(9999), 9998);
    many.clear();
    QCOMPARE(many.commandCount(), 0);
    many.append("y", 1, false, LineEnding::none);
    QCOMPARE(many.commandOf(0), -1);
}

void TestResponseEntries::durations_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0.0 ms";
    QTest::newRow("rounds down") << qint64(49) << "0.0 ms";
    QTest::newRow("rounds up") << qint64(50) << "0.1 ms";
    QTest::newRow("latency") << qint64(12400) << "12.4 ms";
    QTest::newRow("just under a second") << qint64(999949) << "999.9 ms";
    QTest::newRow("rounds to a second") << qint64(999950) << "1.000 s";
    QTest::newRow("seconds") << qint64(1234000) << "1.234 s";
    QTest::newRow("just under a minute") << qint64(59999499) << "59.999 s";
    QTest::newRow("a minute") << qint64(59999500) << "1 min 0.000 s";
    QTest::newRow("minutes") << qint64(123456000) << "2 min 3.456 s";
    QTest::newRow("clock went back") << qint64(-12400) << "-12.4 ms";
}

void TestResponseEntries::durations() {
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(micros), text);
}

void TestResponseEntries::receivedViewMatchesTheLinesBetweenCommands_data() {
    QTest::addColumn<QByteArray>("pattern"); // c: a command, l: a received line
    QTest::addColumn<int>("repeat");
    QTest::addColumn<bool>("dropOldest");
    QTest::newRow("no command") << QByteArray("l") << 50 << false;
    QTest::newRow("only commands") << QByteArray("c") << 50 << false;
    QTest::newRow("commands first, last, together") << QByteArray("cclllcllc") << 20 << false;
    QTest::newRow("one command in many lines") << QByteArray("lllllllllllc") << 40 << false;
    // The budget drops the oldest blocks, commands among them.
    QTest::newRow("oldest dropped") << QByteArray("llllllllllllcc") << 40000 << true;
}

void TestResponseEntries::receivedViewMatchesTheLinesBetweenCommands() {
    QFETCH(QByteArray, pattern);
    QFETCH(int, repeat);
    QFETCH(bool, dropOldest);
    ResponseEntries log;
    if (dropOldest)
        log.setMemoryBudget(8 * mib);
    // Positions count every received line since the clear, dropped or not.
    std::vector<qsizetype> lineEntries;
    for (int r = 0; r < repeat; ++r) {
        for (const char kind : pattern) {
            const qsizetype at = log.size();
            if (kind == 'c') {
                log.append(streamLine(at, 60), at, true, LineEnding::cr);
            } else {
                log.append(streamLine(at, 60), at, false, LineEnding::cr);
                lineEntries.push_back(at);
            }
        }
    }
    QCOMPARE(log.first() > 0, dropOldest);
    const ResponseView view = ResponseView::received(log, log.size());
    QCOMPARE(view.count(), qsizetype(lineEntries.size()));
    const auto firstHeld =
        std::lower_bound(lineEntries.begin(), lineEntries.end(), log.first()) - lineEntries.begin();
    QCOMPARE(view.first(), qsizetype(firstHeld));
    int wrong = 0;
    for (qsizetype p = 0; p < view.count(); ++p) {
        const qsizetype expected = p < firstHeld ? -1 : lineEntries[size_t(p)];
        wrong += view.logIndex(p) != expected;
        if (expected >= 0)
            wrong += view.entry(p).bytes != QByteArrayView(streamLine(expected, 60));
    }
    QCOMPARE(wrong, 0);
    // A snapshot: later lines and commands leave it as it was; a clear empties it.
    log.append(QByteArrayView("cmd"), 0, true, LineEnding::cr);
    log.append(QByteArrayView("late"), 0, false, LineEnding::cr);
    QCOMPARE(view.count(), qsizetype(lineEntries.size()));
    QCOMPARE(view.logIndex(view.count()), -1);
    log.clear();
    QCOMPARE(view.count(), 0);
    QCOMPARE(view.logIndex(0), -1);
}

void TestResponseEntries::recordsKeepLinkAndLength_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("link");
    // Around the 16-bit inline length and its long-line mark, at both ends of the link range.
    for (const int length : {0, 1, 65534, 65535, 65536, 100000}) {
        for (const int link : {0, 1, 255})
            QTest::addRow("%d bytes, link %d", length, link) << length << link;
    }
}

void TestResponseEntries::recordsKeepLinkAndLength() {
    QFETCH(int, length);
    QFETCH(int, link);
    ResponseEntries log;
    const QByteArray bytes = streamLine(7, length).left(length);
    log.append("before", 1, false, LineEnding::lf, quint8(255 - link));
    log.append(bytes, 2, true, LineEnding::crlf, quint8(link));
    log.appendOwned(QByteArray(bytes), 3, false, LineEnding::cr, quint8(link));
    log.append("after", 4, false, LineEnding::lf, quint8(255 - link));
    for (const qsizetype i : {1, 2}) {
        const ResponseEntries::Entry e = log.entry(i);
        QCOMPARE(e.bytes.size(), qsizetype(length));
        QVERIFY(e.bytes == QByteArrayView(bytes));
        QCOMPARE(int(e.link), link);
        QCOMPARE(int(log.link(i)), link);
        QCOMPARE(e.isCommand, i == 1);
        QCOMPARE(e.lineEnding, i == 1 ? LineEnding::crlf : LineEnding::cr);
        QCOMPARE(e.timestamp, qint64(i + 1));
    }
    QCOMPARE(log.entry(3).bytes, QByteArrayView("after"));
    QCOMPARE(int(log.reader().entry(2).link), link);
    QCOMPARE(log.linksSeen().count(), size_t(2));
    QVERIFY(log.linksSeen().test(size_t(link)));
}

void TestResponseEntries::linksPairTheirOwnCommands_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Indexes>("commandOf");
    QTest::addColumn<Indexes>("groupEnd");
    QTest::addColumn<AnswersRow>("answers");
    // Times in microseconds.
    QTest::newRow("one link")
        << Steps{{'R', 0, 100}, {'C', 0, 1000}, {'R', 0, 1500}, {'R', 0, 2600}, {'C', 0, 10000}}
        << Indexes{-1, 1, 1, 1, 4} << Indexes{1, 4, 4, 4, 5} << AnswersRow{{1, 2, 500}, {4, 0, -1}};
    QTest::newRow("two links") << Steps{{'R', 0, 100},  {'C', 0, 1000}, {'C', 1, 1100},
                                        {'R', 1, 1200}, {'R', 0, 1500}, {'C', 0, 2000},
                                        {'R', 1, 2100}, {'C', 1, 3000}}
                               << Indexes{-1, 1, 2, 2, 1, 5, 2, 7}
                               << Indexes{1, 5, 7, 7, 5, 8, 7, 8}
                               << AnswersRow{{1, 1, 500}, {2, 2, 100}, {5, 0, -1}, {7, 0, -1}};
    // A separator belongs to no command and answers none.
    QTest::newRow("three links and a separator")
        << Steps{{'C', 0, 0},  {'C', 1, 10}, {'C', 2, 20}, {'S', 0, 25}, {'R', 2, 30},
                 {'R', 0, 40}, {'R', 2, 50}, {'R', 1, 70}, {'C', 2, 80}, {'R', 2, 95}}
        << Indexes{0, 1, 2, -1, 2, 0, 2, 1, 8, 8} << Indexes{10, 10, 8, 10, 8, 10, 8, 10, 10, 10}
        << AnswersRow{{0, 1, 40}, {1, 1, 60}, {2, 2, 10}, {8, 1, 15}};
    QTest::newRow("a link without commands")
        << Steps{{'C', 0, 0}, {'R', 3, 5}, {'R', 3, 6}, {'R', 0, 9}} << Indexes{0, -1, -1, 0}
        << Indexes{4, 4, 4, 4} << AnswersRow{{0, 1, 9}};
}

void TestResponseEntries::linksPairTheirOwnCommands() {
    QFETCH(Steps, steps);
    QFETCH(Indexes, commandOf);
    QFETCH(Indexes, groupEnd);
    QFETCH(AnswersRow, answers);
    ResponseEntries log;
    for (const Step& step : steps) {
        if (step.kind == 'S') {
            log.appendSeparator("replay");
            continue;
        }
        log.append(step.kind == 'C' ? "CMD" : "line", step.at, step.kind == 'C', LineEnding::cr,
                   step.link);
    }
    const ResponseEntries::Reader reader = log.reader();
    for (qsizetype i = 0; i < log.size(); ++i) {
        QCOMPARE(log.commandOf(i), commandOf[size_t(i)]);
        QCOMPARE(reader.commandOf(i), commandOf[size_t(i)]);
        QCOMPARE(log.groupEnd(i), groupEnd[size_t(i)]);
        QCOMPARE(reader.groupEnd(i), groupEnd[size_t(i)]);
        QCOMPARE(reader.link(i), log.link(i));
        // Relative times: from the entry before (any link) and the own link's command.
        const ResponseEntries::Entry e = log.withContext(i);
        QCOMPARE(e.previousTimestamp, i > 0 ? log.timestamp(i - 1) : -1);
        const qsizetype command = commandOf[size_t(i)];
        QCOMPARE(e.commandTimestamp, !e.isCommand && command >= 0 ? log.timestamp(command) : -1);
    }
    for (const auto& [command, count, latency] : answers) {
        for (const ResponseEntries::Answers a :
             {log.answersOf(command), reader.answersOf(command)}) {
            QCOMPARE(a.count, count);
            QCOMPARE(a.latencyUs, latency);
        }
        QCOMPARE(log.withContext(command).answerCount, count);
        QCOMPARE(reader.withContext(command).answerLatencyUs, latency);
    }
    // The received-only list still counts every non-command, of any link.
    qsizetype received = 0;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log.isCommand(i))
            continue;
        QCOMPARE(log.receivedLineEntry(received), i);
        ++received;
    }
    QCOMPARE(log.commandsBefore(log.size()), log.size() - received);
}

void TestResponseEntries::readerOnAnotherThreadSeesLinksAsTaken() {
    // A command of link 0 waits while link 1 streams; a Reader taken then
    // sees no answer yet, and keeps seeing none while the answers arrive.
    ResponseEntries log;
    log.append("GET", 1000, true, LineEnding::cr, 0);
    for (qsizetype i = 1; i < 200000; ++i)
        log.append(streamLine(i, 40), 1000 + i, false, LineEnding::cr, 1);
    const ResponseEntries::Reader before = log.reader();
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop.load()) {
            wrong += before.answersOf(0).count != 0 || before.answersOf(0).latencyUs != -1;
            wrong += before.withContext(0).answerCount != 0;
            for (qsizetype i = 1; i < before.size(); i += 997)
                wrong += before.link(i) != 1 || before.commandOf(i) != -1;
        }
    });
    // Then answers of link 0, between more lines of link 1.
    for (qsizetype i = 200000; i < 400000; ++i) {
        const quint8 link = i % 4 == 0 ? 0 : 1;
        log.append(streamLine(i, 40), 1000 + i, false, LineEnding::cr, link);
    }
    stop = true;
    other.join();
    QCOMPARE(wrong.load(), 0);
    const ResponseEntries::Answers now = log.answersOf(0);
    QCOMPARE(now.count, 50000);
    QCOMPARE(now.latencyUs, 200000);
    QCOMPARE(log.reader().answersOf(0).count, 50000);
    QCOMPARE(log.commandOf(399996), 0);
    QCOMPARE(log.groupEnd(0), log.size());
    QCOMPARE(log.linksSeen().count(), size_t(2));
}

void TestResponseEntries::dropsKeepPerLinkPairing() {
    // Link 0 sends a command every 4 of its entries (thousands: its command
    // list spans chunks, the oldest dropped); link 1 sent one command at the
    // start, which the budget drops. A Reader taken before the drops keeps
    // reading the pairing it was given.
    ResponseEntries log;
    log.setMemoryBudget(8 * mib);
    log.append("CMD1", 0, true, LineEnding::cr, 1);
    for (qsizetype i = 1; i < 3000; ++i)
        log.append(streamLine(i, 1000), i, i % 8 == 0, LineEnding::cr, quint8(i % 2));
    const ResponseEntries::Reader early = log.reader();
    QCOMPARE(early.answersOf(0).count, 1500);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread other([&] {
        while (!stop.load()) {
            wrong += early.answersOf(0).count != 1500 || early.commandOf(2999) != 0;
            wrong += early.commandOf(2998) != 2992 || early.answersOf(2992).count != 3;
        }
    });
    qint64 peak = 0;
    for (qsizetype i = 3000; i < 40000; ++i) {
        log.append(streamLine(i, 1000), i, i % 8 == 0, LineEnding::cr, quint8(i % 2));
        peak = std::max(peak, log.memoryUsage());
    }
    stop = true;
    other.join();
    QCOMPARE(wrong.load(), 0);
    QVERIFY(log.first() > 3000);
    QVERIFY(peak <= 8 * mib);
    // Link 1's command is gone: its lines are unpaired. Link 0's pair as before.
    const qsizetype last = log.size() - 1; // 39999: link 1
    QCOMPARE(log.commandOf(last), -1);
    QCOMPARE(log.groupEnd(last), log.size());
    QCOMPARE(log.commandOf(last - 1), 39992);
    QCOMPARE(log.answersOf(39992).count, 3);
    QCOMPARE(log.answersOf(39992).latencyUs, 2);
    QCOMPARE(log.groupEnd(39984), 39992);
    // The oldest link-0 line held before any held command of its link.
    qsizetype firstOwn = log.first();
    while (log.link(firstOwn) != 0 || log.isCommand(firstOwn))
        ++firstOwn;
    QCOMPARE(log.commandOf(firstOwn) < 0, firstOwn < log.commandIndex(log.firstCommand()));
    const ResponseEntries::Reader later = log.reader();
    QCOMPARE(later.commandOf(last - 1), 39992);
    QCOMPARE(later.answersOf(39992).count, 3);
}

void TestResponseEntries::indexChunksInsertSorted() {
    // Even values across several chunks; odd ones go in where they belong,
    // near the end and far from it, moving the values after them up by one.
    IndexChunks list;
    for (qint64 v = 0; v < 2 * 40000; v += 2)
        list.push_back(v);
    list.dropBelow(100);
    const qsizetype first = list.first();
    QVERIFY(!list.insertSorted(79998));
    QVERIFY(!list.insertSorted(100));
    for (const qint64 v : {79997, 60001, 33333, 101, 80001})
        QVERIFY(list.insertSorted(v));
    QCOMPARE(list.size(), size_t(40005));
    QCOMPARE(list.first(), first);
    QVERIFY(std::is_sorted(list.begin(), list.end()));
    QCOMPARE(list[first], 100);
    QCOMPARE(list[first + 1], 101);
    QCOMPARE(list.back(), 80001);
    for (const qint64 v : {33333, 60001, 79997})
        QVERIFY(std::binary_search(list.begin(), list.end(), v));
}

namespace {
// What the log should hold for one entry; its bytes come from modelLine().
struct ModelEntry {
    qint64 timestamp = 0;
    LineEnding ending = LineEnding::none;
    bool isCommand = false;
    bool answeredInTerminal = false;
    bool isLong = false;
    quint8 link = 0;
};

QByteArray modelLine(qsizetype i, const ModelEntry& m, int lineLength) {
    return m.isLong ? QByteArray(70 * 1024, char('a' + i % 26)) + QByteArray::number(i)
                    : streamLine(i, lineLength).left(lineLength);
}

// Entries [from, to) of a log or Reader that differ from the model, read in
// order, backwards and at random, so every way of finding an entry's run is taken.
template <typename Log>
int modelMismatches(const Log& log, const std::vector<ModelEntry>& model, qsizetype from,
                    qsizetype to, int lineLength, quint32 seed) {
    int wrong = 0;
    auto check = [&](qsizetype i) {
        const ModelEntry& m = model[size_t(i)];
        const ResponseEntries::Entry e = log.entry(i);
        wrong += e.timestamp != m.timestamp || e.isCommand != m.isCommand ||
                 e.lineEnding != m.ending || e.answeredInTerminal != m.answeredInTerminal ||
                 e.isSeparator || e.link != m.link || log.timestamp(i) != m.timestamp ||
                 log.isCommand(i) != m.isCommand || log.link(i) != m.link ||
                 e.bytes != QByteArrayView(modelLine(i, m, lineLength));
    };
    for (qsizetype i = from; i < to; ++i)
        check(i);
    for (qsizetype i = to - 1; i >= from; --i)
        wrong += log.timestamp(i) != model[size_t(i)].timestamp;
    std::mt19937 random(seed);
    for (int n = 0; n < 20000 && from < to; ++n)
        check(from + qsizetype(random() % quint32(to - from)));
    return wrong;
}
} // namespace

void TestResponseEntries::runsMatchAPlainModel_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("maxRead"); // lines that share one clock reading, at most
    QTest::addColumn<bool>("mixedEndings");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("budgetMiB");
    // Runs longer than a record chunk and across its ends (262144 records).
    QTest::newRow("long runs") << 700000 << 6000 << false << 8 << 0;
    // The worst case, every entry a run of its own (4096 runs a chunk).
    QTest::newRow("a run per entry") << 30000 << 1 << false << 8 << 0;
    // One clock reading, the line endings changing from line to line.
    QTest::newRow("endings alternate") << 30000 << 50 << true << 8 << 0;
    // The budget drops the runs with their entries: runs fill most of it...
    QTest::newRow("a run per entry, budget") << 1200000 << 1 << false << 4 << 8;
    // ...or the arena does.
    QTest::newRow("long runs, budget") << 600000 << 3000 << false << 40 << 8;
}

void TestResponseEntries::runsMatchAPlainModel() {
    QFETCH(int, entries);
    QFETCH(int, maxRead);
    QFETCH(bool, mixedEndings);
    QFETCH(int, lineLength);
    QFETCH(int, budgetMiB);
    // Reads of a few lines each sharing one clock reading, commands between
    // them (some at the same moment, some answered in the terminal), now
    // and then a long line; checked against a plain list of what went in.
    std::vector<ModelEntry> model;
    model.reserve(size_t(entries) + 1);
    ResponseEntries log;
    log.setMemoryBudget(budgetMiB * mib);
    std::mt19937 random(quint32(entries + maxRead));
    qint64 clock = 1'000'000;
    qint64 peak = 0;
    auto add = [&](ModelEntry m) {
        const qsizetype i = qsizetype(model.size());
        model.push_back(m);
        if (i % 3 == 0)
            log.appendOwned(modelLine(i, m, lineLength), m.timestamp, m.isCommand, m.ending,
                            m.link);
        else
            log.append(modelLine(i, m, lineLength), m.timestamp, m.isCommand, m.ending, m.link);
        peak = std::max(peak, log.memoryUsage());
    };
    std::optional<ResponseEntries::Reader> midway;
    std::atomic<bool> stop{false};
    std::atomic<int> wrongMidway{0};
    std::vector<std::thread> readers;
    while (qsizetype(model.size()) < entries) {
        if (!midway && qsizetype(model.size()) >= entries / 2) {
            // Taken before more appends, drops and a clear; two worker threads
            // share it, reading in opposite directions.
            midway.emplace(log.reader());
            for (const bool backwards : {false, true}) {
                readers.emplace_back([&, backwards] {
                    const ResponseEntries::Reader& r = *midway;
                    while (!stop.load()) {
                        for (qsizetype n = 0; n < r.size() - r.first(); n += 7) {
                            const qsizetype i = backwards ? r.size() - 1 - n : r.first() + n;
                            wrongMidway += r.timestamp(i) != model[size_t(i)].timestamp ||
                                           r.isCommand(i) != model[size_t(i)].isCommand;
                        }
                    }
                });
            }
        }
        clock += 1 + qint64(random() % 1000);
        const quint8 link = quint8(random() % 3);
        if (random() % 8 == 0) {
            // A command, at times at the moment of the lines before it.
            ModelEntry m;
            m.timestamp = random() % 2 || model.empty() ? clock : model.back().timestamp;
            m.ending = LineEnding(random() % 4);
            m.isCommand = true;
            m.link = link;
            add(m);
            if (random() % 2) {
                log.markLastAnsweredInTerminal();
                model.back().answeredInTerminal = true;
            }
            continue;
        }
        const int read = 1 + int(random() % quint32(maxRead));
        const auto ending = LineEnding(random() % 4);
        for (int k = 0; k < read && qsizetype(model.size()) < entries; ++k) {
            ModelEntry m;
            m.timestamp = clock;
            m.ending = mixedEndings ? LineEnding(random() % 4) : ending;
            m.link = link;
            m.isLong = random() % 20000 == 0;
            add(m);
        }
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    QCOMPARE(wrongMidway.load(), 0);
    QCOMPARE(log.size(), qsizetype(model.size()));
    if (budgetMiB > 0) {
        QVERIFY(log.first() > midway->first());
        QVERIFY2(peak <= budgetMiB * mib, qPrintable(QStringLiteral("peak %1 bytes").arg(peak)));
    }
    QCOMPARE(modelMismatches(log, model, log.first(), log.size(), lineLength, 1), 0);
    QCOMPARE(modelMismatches(log.reader(), model, log.first(), log.size(), lineLength, 2), 0);
    QCOMPARE(modelMismatches(*midway, model, midway->first(), midway->size(), lineLength, 3), 0);

    // Dropped down to the newest block, the log keeps no run chunk of the
    // entries gone: two blocks (arena, records), one run chunk and a little.
    const ResponseEntries::Reader beforeDrops = log.reader();
    while (log.dropOldest()) {
    }
    QVERIFY2(log.memoryUsage() < 4 * mib + mib / 2,
             qPrintable(QStringLiteral("%1 bytes").arg(log.memoryUsage())));
    QCOMPARE(modelMismatches(log, model, log.first(), log.size(), lineLength, 4), 0);
    // The Readers taken before keep theirs through the drops and a clear,
    // and the cleared log starts its runs again.
    log.clear();
    log.append("new", 7, false, LineEnding::cr);
    log.append("new", 7, false, LineEnding::cr);
    log.append("NEW", 7, true, LineEnding::cr);
    QCOMPARE(log.entry(1).timestamp, 7);
    QVERIFY(!log.isCommand(1) && log.isCommand(2));
    QCOMPARE(
        modelMismatches(beforeDrops, model, beforeDrops.first(), beforeDrops.size(), lineLength, 5),
        0);
    QCOMPARE(modelMismatches(*midway, model, midway->first(), midway->size(), lineLength, 6), 0);
}

void TestResponseEntries::markingACommandLeavesItsNeighbours() {
    // Entries of one moment with the same flags share a run: marking the
    // last command must change it alone, and it must not pass to what follows.
    ResponseEntries log;
    log.append("rx", 5, false, LineEnding::cr);
    log.append("A", 5, true, LineEnding::cr);
    log.append("B", 5, true, LineEnding::cr); // as A in all but the mark
    log.markLastAnsweredInTerminal();
    log.append("c", 5, false, LineEnding::cr);
    log.append("d", 5, false, LineEnding::cr);
    log.append("E", 5, true, LineEnding::cr);
    log.append("f", 5, false, LineEnding::cr);
    const std::vector<bool> commands{false, true, true, false, false, true, false};
    const std::vector<bool> marked{false, false, true, false, false, false, false};
    const ResponseEntries::Reader reader = log.reader();
    for (qsizetype i = 0; i < log.size(); ++i) {
        for (const ResponseEntries::Entry& e : {log.entry(i), reader.entry(i)}) {
            QCOMPARE(e.isCommand, commands[size_t(i)]);
            QCOMPARE(e.answeredInTerminal, marked[size_t(i)]);
            QCOMPARE(e.timestamp, 5);
        }
    }
    QCOMPARE(log.withContext(1).answerSummary(), QStringLiteral("no answer"));
    QCOMPARE(log.answersOf(2).count, 2);
}

QTEST_GUILESS_MAIN(TestResponseEntries)
#include "test_response_entries.moc"
