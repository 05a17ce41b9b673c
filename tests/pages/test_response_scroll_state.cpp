/*
 * Tests ResponseScrollState against List, a fake that implements its Entries interface with
 * parallel vectors of log positions and pixel heights. Each test builds the List, builds the state
 * on it, sets a viewport, and calls entriesChanged after each change to the list. It then checks
 * the top entry, the pixel offset into that entry, the scroll bar, following, and the selection.
 * endY rebuilds the tail's bottom edge from top and topOffset to show that following keeps the
 * newest entry at the viewport's bottom. Selections go in as log positions and come back as shown
 * indexes, so filtering and trimming can be modelled by gaps and front erasure.
 */
#include "pages/response/response_scroll_state.h"

#include <QTest>
#include <climits>
#include <vector>

using Selection = ResponseScrollState::Selection;
using Position = ResponseScrollState::Position;
// Registers the types so QTest::addColumn and QFETCH can carry them in data-driven rows.
Q_DECLARE_METATYPE(Position)
Q_DECLARE_METATYPE(std::optional<Selection>)

namespace {
// The shown entries: log positions (a filter may skip some) and heights.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, never deleted via its base
struct List final : ResponseScrollState::Entries {
    // Shown entry i has log position logs[i]; values only increase, and gaps stand for entries a
    // filter hides.
    std::vector<qsizetype> logs;
    std::vector<int> heights;
    // Next log position append hands out; trimFront does not reset it, so positions stay unique
    // after trimming.
    qsizetype nextLog = 0;

    qsizetype count() const override { return qsizetype(logs.size()); }
    // at() throws on an index past count(), so a stray index from the state fails the test instead
    // of reading past the end.
    qsizetype logIndex(qsizetype shown) const override { return logs.at(size_t(shown)); }
    int height(qsizetype shown) override { return heights.at(size_t(shown)); }

    void append(int n, int height = 10) {
        for (int i = 0; i < n; ++i) {
            logs.push_back(nextLog++);
            heights.push_back(height);
        }
    }
    // The response limit drops the oldest shown entries.
    void trimFront(int n) {
        // Requires n <= count(); both vectors lose the same n so they stay parallel.
        logs.erase(logs.begin(), logs.begin() + n);
        heights.erase(heights.begin(), heights.begin() + n);
    }
};

// Pixels from the top of the viewport to the bottom of the last entry.
int endY(List& list, const ResponseScrollState& state) {
    // Starts negative because the first topOffset pixels of the top entry are scrolled above the
    // viewport; e.g. top 36, offset 5, fifty 10 px entries gives -5 + 14 * 10 = 135.
    int y = -state.topOffset();
    for (qsizetype i = state.top(); i < list.count(); ++i)
        y += list.height(i);
    return y;
}
} // namespace

namespace QTest {
// Lets QCOMPARE print a mismatched selection as "firstShown:firstOffset - lastShown:lastOffset",
// or "none".
template <> char* toString(const std::optional<Selection>& s) {
    if (!s)
        return qstrdup("none");
    return qstrdup(QByteArray::number(s->firstShown) + ':' + QByteArray::number(s->firstOffset) +
                   " - " + QByteArray::number(s->lastShown) + ':' +
                   QByteArray::number(s->lastOffset));
}
} // namespace QTest

class TestResponseScrollState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsTheTail_data();
    void followsTheTail();
    void staysPutWhenScrolledUpWhileLinesArrive();
    void keepsThePlaceWhenOldEntriesAreTrimmed();
    void scrollBarAndKeys();
    void clearedLogForgetsPlaceAndSelection();
    void nothingMovesBeforeLayout();
    void selection_data();
    void selection();
    void selectionCommands();
};

