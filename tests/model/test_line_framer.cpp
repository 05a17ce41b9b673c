/*
 * Checks LineFramer, which cuts a received byte stream into lines at the chosen ending and keeps
 * the unfinished rest pending. Lines is the sink: the framer calls it with each closed line as two
 * views, head and tail, plus the ending that closed it. feed, flush and setEnding each return a
 * byte count, which the tests add up and compare with the bytes received minus those still
 * pending. The tests cover independence from chunk boundaries, the time-out flush, a change of
 * ending with text pending, and long lines handed whole to a sink's adopt.
 */
#include "model/line_framer.h"

#include <QTest>

Q_DECLARE_METATYPE(LineEnding)

namespace {
// Collects what the framer closes.
struct Lines {
    QList<QByteArray> texts;
    QList<LineEnding> endings;
    qint64 bytes = 0; // as the framer reports them

    // A closed line can come as two views; joined, they give its bytes without the separator.
    void operator()(QByteArrayView head, QByteArrayView tail, LineEnding ending) {
        texts << head.toByteArray() + tail.toByteArray();
        endings << ending;
    }
    // Also true for an empty list, so cases that close no line pass.
    bool allClosedBy(LineEnding ending) const {
        return std::all_of(endings.begin(), endings.end(),
                           [ending](LineEnding e) { return e == ending; });
    }
};

// The same, also taking long lines whole; remembers which came that way.
struct AdoptingLines : Lines {
    // One flag per line, in arrival order, true where the line came through adopt.
    QList<bool> adopted;
    void operator()(QByteArrayView head, QByteArrayView tail, LineEnding ending) {
        Lines::operator()(head, tail, ending);
        adopted << false;
    }
    // Takes the framer's buffer by rvalue. The test expects long lines that waited pending to
    // arrive here, not through the views.
    void adopt(QByteArray&& line, LineEnding ending) {
        texts << std::move(line);
        endings << ending;
        adopted << true;
    }
};

// Adds up the counts the framer returns across all chunks, so the total covers only closed bytes.
Lines feedChunks(LineFramer& framer, const QList<QByteArray>& chunks) {
    Lines lines;
    for (const QByteArray& chunk : chunks)
        lines.bytes += framer.feed(chunk, lines);
    return lines;
}
} // namespace

class TestLineFramer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyChunkingGivesTheSameLines_data();
    void everyChunkingGivesTheSameLines();
    void flushClosesPendingText();
    void endingChangeCutsPendingText_data();
    void endingChangeCutsPendingText();
    void longLinesHandedOverWhole_data();
    void longLinesHandedOverWhole();
};

void TestLineFramer::everyChunkingGivesTheSameLines_data() {
    QTest::addColumn<LineEnding>("ending");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("pending");

    // With lf only LF separates, so the CR before it stays in "A\r", and two LFs in a row close an
    // empty line.
    QTest::newRow("lf keeps cr") << LineEnding::lf << QByteArray("A\r\nB\n\nC")
                                 << QList<QByteArray>{"A\r", "B", ""} << QByteArray("C");
    QTest::newRow("cr keeps lf") << LineEnding::cr << QByteArray("\nA\rB\r\rX")
                                 << QList<QByteArray>{"\nA", "B", ""} << QByteArray("X");
    // With crlf a lone CR or LF is content. The trailing CR stays pending, since its LF could
    // still come in a later chunk.
    QTest::newRow("crlf, lone cr and lf are content")
        << LineEnding::crlf << QByteArray("a\rb\nc\r\n\r\rx\r\n\r")
        << QList<QByteArray>{"a\rb\nc", "\r\rx"} << QByteArray("\r");
    // In "\r\r\n" the first CR is content and the pair after it closes the line.
    QTest::newRow("crlf, cr before the separator") << LineEnding::crlf << QByteArray("\r\r\n\n\r\n")
                                                   << QList<QByteArray>{"\r", "\n"} << QByteArray();
    QTest::newRow("crlf, empty lines") << LineEnding::crlf << QByteArray("\r\n\r\nEND\r\n")
                                       << QList<QByteArray>{"", "", "END"} << QByteArray();
    // Zero and high bytes pass through unchanged; the arrays are built with explicit sizes so the
    // zero bytes are kept.
    QTest::newRow("binary bytes") << LineEnding::cr << QByteArray("\0\xFF\r\0", 4)
                                  << QList<QByteArray>{QByteArray("\0\xFF", 2)}
                                  << QByteArray("\0", 1);
    // none never closes a line on feed; only flush or a change of ending can.
    QTest::newRow("none keeps everything pending")
        << LineEnding::none << QByteArray("AB\r\nC\n") << QList<QByteArray>{}
        << QByteArray("AB\r\nC\n");
}