void TestResponseScrollState::followsTheTail_data() {
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<int>("viewport");
    QTest::addColumn<qsizetype>("top");
    QTest::addColumn<int>("topOffset");
    QTest::addColumn<qsizetype>("barMaximum");

    QTest::newRow("shorter than the viewport") << QList<int>(3, 10) << 100 << 0ll << 0 << 0ll;
    QTest::newRow("exactly full") << QList<int>(10, 10) << 100 << 0ll << 0 << 0ll;
    // Eleven 10 px entries are 110 px against 100, so one whole entry sits above: top 1, offset 0.
    QTest::newRow("one more") << QList<int>(11, 10) << 100 << 1ll << 0 << 1ll;
    // 200 px against 95 leaves 105 px above: ten whole entries plus 5 px of the eleventh, so top
    // 10, offset 5.
    QTest::newRow("top entry cut") << QList<int>(20, 10) << 95 << 10ll << 5 << 11ll;
    // The 300 px entry becomes the top, scrolled 200 px so its bottom meets the 100 px viewport's
    // bottom.
    QTest::newRow("last entry taller than the viewport")
        << QList<int>{10, 10, 300} << 100 << 2ll << 200 << 2ll;
    // 155 px against 60 leaves 95 px above: 50 + 30 whole, then 15 px into the 40 px entry, so top
    // 2, offset 15.
    QTest::newRow("mixed heights") << QList<int>{50, 30, 40, 20, 15} << 60 << 2ll << 15 << 3ll;
}

void TestResponseScrollState::followsTheTail() {
    QFETCH(QList<int>, heights);
    QFETCH(int, viewport);
    QFETCH(qsizetype, top);
    QFETCH(int, topOffset);
    QFETCH(qsizetype, barMaximum);
    List list;
    ResponseScrollState state(list);
    state.setViewport(400, viewport);
    // With a viewport set, this first call lays the state out even though nothing is shown yet.
    state.entriesChanged(false);
    QVERIFY(state.isLaidOut());
    QVERIFY(state.isFollowing()); // an empty list is at its end
    for (const int h : heights)
        list.append(1, h);
    state.entriesChanged(false);
    QVERIFY(state.isFollowing());
    QCOMPARE(state.top(), top);
    QCOMPARE(state.topOffset(), topOffset);
    QCOMPARE(state.scrollBar().maximum, barMaximum);
    QCOMPARE(state.scrollBar().value, barMaximum);
    // The newest entry ends at the bottom once the list fills the viewport.
    const int end = endY(list, state);
    // A list shorter than the viewport stays at top 0 and may end above the bottom edge.
    QVERIFY(end == viewport || (top == 0 && topOffset == 0 && end <= viewport));

    // New entries are followed.
    list.append(7, 12);
    state.entriesChanged(false);
    QVERIFY(state.isFollowing());
    QCOMPARE(endY(list, state), viewport);
}

void TestResponseScrollState::staysPutWhenScrolledUpWhileLinesArrive() {
    List list;
    list.append(50);
    ResponseScrollState state(list);
    state.setViewport(400, 100);
    state.follow();
    // Fifty 10 px entries are 500 px against a 100 px viewport, so 400 px (40 entries) lie above.
    QCOMPARE(state.top(), 40);

    // 400 - 35 = 365 px above the viewport: 36 whole entries and 5 px of the next.
    QVERIFY(state.scrollBy(-35));
    QVERIFY(!state.isFollowing());
    QCOMPARE(state.top(), 36);
    QCOMPARE(state.topOffset(), 5);
    const qsizetype topLog = list.logIndex(state.top());

    list.append(20);
    state.entriesChanged(false);
    QVERIFY(!state.isFollowing());
    QCOMPARE(list.logIndex(state.top()), topLog);
    QCOMPARE(state.topOffset(), 5);
    QCOMPARE(state.scrollBar().value, 36);
    // 70 entries now, so the bar reaches 60; the value stays 36 because nothing was removed before
    // the top entry.
    QCOMPARE(state.scrollBar().maximum, 60);

    // Scrolling back down until the end is in view follows again.
    QVERIFY(state.scrollBy(10 * 24 - 6));
    QVERIFY(!state.isFollowing());
    QVERIFY(state.scrollBy(1));
    QVERIFY(state.isFollowing());
    list.append(3);
    state.entriesChanged(false);
    // 73 entries are 730 px, and 730 - 100 = 630 px above gives top 63.
    QCOMPARE(state.top(), 63);
    QCOMPARE(endY(list, state), 100);
}