// The stream whole, cut at every byte boundary, cut at every pair of
// boundaries, and byte by byte: the framer must not care where chunks end.
void TestLineFramer::everyChunkingGivesTheSameLines() {
    QFETCH(LineEnding, ending);
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, pending);

    QList<QList<QByteArray>> chunkings;
    // The stream whole, then every split into three chunks at i <= j, empty chunks included (15
    // splits for a 4-byte stream), and finally byte by byte.
    chunkings << QList<QByteArray>{stream};
    const qsizetype n = stream.size();
    for (qsizetype i = 0; i <= n; ++i) {
        for (qsizetype j = i; j <= n; ++j)
            chunkings << QList<QByteArray>{stream.left(i), stream.mid(i, j - i), stream.mid(j)};
    }
    QList<QByteArray> bytewise;
    for (const char c : stream)
        bytewise << QByteArray(1, c);
    chunkings << bytewise;

    for (const QList<QByteArray>& chunks : chunkings) {
        // A fresh framer for each chunking, since pending text would otherwise carry over.
        LineFramer framer(ending);
        const Lines got = feedChunks(framer, chunks);
        // The chunks joined by '|' and shown in hex when a check fails, to tell which cut broke
        // it.
        const QByteArray where = chunks.join('|').toHex(' ');
        QVERIFY2(got.texts == lines, where.constData());
        QVERIFY(got.allClosedBy(ending));
        QVERIFY2(framer.pending() == pending, where.constData());
        // Every byte is counted once, when its line closes.
        QCOMPARE(got.bytes, n - pending.size());
    }
}

void TestLineFramer::flushClosesPendingText() {
    LineFramer framer(LineEnding::none);
    Lines lines = feedChunks(framer, {"AB", "C\r", "D"});
    QVERIFY(lines.texts.isEmpty());
    // flush returns the bytes it closed: all 5 pending ones, as one line with ending none.
    QCOMPARE(framer.flush(lines), 5);
    QCOMPARE(lines.texts, QList<QByteArray>{"ABC\rD"});
    QCOMPARE(lines.endings, QList<LineEnding>{LineEnding::none});
    QVERIFY(framer.pending().isEmpty());
    // Nothing pending: no empty line.
    QCOMPARE(framer.flush(lines), 0);
    QCOMPARE(lines.texts.size(), 1);

    // With a separator ending, the time-out closes the unfinished line.
    LineFramer lf(LineEnding::lf);
    // In "x\ny" the LF closes x; y stays pending until flush closes it with ending none and counts
    // its 1 byte.
    Lines more = feedChunks(lf, {"x\ny"});
    QCOMPARE(lf.flush(more), 1);
    QCOMPARE(more.texts, (QList<QByteArray>{"x", "y"}));
    QCOMPARE(more.endings, (QList<LineEnding>{LineEnding::lf, LineEnding::none}));
    // The flush left nothing pending, so z starts a new line rather than joining y.
    more.bytes += lf.feed(QByteArrayView("z\n"), more);
    QCOMPARE(more.texts.last(), QByteArray("z"));
}

void TestLineFramer::endingChangeCutsPendingText_data() {
    QTest::addColumn<LineEnding>("from");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<LineEnding>("to");
    QTest::addColumn<QList<QByteArray>>("lines"); // closed by `to`
    QTest::addColumn<QByteArray>("pending");
    QTest::addColumn<QByteArray>("next");         // fed after the change
    QTest::addColumn<QList<QByteArray>>("after"); // every line, closed by `to`

    // Under none all of "A\rB\rC" was pending. Switching to cr closes A and B from it, and C joins
    // the bytes fed next.
    QTest::newRow("none to cr") << LineEnding::none << QByteArray("A\rB\rC") << LineEnding::cr
                                << QList<QByteArray>{"A", "B"} << QByteArray("C")
                                << QByteArray("D\r") << QList<QByteArray>{"A", "B", "CD"};
    // The last CR cannot close a line under crlf until its LF arrives in the next feed.
    QTest::newRow("none to crlf, cr waits for its lf")
        << LineEnding::none << QByteArray("A\r\nB\r") << LineEnding::crlf << QList<QByteArray>{"A"}
        << QByteArray("B\r") << QByteArray("\n") << QList<QByteArray>{"A", "B"};
    QTest::newRow("crlf to lf") << LineEnding::crlf << QByteArray("a\rb\nc") << LineEnding::lf
                                << QList<QByteArray>{"a\rb"} << QByteArray("c") << QByteArray("\n")
                                << QList<QByteArray>{"a\rb", "c"};
    // x\r was pending under lf; under crlf its CR waits like any other, and the LF fed next closes
    // x.
    QTest::newRow("lf to crlf, nothing to cut")
        << LineEnding::lf << QByteArray("x\r") << LineEnding::crlf << QList<QByteArray>{}
        << QByteArray("x\r") << QByteArray("\n") << QList<QByteArray>{"x"};
    // Back to none nothing closes, even with a CR in the bytes fed afterwards.
    QTest::newRow("cr to none keeps it pending")
        << LineEnding::cr << QByteArray("X") << LineEnding::none << QList<QByteArray>{}
        << QByteArray("X") << QByteArray("\rY") << QList<QByteArray>{};
}