void TestResponseScrollState::keepsThePlaceWhenOldEntriesAreTrimmed() {
    List list;
    list.append(100);
    ResponseScrollState state(list);
    state.setViewport(400, 100);
    state.follow();
    // Following puts log 90 at the top (900 px); 900 - 393 = 507 px is log 50 plus 7 px.
    state.scrollBy(-393); // from log 90 up to log 50, 7 px of it scrolled away
    QCOMPARE(list.logIndex(state.top()), 50);
    QCOMPARE(state.topOffset(), 7);

    // A limit of 100 entries: 20 new ones push the 20 oldest out.
    list.append(20);
    list.trimFront(20);
    state.entriesChanged(false);
    // Twenty fewer entries before log 50 move it from shown 50 to shown 30, and its offset is
    // kept.
    QCOMPARE(state.top(), 30);
    QCOMPARE(list.logIndex(state.top()), 50);
    QCOMPARE(state.topOffset(), 7);
    QVERIFY(!state.isFollowing());

    // The top entry itself is trimmed: the place moves to the oldest shown.
    list.append(40);
    list.trimFront(40);
    // This trim removes logs 20 to 59, log 50 among them; the offset resets because it belonged to
    // the removed entry.
    state.entriesChanged(false);
    QCOMPARE(state.top(), 0);
    QCOMPARE(list.logIndex(state.top()), 60);
    QCOMPARE(state.topOffset(), 0);
    QVERIFY(!state.isFollowing());
}

void TestResponseScrollState::scrollBarAndKeys() {
    List list;
    list.append(30);
    ResponseScrollState state(list);
    state.setViewport(400, 100);
    state.entriesChanged(false);
    // Thirty 10 px entries against 100 px leave 20 entries that can scroll above.
    QCOMPARE(state.scrollBar().maximum, 20);

    // A move to 5 with false only scrolls; the move to the maximum 20 with true resumes following.
    state.scrollBarMoved(5, false);
    QCOMPARE(state.top(), 5);
    QCOMPARE(state.scrollBar().value, 5);
    QVERIFY(!state.isFollowing());
    state.scrollBarMoved(20, true);
    QVERIFY(state.isFollowing());

    state.scrollToTop();
    QCOMPARE(state.top(), 0);
    QCOMPARE(state.topOffset(), 0);
    QVERIFY(!state.isFollowing());
    // scrollBy returns false when it moves nothing.
    QVERIFY(!state.scrollBy(0));
    // Up at the top stays at the top.
    QVERIFY(state.scrollBy(-50));
    QCOMPARE(state.top(), 0);
    QCOMPARE(state.topOffset(), 0);
    state.follow();
    QVERIFY(state.isFollowing());
    QCOMPARE(state.top(), 20);
}

void TestResponseScrollState::clearedLogForgetsPlaceAndSelection() {
    List list;
    list.append(50);
    ResponseScrollState state(list);
    state.setViewport(400, 100);
    state.entriesChanged(false);
    // Scrolls away from the end so the clear below has a place to forget.
    state.scrollBy(-100);
    state.selectAll();
    QVERIFY(state.hasSelection());

    list.logs.clear();
    list.heights.clear();
    // Passing true reports a clear: the selection and the place go, and following resumes even
    // though it was off.
    state.entriesChanged(true);
    QVERIFY(!state.hasSelection());
    QCOMPARE(state.top(), 0);
    QVERIFY(state.isFollowing());
    QVERIFY(!state.scrollBy(10));
    // Lines after the clear are followed from the start.
    list.append(20);
    state.entriesChanged(false);
    QVERIFY(state.isFollowing());
    // Twenty 10 px entries against 100 px give top 10.
    QCOMPARE(state.top(), 10);
}

void TestResponseScrollState::nothingMovesBeforeLayout() {
    List list;
    list.append(50);
    ResponseScrollState state(list);
    // Without a viewport the state is not laid out and does not start following.
    state.entriesChanged(false);
    QVERIFY(!state.isLaidOut());
    QVERIFY(!state.isFollowing());
    QCOMPARE(state.top(), 0);
    // Laid out, a new list shows its start.
    state.setViewport(400, 100);
    state.settle();
    QVERIFY(state.isLaidOut());
    QCOMPARE(state.top(), 0);
    QVERIFY(!state.isFollowing());
}