void TestLineFramer::endingChangeCutsPendingText() {
    QFETCH(LineEnding, from);
    QFETCH(QByteArray, received);
    QFETCH(LineEnding, to);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, pending);
    QFETCH(QByteArray, next);
    QFETCH(QList<QByteArray>, after);

    LineFramer framer(from);
    Lines got = feedChunks(framer, {received});
    QVERIFY(got.texts.isEmpty());
    // setEnding reports the bytes of the lines it closed, counted the same way as feed's.
    got.bytes += framer.setEnding(to, got);
    QCOMPARE(framer.ending(), to);
    QCOMPARE(got.texts, lines);
    QCOMPARE(framer.pending(), pending);
    QCOMPARE(got.bytes, received.size() - pending.size());
    got.bytes += framer.feed(next, got);
    QCOMPARE(got.texts, after);
    QVERIFY(got.allClosedBy(to));
    // Every received byte not still pending has been counted exactly once over both steps.
    QCOMPARE(got.bytes, received.size() + next.size() - framer.pending().size());
}

QTEST_GUILESS_MAIN(TestLineFramer)
#include "test_line_framer.moc"

void TestLineFramer::longLinesHandedOverWhole_data() {
    QTest::addColumn<LineEnding>("ending");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<int>("splitInSeparator"); // bytes of the separator in the second chunk
    QTest::newRow("lf") << LineEnding::lf << QByteArray("\n") << 1;
    QTest::newRow("cr") << LineEnding::cr << QByteArray("\r") << 1;
    QTest::newRow("crlf") << LineEnding::crlf << QByteArray("\r\n") << 2;
    // Only the CR comes with the second chunk; the LF opens the third.
    QTest::newRow("crlf split between chunks") << LineEnding::crlf << QByteArray("\r\n") << 1;
    // With none there is no separator: x, the long line and short form one pending line that only
    // the flush closes.
    QTest::newRow("none, closed by the time-out") << LineEnding::none << QByteArray() << 0;
}

// A line that waited in the pending buffer and is long goes to the sink as
// that buffer; its bytes, its neighbours and the count stay exact.
void TestLineFramer::longLinesHandedOverWhole() {
    QFETCH(LineEnding, ending);
    QFETCH(QByteArray, separator);
    QFETCH(int, splitInSeparator);
    // The length is twice handOverBytes plus 7, so both halves (handOverBytes + 3 and + 4 bytes)
    // exceed handOverBytes. The '<' and '>' at its ends show a lost or moved first or last byte.
    QByteArray longLine(2 * LineFramer::handOverBytes + 7, 'a');
    longLine[0] = '<';
    longLine[longLine.size() - 1] = '>';
    const qsizetype half = longLine.size() / 2;
    // The long line in two chunks, the first long enough to be handed over,
    // then its separator (perhaps split) and a short line.
    const QList<QByteArray> chunks{
        "x" + separator + longLine.left(half),
        longLine.mid(half) + separator.left(splitInSeparator),
        separator.mid(splitInSeparator) + "short" + separator,
    };
    LineFramer framer(ending);
    AdoptingLines lines;
    for (const QByteArray& chunk : chunks)
        lines.bytes += framer.feed(chunk, lines);
    // The flush closes what is left: the whole stream under none, nothing under the other endings.
    lines.bytes += framer.flush(lines);
    if (ending == LineEnding::none) {
        QCOMPARE(lines.texts.size(), 1);
        QVERIFY(lines.texts[0] == chunks.join());
        // Under none the single line is adopted, so a long line closed by flush also goes through
        // adopt.
        QCOMPARE(lines.adopted, QList<bool>{true});
    } else {
        QCOMPARE(lines.texts.size(), 3);
        QCOMPARE(lines.texts[0], QByteArray("x"));
        QVERIFY(lines.texts[1] == longLine);
        QCOMPARE(lines.texts[2], QByteArray("short"));
        // Only the long line is adopted; x and short arrive through the views.
        QCOMPARE(lines.adopted, (QList<bool>{false, true, false}));
    }
    // The total includes every separator byte, whether the line was adopted or not.
    QCOMPARE(lines.bytes, chunks.join().size());
    QVERIFY(framer.pending().isEmpty());
}