void TestResponseScrollState::selection_data() {
    QTest::addColumn<QList<qsizetype>>("shownLogs");
    QTest::addColumn<Position>("anchor");
    QTest::addColumn<Position>("cursor");
    QTest::addColumn<std::optional<Selection>>("expected");

    // Entries 0, 2, 3, 5, 8 of the log are shown (a filter hides the rest).
    const QList<qsizetype> shown{0, 2, 3, 5, 8};
    // Logs 2 and 5 are shown at 1 and 3; the offsets are kept as given.
    QTest::newRow("across entries")
        << shown << Position{2, 3} << Position{5, 1} << std::optional(Selection{1, 3, 3, 1});
    QTest::newRow("dragged backwards")
        << shown << Position{5, 1} << Position{2, 3} << std::optional(Selection{1, 3, 3, 1});
    QTest::newRow("inside one entry")
        << shown << Position{3, 4} << Position{3, 1} << std::optional(Selection{2, 1, 2, 4});
    QTest::newRow("empty") << shown << Position{3, 4} << Position{3, 4}
                           << std::optional<Selection>();
    // Default positions stand for no press, which selects nothing.
    QTest::newRow("nothing pressed")
        << shown << Position{} << Position{} << std::optional<Selection>();
    // After a change of filter or limit the ends may no longer be shown.
    QTest::newRow("start hidden: from the next shown")
        << shown << Position{1, 4} << Position{3, 2} << std::optional(Selection{1, 0, 2, 2});
    // Log 7 is hidden, so the end falls back to log 5 (shown 3); INT_MAX marks that entry's end.
    QTest::newRow("end hidden: to the end of the one before")
        << shown << Position{2, 1} << Position{7, 2} << std::optional(Selection{1, 1, 3, INT_MAX});
    QTest::newRow("start trimmed away") << QList<qsizetype>{3, 5, 8} << Position{0, 2}
                                        << Position{5, 2} << std::optional(Selection{0, 0, 1, 2});
    // Both ends lie before log 5, so no shown entry is between them.
    QTest::newRow("all of it trimmed away")
        << QList<qsizetype>{5, 8} << Position{0, 2} << Position{3, 2} << std::optional<Selection>();
    QTest::newRow("nothing shown")
        << QList<qsizetype>{} << Position{0, 0} << Position{3, 2} << std::optional<Selection>();
}

void TestResponseScrollState::selection() {
    QFETCH(QList<qsizetype>, shownLogs);
    QFETCH(Position, anchor);
    QFETCH(Position, cursor);
    QFETCH(std::optional<Selection>, expected);
    List list;
    // The heights are arbitrary; selection is worked out without a viewport or layout.
    list.logs.assign(shownLogs.begin(), shownLogs.end());
    list.heights.assign(shownLogs.size(), 10);
    ResponseScrollState state(list);
    state.pressAt(anchor, false);
    state.dragTo(cursor);
    QCOMPARE(state.selection(), expected);
    QCOMPARE(state.hasSelection(), expected.has_value());
}

void TestResponseScrollState::selectionCommands() {
    List list;
    list.logs = {0, 2, 3, 5, 8};
    list.heights.assign(5, 10);
    ResponseScrollState state(list);
    // Shift without an anchor starts one.
    state.pressAt({2, 3}, true);
    state.dragTo({5, 1});
    QCOMPARE(state.selection(), std::optional(Selection{1, 3, 3, 1}));
    // Shift+press moves the cursor and keeps the anchor.
    state.pressAt({8, 2}, true);
    // Log 8 is shown 4; the anchor at log 2, offset 3 is unchanged.
    QCOMPARE(state.selection(), std::optional(Selection{1, 3, 4, 2}));
    // A plain press starts over: nothing selected yet.
    state.pressAt({3, 0}, false);
    QVERIFY(!state.hasSelection());
    // Selects log 5 whole: shown 3 from offset 0 to INT_MAX.
    state.selectEntry(5);
    QCOMPARE(state.selection(), std::optional(Selection{3, 0, 3, INT_MAX}));
    state.selectAll();
    QCOMPARE(state.selection(), std::optional(Selection{0, 0, 4, INT_MAX}));
    // New entries after a select-all are not part of it.
    list.logs.push_back(9);
    list.heights.push_back(10);
    QCOMPARE(state.selection(), std::optional(Selection{0, 0, 4, INT_MAX}));
}

// Runs the tests under a QCoreApplication, because none of them creates widgets.
QTEST_GUILESS_MAIN(TestResponseScrollState)
#include "test_response_scroll_state.moc"
