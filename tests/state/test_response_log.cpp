/*
 * Exercises ResponseLog inside a full StateRoot built on a FakePlatform and a PtySerialPortApi. It
 * checks how received chunks become log entries under each line ending and receive time-out, and
 * how commands and separators interleave with them. It checks how patterns, option flags and a
 * link choice turn the log into the two views, and how a memory budget or a failed allocation
 * drops lines while the counters stay exact. Each test gets a fresh root from init() and loses it
 * in cleanup(), and sets the communication settings before feeding data, because the ending in
 * force when bytes arrive decides where lines are cut. Worker results are checked only after
 * settle(), and the filtered views are compared with PlainFilter, a single-threaded reference over
 * the same entries.
 */
#include "core/notice_queue.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "state/response_log.h"
#include "state/state_root.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "support/rx_pieces.h"

#include "model/response_line.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <string>

using Chunks = QList<QByteArray>;
// Lets LineEnding serve as a column type in the data-driven tests below; QTest::addColumn needs
// the type registered with the meta-type system.
Q_DECLARE_METATYPE(LineEnding)

namespace {
// Copies each entry's bytes, in view order, into owned QByteArrays, so the result can be compared
// with an expected list however the view and log change afterwards.
QList<QByteArray> texts(const ResponseView& view) {
    QList<QByteArray> out;
    for (qsizetype i = 0; i < view.count(); ++i)
        out << view.entry(i).bytes.toByteArray();
    return out;
}
// `n` CR-terminated lines of 35 "x": each search of (x+)+\d on one of them
// gives up at the engine's effort bound.
QByteArray costlyLines(int n) {
    // With LineEnding::cr each repetition closes as one entry of 35 x with no ending; three lines,
    // for instance, are 108 bytes fed and three entries logged.
    return (QByteArray(35, 'x') + '\r').repeated(n);
}

// The filter done the plain way: every entry, one thread, text or hex form.
// A search that gives up counts as a pass (the log shows such lines).
struct PlainFilter {
    // rx holds received lines that pass and never a command; all holds every shown log index,
    // commands included, in ascending order once the constructor has sorted it.
    std::vector<qsizetype> rx, all;
    // With `keepTogether`, a line also passes when its command (of its link)
    // does, and a command shows above the first of its lines that passes.
    // With `links`, only entries of those links (and separators) pass.
    PlainFilter(const ResponseEntries& log, const EcmaRegExp& expression, bool keepTogether = false,
                const std::vector<quint8>& links = {}) {
        // Per-link state: the log index of that link's latest command (-1 before any), whether
        // that command passed by itself, and whether it has been put into all yet, so that a
        // command is added at most once.
        struct Group {
            qsizetype command = -1;
            bool passes = false, shown = false;
        };
        // One slot for each link number from 0 to 255, so groups[e.link] needs no lookup.
        std::vector<Group> groups(256);
        // The entries held: older ones were dropped for the memory budget.
        for (qsizetype i = log.first(); i < log.size(); ++i) {
            const ResponseEntries::Entry e = log.entry(i);
            // A link choice skips entries of other links but never a separator; with no choice
            // every entry goes on to the pattern test.
            if (!links.empty() && !e.isSeparator &&
                std::find(links.begin(), links.end(), e.link) == links.end())
                continue;
            // References into the group, so what this entry changes is seen by later entries of
            // the same link.
            qsizetype& command = groups[e.link].command;
            bool& commandPasses = groups[e.link].passes;
            bool& commandShown = groups[e.link].shown;
            // Room for three characters per byte; only the length hexInto reports is searched, so
            // the unused tail of the string never takes part in a match.
            std::string hex(size_t(e.bytes.size()) * 3, '\0');
            const qsizetype length = ResponseLine::hexInto(hex.data(), e.bytes, false);
            // An empty pattern lets everything pass, as the views do; otherwise any outcome but
            // NoMatch, on the raw bytes or on their hex form, passes, so a search that gives up
            // counts as a pass.
            bool pass = expression.pattern().isEmpty() ||
                        expression.searchOutcomeLatin1(e.bytes) != EcmaRegExp::Outcome::NoMatch ||
                        expression.searchOutcomeLatin1(QByteArrayView(hex.data(), length)) !=
                            EcmaRegExp::Outcome::NoMatch;
            // A command becomes its link's current command and is shown on its own merit; marking
            // it shown when it passes keeps a later answer from adding it a second time, and the
            // continue keeps commands out of rx.
            if (e.isCommand) {
                command = i;
                commandPasses = commandShown = pass;
                if (pass)
                    all.push_back(i);
                continue;
            }
            // Keeping answers together, every line after a passing command of the same link
            // passes, whatever its own text.
            if (keepTogether && command >= 0 && commandPasses)
                pass = true;
            if (!pass)
                continue;
            // A passing answer brings in its command if that is not shown yet: a failed command at
            // 6, a failing answer at 7 and a passing one at 8 give all 6, 8, and a second passing
            // answer at 9 adds only 9.
            if (keepTogether && command >= 0 && !commandShown) {
                all.push_back(command);
                commandShown = true;
            }
            all.push_back(i);
            rx.push_back(i);
        }
        // A command of one link may come to show after lines of another.
        std::sort(all.begin(), all.end());
    }
};

// Maps each view position to the log index it shows, the numbering PlainFilter uses.
std::vector<qsizetype> logIndices(const ResponseView& view) {
    std::vector<qsizetype> out;
    for (qsizetype i = 0; i < view.count(); ++i)
        out.push_back(view.logIndex(i));
    return out;
}
} // namespace

// QTest calls init() before and cleanup() after each slot below, once per data row for the
// data-driven ones, so no test sees another's log, settings or counters.
class TestResponseLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void lineAssembly_data();
    void lineAssembly();
    void oneNotificationPerChunk();
    void timeoutMergesChunks();
    void timeoutZeroMakesEachChunkAnEntry();
    void endingChangeCutsPendingText_data();
    void endingChangeCutsPendingText();
    void commandsInterleave();
    void terminalEmulationBypassesLog();
    void filter_data();
    void filter();
    void invalidPatternKeepsFilter();
    void optionWithoutPatternSetsEmptyPattern();
    void filterAppliesToNewLines();
    void largeRefilterRunsOnWorkers();
    void newPatternCancelsScan();
    void costlyLinesAreShownAndCounted();
    void filteredViewsMatchPlainFilter_data();
    void filteredViewsMatchPlainFilter();
    void eachLinkCutsItsOwnLines_data();
    void eachLinkCutsItsOwnLines();
    void receiveTimeOutPerLink();
    void linkChoiceKeepsSeparatorsAndReturnsToAll();
    void clearKeepsPendingLine();
    void floodStaysWithinBudget_data();
    void floodStaysWithinBudget();
    void outOfMemoryLosesLinesNotTheProgram();

private:
    void fillFilterFixture();
    // Waits until the filter's workers have reported every entry of the log.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(resp->isUpToDate(), 60000); }

    std::unique_ptr<FakePlatform> m_platform;
    // The link, its routing, the log and the settings it follows.
    std::unique_ptr<StateRoot> m_root;
    // These point into m_root and are set in init(); after cleanup() they dangle until init() runs
    // again, as the invalid-pattern test does midway.
    ResponseLog* resp = nullptr;
    DeviceConnection* conn = nullptr;
    CommSettingsStore* comm = nullptr;
};

// The platform is built first because the root is constructed from it; the three shortcuts are
// refreshed so they point into the new root.
void TestResponseLog::init() {
    m_platform = std::make_unique<FakePlatform>();
    m_root = std::make_unique<StateRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
    m_root->noticeQueue().setHostAttached(true);
    resp = &m_root->responseLog();
    conn = &m_root->deviceConnection();
    comm = &m_root->commSettingsStore();
}

// The root goes before the platform it was built from.
void TestResponseLog::cleanup() {
    m_root.reset();
    m_platform.reset();
}

// rxCount is the bytes of closed lines, endings included, and leaves out text still pending: in
// the first row AB and C CR D are five bytes, D waits, so four are counted.
void TestResponseLog::lineAssembly_data() {
    QTest::addColumn<LineEnding>("ending");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<qint64>("rxCount");

    QTest::newRow("cr across chunks") << LineEnding::cr << Chunks{"AB", "C\rD"}
                                      << QList<QByteArray>{"ABC"} << QByteArray("D") << 4ll;
    QTest::newRow("cr cr") << LineEnding::cr << Chunks{"\r\r"} << QList<QByteArray>{"", ""}
                           << QByteArray() << 2ll;
    QTest::newRow("no separator") << LineEnding::lf << Chunks{"abc", "def"} << QList<QByteArray>{}
                                  << QByteArray("abcdef") << 0ll;
    QTest::newRow("lf keeps cr") << LineEnding::lf << Chunks{"A\r\nB\n"}
                                 << QList<QByteArray>{"A\r", "B"} << QByteArray() << 5ll;
    QTest::newRow("cr keeps lf") << LineEnding::cr << Chunks{"\nA\rB"} << QList<QByteArray>{"\nA"}
                                 << QByteArray("B") << 3ll;
    QTest::newRow("crlf split") << LineEnding::crlf << Chunks{"OK\r", "\nNEXT"}
                                << QList<QByteArray>{"OK"} << QByteArray("NEXT") << 4ll;
    QTest::newRow("crlf split, chunk is LF only") << LineEnding::crlf << Chunks{"OK\r", "\n"}
                                                  << QList<QByteArray>{"OK"} << QByteArray() << 4ll;
    // Only a CR directly followed by LF ends a line: the first chunk gives a CR b LF c, the lone
    // CR chunk stays pending and joins x, and 7 + 1 + 3 bytes make 11.
    QTest::newRow("crlf lone cr and lf stay")
        << LineEnding::crlf << Chunks{"a\rb\nc\r\n", "\r", "x\r\n"}
        << QList<QByteArray>{"a\rb\nc", "\rx"} << QByteArray() << 11ll;
    // The CR after A is followed by another CR, not by LF, so it stays in the line; the second CR
    // with its LF ends it.
    QTest::newRow("crlf cr cr lf") << LineEnding::crlf << Chunks{"A\r", "\r\n"}
                                   << QList<QByteArray>{"A\r"} << QByteArray() << 4ll;
    QTest::newRow("crlf lf then cr lf") << LineEnding::crlf << Chunks{"\n", "\r\n"}
                                        << QList<QByteArray>{"\n"} << QByteArray() << 3ll;
    QTest::newRow("many in one chunk")
        << LineEnding::lf << Chunks{"1\n22\n\n333\n4"} << QList<QByteArray>{"1", "22", "", "333"}
        << QByteArray("4") << 10ll;
    // Built with an explicit length because the literal starts with a NUL byte, which would
    // otherwise end it.
    QTest::newRow("binary bytes") << LineEnding::cr << Chunks{QByteArray("\0\xFF\r", 3)}
                                  << QList<QByteArray>{QByteArray("\0\xFF", 2)} << QByteArray()
                                  << 3ll;
}

// Without a filter both views are the received lines themselves, and every entry carries the
// ending that cut it and no command flag.
void TestResponseLog::lineAssembly() {
    QFETCH(LineEnding, ending);
    QFETCH(Chunks, chunks);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, buffer);
    QFETCH(qint64, rxCount);
    comm->rxLineEnding(ending);
    for (const QByteArray& c : chunks)
        resp->handleData(c);
    QCOMPARE(texts(resp->respAndCmdCollection()), lines);
    QCOMPARE(texts(resp->respCollection()), lines);
    for (const ResponseLine& line : resp->fullCollection().respLines()) {
        QCOMPARE(line.lineEnding, ending);
        QVERIFY(!line.isCommand);
    }
    QCOMPARE(resp->rxBuffer(), buffer);
    QCOMPARE(conn->rxCount(), rxCount);
    QVERIFY(!resp->isRxTimerActive());
}

// 500 lines in one chunk must cost one notification of each kind, not one per line; the counted
// bytes leave out the four pending bytes of tail.
void TestResponseLog::oneNotificationPerChunk() {
    comm->rxLineEnding(LineEnding::cr);
    QSignalSpy changed(resp, &ResponseLog::changed);
    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    QSignalSpy counters(&m_root->byteCounters(), &ByteCounters::changed);
    QByteArray chunk;
    for (int i = 0; i < 500; ++i)
        chunk += "LINE " + QByteArray::number(i) + '\r';
    chunk += "tail";
    resp->handleData(chunk);
    QCOMPARE(resp->fullCollection().size(), 500);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(views.count(), 1);
    QCOMPARE(views.at(0).at(0).value<ResponseLog::ViewChange>(), ResponseLog::ViewChange::appended);
    QCOMPARE(counters.count(), 1);
    QCOMPARE(conn->rxCount(), chunk.size() - 4);
    // A chunk that closes nothing notifies nobody.
    resp->handleData("more");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(counters.count(), 1);
}

// With no ending only the time-out closes text, so the CR inside is kept and the three chunks
// become the single entry ABC CR D. Each chunk restarts the timer: the entry closes at least the
// time-out after the last chunk, and its timestamp is taken then, not when the bytes arrived.
void TestResponseLog::timeoutMergesChunks() {
    comm->rxLineEnding(LineEnding::none);
    comm->rxTimeout(300);
    QSignalSpy changed(resp, &ResponseLog::changed);
    QElapsedTimer clock;
    resp->handleData("AB");
    QTest::qWait(10);
    resp->handleData("C\r");
    QTest::qWait(10);
    clock.start();
    const qint64 lastChunkUs = ResponseEntries::nowUs();
    resp->handleData("D");
    QCOMPARE(resp->fullCollection().size(), 0);
    QCOMPARE(conn->rxCount(), 0);
    QVERIFY(resp->isRxTimerActive());
    QTRY_COMPARE_WITH_TIMEOUT(resp->fullCollection().size(), 1, 10000);
    // A little under the 300 ms time-out, leaving room for timer imprecision.
    QVERIFY(clock.elapsed() >= 290);
    const ResponseLine line = resp->fullCollection().respLines().front();
    QCOMPARE(line.bytes, QByteArray("ABC\rD"));
    QCOMPARE(line.lineEnding, LineEnding::none);
    QVERIFY(line.timestamp - lastChunkUs >= 290000);
    QCOMPARE(conn->rxCount(), 5);
    QCOMPARE(resp->rxBuffer(), QByteArray());
    QCOMPARE(changed.count(), 1);
}

// A zero time-out closes pending text on the next turn of the event loop, hence QTRY; the CR LF of
// two is kept because no ending is set, and three plus five bytes give eight.
void TestResponseLog::timeoutZeroMakesEachChunkAnEntry() {
    comm->rxLineEnding(LineEnding::none);
    comm->rxTimeout(0);
    resp->handleData("one");
    QTRY_COMPARE(resp->fullCollection().size(), 1);
    resp->handleData("two\r\n");
    QTRY_COMPARE(resp->fullCollection().size(), 2);
    QCOMPARE(texts(resp->respCollection()), (QList<QByteArray>{"one", "two\r\n"}));
    QCOMPARE(conn->rxCount(), 8);
    // Two chunks handled in the same turn of the loop share the entry.
    resp->handleData("a");
    resp->handleData("b");
    QTRY_COMPARE(resp->fullCollection().size(), 3);
    QCOMPARE(resp->fullCollection().entry(2).bytes, QByteArrayView("ab"));
}

// Each row's pending text is re-cut at once under the new ending: none to cr turns A CR B CR C
// into A and B with C left waiting, and crlf to lf cuts a CR b LF c only at the LF.
void TestResponseLog::endingChangeCutsPendingText_data() {
    QTest::addColumn<LineEnding>("from");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<LineEnding>("to");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("buffer");

    QTest::newRow("none to cr") << LineEnding::none << QByteArray("A\rB\rC") << LineEnding::cr
                                << QList<QByteArray>{"A", "B"} << QByteArray("C");
    QTest::newRow("crlf to lf") << LineEnding::crlf << QByteArray("a\rb\nc") << LineEnding::lf
                                << QList<QByteArray>{"a\rb"} << QByteArray("c");
    QTest::newRow("none to crlf") << LineEnding::none << QByteArray("x\r\ny") << LineEnding::crlf
                                  << QList<QByteArray>{"x"} << QByteArray("y");
}

// Text that waited under the old ending is cut at the new ending's separators
// it already holds, as soon as the ending changes.
void TestResponseLog::endingChangeCutsPendingText() {
    QFETCH(LineEnding, from);
    QFETCH(QByteArray, chunk);
    QFETCH(LineEnding, to);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, buffer);
    comm->rxLineEnding(from);
    comm->rxTimeout(600000); // the time-out must not close it first
    resp->handleData(chunk);
    QCOMPARE(resp->fullCollection().size(), 0);
    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    comm->rxLineEnding(to);
    QCOMPARE(texts(resp->respCollection()), lines);
    for (const ResponseLine& line : resp->fullCollection().respLines())
        QCOMPARE(line.lineEnding, to);
    QCOMPARE(resp->rxBuffer(), buffer);
    // Counted bytes are those moved into lines: in the first row five bytes minus the pending C
    // give four.
    QCOMPARE(conn->rxCount(), chunk.size() - buffer.size());
    QCOMPARE(views.count(), 1);
    QCOMPARE(views.at(0).at(0).value<ResponseLog::ViewChange>(), ResponseLog::ViewChange::appended);
    // The rest continues under the new ending.
    resp->handleData(lineEndingBytes(to));
    // Appending buffer to lines expects the pending text to close as one more line once the new
    // ending's bytes arrive.
    QCOMPARE(texts(resp->respCollection()), lines << buffer);
    QCOMPARE(conn->rxCount(), chunk.size() + lineEndingBytes(to).size());
}

// A command is logged the moment it is added, while received text is logged when its line closes,
// so REPLY, begun before SET, lands after it.
void TestResponseLog::commandsInterleave() {
    comm->rxLineEnding(LineEnding::cr);
    QSignalSpy changed(resp, &ResponseLog::changed);
    resp->addCommand(QStringLiteral("GET"), LineEnding::crlf);
    resp->handleData("RE");
    resp->addCommand(QStringLiteral("SET"), LineEnding::cr);
    resp->handleData("PLY\r");
    // Two commands and one closed line: one change each.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(texts(resp->respAndCmdCollection()), (QList<QByteArray>{"GET", "SET", "REPLY"}));
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"REPLY"});
    const auto lines = resp->fullCollection().respLines();
    QVERIFY(lines[0].isCommand && lines[1].isCommand && !lines[2].isCommand);
    QCOMPARE(lines[0].lineEnding, LineEnding::crlf);
    QVERIFY(lines[0].timestamp <= lines[1].timestamp && lines[1].timestamp <= lines[2].timestamp);
    // Commands are not received bytes.
    QCOMPARE(conn->rxCount(), 6);
}

// With terminal emulation on, received pieces go to the TerminalScreen as they come and never
// reach the log, while commands still do.
void TestResponseLog::terminalEmulationBypassesLog() {
    comm->rxLineEnding(LineEnding::cr);
    comm->terminalEmulation(true);
    TerminalScreen& terminal = m_root->terminalScreen();
    QSignalSpy written(&terminal, &TerminalScreen::written);
    QSignalSpy changed(resp, &ResponseLog::changed);
    // What the link delivers while the terminal emulates, routed as the
    // running program routes it.
    Q_EMIT conn->received(receivedPieces("ab\bc\r\n", true));
    Q_EMIT conn->received(receivedPieces("\x1b[31mred\r", true));
    // Two pieces give two writes, of 6 and 9 bytes: together the 15 counted below.
    QCOMPARE(written.count(), 2);
    QCOMPARE(written.at(0).at(0).toByteArray() + written.at(1).at(0).toByteArray(),
             QByteArray("ab\bc\r\n\x1b[31mred\r"));
    // The backspace moves back over b and c overwrites it, leaving ac on the first row.
    QCOMPARE(terminal.lineText(0).trimmed(), QString("ac"));
    QCOMPARE(resp->fullCollection().size(), 0);
    // Received bytes count on the terminal's path too.
    QCOMPARE(conn->rxCount(), 15);
    QCOMPARE(changed.count(), 0);
    resp->addCommand(QStringLiteral("CMD"), LineEnding::cr);
    QCOMPARE(texts(resp->respAndCmdCollection()), QList<QByteArray>{"CMD"});
}

// visible is the expected respAndCmdCollection; the received view is derived from it by dropping
// the command. A null pattern leaves the filter unset, while an empty one sets a filter that shows
// everything.
void TestResponseLog::filter_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("unicode");
    QTest::addColumn<bool>("dotAll");
    QTest::addColumn<QList<QByteArray>>("visible"); // respAndCmdCollection

    // The log: see fillFilterFixture().
    QTest::newRow("none") << QString() << true << false << false
                          << QList<QByteArray>{"OK", "A\nB", "x\r\ny", "\xE4", "CMD go", "abcb"};
    QTest::newRow("empty") << "" << true << false << false
                           << QList<QByteArray>{"OK", "A\nB", "x\r\ny", "\xE4", "CMD go", "abcb"};
    QTest::newRow("text") << "OK" << true << false << false << QList<QByteArray>{"OK"};
    QTest::newRow("hex form") << "4F4B" << true << false << false << QList<QByteArray>{"OK"};
    // The hex form is searched with no spaces between bytes, so 4F 4B finds nothing.
    QTest::newRow("hex with space") << "4F 4B" << true << false << false << QList<QByteArray>{};
    QTest::newRow("hex crlf") << "0D0A" << true << false << false << QList<QByteArray>{"x\r\ny"};
    // Hex digits are upper case, so lower-case hex matches only when the filter ignores case.
    QTest::newRow("hex is upper case") << "0d0a" << true << false << false << QList<QByteArray>{};
    QTest::newRow("case insensitive hex")
        << "0d0a" << false << false << false << QList<QByteArray>{"x\r\ny"};
    QTest::newRow("case sensitive") << "ok" << true << false << false << QList<QByteArray>{};
    QTest::newRow("case insensitive") << "ok" << false << false << false << QList<QByteArray>{"OK"};
    QTest::newRow("dot") << "A.B" << true << false << false << QList<QByteArray>{};
    QTest::newRow("dot all") << "A.B" << true << false << true << QList<QByteArray>{"A\nB"};
    // ^ matches only at the start of the entry, not after the LF inside A LF B.
    QTest::newRow("anchors never multi-line")
        << "^B" << true << false << false << QList<QByteArray>{};
    QTest::newRow("latin1 char") << QString::fromUtf16(u"\u00E4") << true << false << false
                                 << QList<QByteArray>{"\xE4"};
    QTest::newRow("unicode escape")
        << "\\u{e4}" << true << true << false << QList<QByteArray>{"\xE4"};
    QTest::newRow("look-behind") << "(?<=b)cb" << true << false << false
                                 << QList<QByteArray>{"abcb"};
    // Patterns that only the hex form matches, of the kinds the skip of the
    // hex search must never catch.
    QTest::newRow("caseless hex form")
        << "4f4b" << false << false << false << QList<QByteArray>{"OK"};
    // Every fixture entry's hex form holds a digit, E4 for the byte E4 for instance, so a digit
    // class shows all of them.
    QTest::newRow("digit class in hex")
        << "\\d" << true << false << false
        << QList<QByteArray>{"OK", "A\nB", "x\r\ny", "\xE4", "CMD go", "abcb"};
    QTest::newRow("look-behind in hex")
        << "(?<=F)4B" << true << false << false << QList<QByteArray>{"OK"};
    // Neither alternative is in any text; the second is in the hex form of A LF B, where LF and B
    // meet.
    QTest::newRow("alternation in hex")
        << "ZZ|0A42" << true << false << false << QList<QByteArray>{"A\nB"};
    QTest::newRow("command by text")
        << "go$" << true << false << false << QList<QByteArray>{"CMD go"};
    QTest::newRow("command by hex")
        << "434D44" << true << false << false << QList<QByteArray>{"CMD go"};
}

// OK, A LF B, x CR LF y (closed by time-out), E4, the command "CMD go", abcb.
void TestResponseLog::fillFilterFixture() {
    // The first chunk closes OK and A LF B under CR. The ending is then set to none with a zero
    // time-out, so x CR LF y becomes one entry, and the QTRY waits for it to close before CR is
    // set again, since changing the ending cuts pending text at once.
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("OK\rA\nB\r");
    comm->rxLineEnding(LineEnding::none);
    comm->rxTimeout(0);
    resp->handleData("x\r\ny");
    QTRY_COMPARE(resp->fullCollection().size(), 3);
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("\xE4\r");
    resp->addCommand(QStringLiteral("CMD go"), LineEnding::cr);
    resp->handleData("abcb\r");
}

void TestResponseLog::filter() {
    QFETCH(QString, pattern);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, unicode);
    QFETCH(bool, dotAll);
    QFETCH(QList<QByteArray>, visible);
    // Options first, pattern last: a null pattern means "never set".
    if (!pattern.isNull()) {
        resp->isFilterCaseSensitive(caseSensitive);
        resp->isFilterUnicode(unicode);
        resp->isFilterDotAll(dotAll);
    }
    fillFilterFixture();
    // Set before and after the lines arrive: the incremental views and a
    // full re-filter must agree.
    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    // Setting the pattern after the lines arrived makes the workers re-filter the whole log.
    if (!pattern.isNull())
        resp->rxFilter(pattern);
    QCOMPARE(resp->rxFilter(), pattern.isNull() ? QString() : pattern);
    settle();
    QVERIFY(!resp->isFiltering());
    QCOMPARE(texts(resp->respAndCmdCollection()), visible);
    // The received view is the same list without the command.
    QList<QByteArray> received = visible;
    received.removeAll("CMD go");
    QCOMPARE(texts(resp->respCollection()), received);

    // Cleared and filled again, the same lines now arrive under the filter and take the
    // incremental path; both paths must give the same views.
    resp->clearResponseWindow();
    fillFilterFixture();
    settle();
    QCOMPARE(texts(resp->respAndCmdCollection()), visible);
    QCOMPARE(texts(resp->respCollection()), received);
}

// An invalid pattern is refused: the previous filter stays and no run starts, so the log is up to
// date at once, yet one change is still signalled.
void TestResponseLog::invalidPatternKeepsFilter() {
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("OK\rO\rNO\r");
    QSignalSpy changed(resp, &ResponseLog::changed);
    resp->rxFilter(QStringLiteral("O"));
    settle();
    QCOMPARE(texts(resp->respCollection()), (QList<QByteArray>{"OK", "O", "NO"}));
    resp->rxFilter(QStringLiteral("OK"));
    settle();
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"OK"});
    const qsizetype before = changed.count();
    resp->rxFilter(QStringLiteral("OK("));
    QCOMPARE(resp->rxFilter(), QStringLiteral("OK"));
    QVERIFY(resp->isUpToDate());
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"OK"});
    QCOMPARE(changed.count(), before + 1); // notified even when the pattern is invalid
    resp->rxFilter(QStringLiteral("^N"));
    settle();
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"NO"});
    // Before any valid pattern, an invalid one leaves no filter at all.
    cleanup();
    // A fresh root, so no valid pattern was ever set.
    init();
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("A\r");
    resp->rxFilter(QStringLiteral("["));
    QVERIFY(!resp->filterExpression());
    QCOMPARE(resp->rxFilter(), QString());
    QCOMPARE(resp->respCollection().count(), 1);
}

// Setting an option alone creates an expression with an empty pattern, which shows every entry;
// the option then applies to patterns set later.
void TestResponseLog::optionWithoutPatternSetsEmptyPattern() {
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData("a\rB\r");
    resp->addCommand(QStringLiteral("c"), LineEnding::cr);
    QVERIFY(!resp->filterExpression());
    resp->isFilterCaseSensitive(false);
    QVERIFY(resp->filterExpression());
    QCOMPARE(resp->rxFilter(), QString());
    QVERIFY(!resp->isFilterCaseSensitive());
    QCOMPARE(resp->respAndCmdCollection().count(), 3);
    QCOMPARE(resp->respCollection().count(), 2);
    // The option is kept for later patterns.
    resp->rxFilter(QStringLiteral("b"));
    settle();
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"B"});
    // Case-sensitive b matches neither B nor any upper-case hex form, and the command c is not in
    // the received view, so nothing is left.
    resp->isFilterCaseSensitive(true);
    settle();
    QCOMPARE(resp->respCollection().count(), 0);
}

// Right after the data no view change is seen, because the workers have not reported yet.
void TestResponseLog::filterAppliesToNewLines() {
    comm->rxLineEnding(LineEnding::cr);
    resp->rxFilter(QStringLiteral("^EPC"));
    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    // Lines arriving under a filter are filtered by the workers; the views
    // grow (one notification per batch) when they report.
    resp->handleData("EPC1\rNOISE\rEPC2\r");
    QVERIFY(views.isEmpty());
    settle();
    resp->addCommand(QStringLiteral("EPCCMD"), LineEnding::cr);
    settle();
    QCOMPARE(texts(resp->respCollection()), (QList<QByteArray>{"EPC1", "EPC2"}));
    QCOMPARE(texts(resp->respAndCmdCollection()), (QList<QByteArray>{"EPC1", "EPC2", "EPCCMD"}));
    // A view taken earlier is a snapshot.
    const ResponseView before = resp->respCollection();
    resp->handleData("EPC3\r");
    settle();
    QCOMPARE(before.count(), 2);
    QCOMPARE(resp->respCollection().count(), 3);
    // Three appends: the batch of three lines, the command, then EPC3; their 16 and 5 received
    // bytes make the 21 counted.
    QCOMPARE(views.count(), 3);
    for (const QList<QVariant>& change : views)
        QCOMPARE(change.at(0).value<ResponseLog::ViewChange>(), ResponseLog::ViewChange::appended);
    QCOMPARE(conn->rxCount(), 21);
}

// 400,000 lines, every hundredth starting with MATCH: enough entries that the re-filter is still
// running when the checks that follow run.
void TestResponseLog::largeRefilterRunsOnWorkers() {
    comm->rxLineEnding(LineEnding::cr);
    const int n = 400000;
    QByteArray chunk;
    for (int i = 0; i < n; ++i)
        chunk += (i % 100 == 0 ? "MATCH " : "line ") + QByteArray::number(i) +
                 " some padding text to make the line longer\r";
    resp->handleData(chunk);
    QCOMPARE(resp->fullCollection().size(), n);

    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    // A pattern that only the hex form can match makes every entry cost.
    resp->rxFilter(QStringLiteral("MATCH|^4D415443"));
    QCOMPARE(resp->rxFilter(), QStringLiteral("MATCH|^4D415443"));
    // The old result stays until the workers report; new lines arriving
    // meanwhile count for the new filter too.
    QVERIFY(resp->isFiltering());
    // Until the reset arrives, the unfiltered view of all n lines stays.
    QCOMPARE(resp->respCollection().count(), n);
    resp->handleData("MATCH late\rno\r");
    settle();
    QCOMPARE(views.last().at(0).value<ResponseLog::ViewChange>(), ResponseLog::ViewChange::reset);
    const ResponseView view = resp->respCollection();
    QCOMPARE(view.count(), n / 100 + 1);
    for (qsizetype i = 0; i + 1 < view.count(); ++i)
        QCOMPARE(view.logIndex(i), i * 100);
    QCOMPARE(view.entry(view.count() - 1).bytes, QByteArrayView("MATCH late"));

    // A clear during a re-filter drops it; the new filter applies from then on.
    resp->handleData(chunk);
    // The pattern is set after the second chunk is logged and the clear comes before any report,
    // so that run is dropped and only lines after the clear are filtered.
    resp->rxFilter(QStringLiteral("line 7"));
    resp->clearResponseWindow();
    QVERIFY(!resp->isFiltering());
    resp->handleData("line 7\rline 8\r");
    settle();
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"line 7"});
}

// A new pattern must cancel a run stuck on costly lines: the wait for a costly count above zero
// shows the scan is deep in them, and the watcher then checks that every view published afterwards
// holds only y lines.
void TestResponseLog::newPatternCancelsScan() {
    comm->rxLineEnding(LineEnding::cr);
    // Scanned to its end, this log would keep both cores busy for minutes.
    resp->handleData(costlyLines(40000) + "y1\r");
    resp->rxFilter(QStringLiteral("(x+)+\\d"));
    QVERIFY(resp->isFiltering());
    QTRY_VERIFY_WITH_TIMEOUT(resp->costlyCount() > 0, 60000);
    QVERIFY(resp->isFiltering());

    // Every view published from now on is the new pattern's.
    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    bool onlyNew = true;
    connect(resp, &ResponseLog::viewsChanged, this, [&] {
        const ResponseView view = resp->respCollection();
        for (qsizetype i = 0; i < view.count(); ++i)
            onlyNew = onlyNew && view.entry(i).bytes.startsWith("y");
    });
    resp->rxFilter(QStringLiteral("^y"));
    // The costly count restarts with the new pattern at once, before any worker reports.
    QCOMPARE(resp->costlyCount(), 0);
    settle();
    QVERIFY(onlyNew);
    QVERIFY(!views.isEmpty());
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"y1"});
    QCOMPARE(resp->costlyCount(), 0);
    // Progress reaches 1.0 once the new run has covered the whole log.
    QCOMPARE(resp->filterProgress(), 1.0);
}

// Three costly lines, x1 and y: the costly ones and x1 pass, y does not.
void TestResponseLog::costlyLinesAreShownAndCounted() {
    comm->rxLineEnding(LineEnding::cr);
    resp->handleData(costlyLines(3) + "x1\ry\r");
    QSignalSpy state(resp, &ResponseLog::filterStateChanged);
    resp->rxFilter(QStringLiteral("(x+)+\\d"));
    settle();
    // Shown: a line the engine could not decide on may be the one looked for.
    QCOMPARE(
        texts(resp->respCollection()),
        (QList<QByteArray>{QByteArray(35, 'x'), QByteArray(35, 'x'), QByteArray(35, 'x'), "x1"}));
    QCOMPARE(resp->costlyCount(), 3);
    QVERIFY(!state.isEmpty());
    // Arriving lines are counted too.
    resp->handleData(costlyLines(2) + "z\r");
    settle();
    QCOMPARE(resp->costlyCount(), 5);
    // Five costly lines and x1; z has no x.
    QCOMPARE(resp->respCollection().count(), 6);
    // A clear, or a pattern that costs nothing, starts the count again.
    resp->clearResponseWindow();
    QCOMPARE(resp->costlyCount(), 0);
    resp->handleData(costlyLines(1));
    settle();
    QCOMPARE(resp->costlyCount(), 1);
    // x matches costly lines at once, so no search gives up and the count falls to 0.
    resp->rxFilter(QStringLiteral("x"));
    settle();
    QCOMPARE(resp->costlyCount(), 0);
}

// Rows with clearMidway clear the log at round 60, while the pattern set at round 33 may still be
// scanning; an empty later removes the filter at round 80.
void TestResponseLog::filteredViewsMatchPlainFilter_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("clearMidway");
    QTest::addColumn<QString>("later"); // set two thirds of the way in, unless null
    QTest::addColumn<bool>("keepTogether");
    // Links the lines and commands alternate between, and the links chosen (none: all).
    QTest::addColumn<int>("links");
    QTest::addColumn<QList<int>>("choice");
    const QList<int> all;
    QTest::newRow("literal, 1 in 100")
        << "MATCH" << true << false << QString() << false << 1 << all;
    QTest::newRow("anchored with class")
        << "^EPC 30\\d*7A" << true << false << QString() << false << 1 << all;
    QTest::newRow("hex form only")
        << "4D41544348" << true << false << QString() << false << 1 << all;
    QTest::newRow("caseless") << "match 1" << false << false << QString() << false << 1 << all;
    QTest::newRow("commands by text") << "^send" << true << false << QString() << false << 1 << all;
    QTest::newRow("every entry") << "" << true << false << QString() << false << 1 << all;
    QTest::newRow("cleared while filtering")
        << "MATCH|^4D" << true << true << QString() << false << 1 << all;
    QTest::newRow("another pattern") << "MATCH" << true << false << "7A+$" << false << 1 << all;
    QTest::newRow("filter removed from a large log")
        << "MATCH" << true << false << "" << false << 1 << all;
    // Groups of 21,000 lines: a command's answers span many batches.
    QTest::newRow("kept together: answers bring their command")
        << "MATCH 1\\d*00 " << true << false << QString() << true << 1 << all;
    QTest::newRow("kept together: a command brings its answers")
        << "^send 14$|MATCH 2\\d*00 " << true << false << QString() << true << 1 << all;
    QTest::newRow("kept together: cleared, then another pattern")
        << "MATCH 3" << true << true << "^send 7\\d$" << true << 1 << all;
    // Several links in one log, interleaved every 1,000 lines.
    QTest::newRow("two links, one chosen")
        << "" << true << false << QString() << false << 2 << QList<int>{1};
    QTest::newRow("two links, one chosen, and a pattern")
        << "MATCH" << true << false << QString() << false << 2 << QList<int>{0};
    QTest::newRow("two links, one chosen, cleared, filter removed")
        << "MATCH|^4D" << true << true << "" << false << 2 << QList<int>{1};
    QTest::newRow("three links kept together")
        << "MATCH 1\\d*00 " << true << false << QString() << true << 3 << all;
    QTest::newRow("three links kept together, two chosen, another pattern")
        << "^send 14$|MATCH 2\\d*00 " << true << false << "MATCH 3" << true << 3
        << QList<int>{0, 2};
}

void TestResponseLog::filteredViewsMatchPlainFilter() {
    QFETCH(QString, pattern);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, clearMidway);
    QFETCH(QString, later);
    QFETCH(bool, keepTogether);
    QFETCH(int, links);
    QFETCH(QList<int>, choice);
    const std::vector<quint8> chosen(choice.begin(), choice.end());
    comm->rxLineEnding(LineEnding::cr);
    resp->isFilterCaseSensitive(caseSensitive);
    resp->isFilterKeepingAnswers(keepTogether);
    // 300,000 lines in chunks of 3,000 with a command now and then; the
    // pattern is set a third of the way in, while the scan of the first
    // third runs the rest keeps arriving (and the event loop turns between
    // chunks, so partial results and appends interleave with arrivals).
    int line = 0;
    // Builds 30-byte lines padded with A and numbered across calls through line, every hundredth a
    // MATCH line; the CR makes each one entry.
    auto chunk = [&line](int lines) {
        QByteArray c;
        for (int i = 0; i < lines; ++i, ++line) {
            QByteArray text = (line % 100 == 0 ? "MATCH " : "EPC 30") + QByteArray::number(line);
            c += text.leftJustified(30, 'A') + '\r';
        }
        return c;
    };
    // A hundred rounds of 3,000 lines: the link choice at round 20, the pattern at 33, the
    // optional clear at 60 and the later pattern at 80 all land while data is still arriving.
    for (int round = 0; round < 100; ++round) {
        if (round == 20 && !chosen.empty())
            resp->setLinkFilter(chosen);
        if (round == 33)
            resp->rxFilter(pattern);
        if (clearMidway && round == 60)
            resp->clearResponseWindow();
        if (!later.isNull() && round == 80)
            resp->rxFilter(later);
        if (links == 1) {
            resp->handleData(chunk(3000));
        } else {
            // With several links each round sends three parts of 1,000 lines with a rotating link:
            // with two links round 0 goes to 0, 1, 0 and round 1 to 1, 0, 1.
            for (int part = 0; part < 3; ++part)
                resp->handleData(chunk(1000), quint8((round + part) % links));
        }
        // A command every seventh round, its link rotating too: round 0 to link 0 and round 7 to
        // link 1 with two links.
        if (round % 7 == 0)
            resp->addLinkCommand(QStringLiteral("send %1").arg(round), LineEnding::cr,
                                 quint8(round / 7 % links));
        // Lets worker reports land between arrivals, so partial results and appends interleave.
        QCoreApplication::processEvents();
    }
    settle();
    QVERIFY(resp->filterExpression());
    // The reference uses the final expression and link choice over the entries the log holds after
    // any clear.
    const PlainFilter plain(resp->fullCollection(), *resp->filterExpression(), keepTogether,
                            chosen);
    QCOMPARE(logIndices(resp->respCollection()), plain.rx);
    // With no pattern and no choice the views are the log itself, so only the counts are compared.
    if (pattern.isEmpty() && chosen.empty())
        QCOMPARE(resp->respAndCmdCollection().count(), resp->fullCollection().size());
    else
        QCOMPARE(logIndices(resp->respAndCmdCollection()), plain.all);
    // The received count must equal the log's non-command entries.
    qsizetype received = 0;
    for (qsizetype i = 0; i < resp->fullCollection().size(); ++i)
        received += !resp->fullCollection().isCommand(i);
    QCOMPARE(resp->receivedCount(), received);
}

using LinkChunks = QList<std::pair<int, QByteArray>>;
Q_DECLARE_METATYPE(LinkChunks)

void TestResponseLog::eachLinkCutsItsOwnLines_data() {
    QTest::addColumn<LineEnding>("ending");
    QTest::addColumn<LinkChunks>("chunks");  // link, bytes
    QTest::addColumn<LinkChunks>("lines");   // link, line, in log order
    QTest::addColumn<LinkChunks>("pending"); // link, text still waiting
    QTest::newRow("cr") << LineEnding::cr
                        << LinkChunks{{0, "AB"}, {1, "CD\r"}, {0, "E\rF"}, {1, "G"}, {2, "H\r"}}
                        << LinkChunks{{1, "CD"}, {0, "ABE"}, {2, "H"}}
                        << LinkChunks{{0, "F"}, {1, "G"}, {2, ""}};
    // A CR of one link and an LF of another make no CR LF.
    QTest::newRow("crlf split across links")
        << LineEnding::crlf << LinkChunks{{0, "A\r"}, {1, "\nB\n"}, {0, "\n"}}
        << LinkChunks{{0, "A"}} << LinkChunks{{0, ""}, {1, "\nB\n"}};
}

void TestResponseLog::eachLinkCutsItsOwnLines() {
    QFETCH(LineEnding, ending);
    QFETCH(LinkChunks, chunks);
    QFETCH(LinkChunks, lines);
    QFETCH(LinkChunks, pending);
    comm->rxLineEnding(ending);
    for (const auto& [link, bytes] : chunks)
        resp->handleData(bytes, quint8(link));
    const ResponseEntries& log = resp->fullCollection();
    LinkChunks got;
    for (qsizetype i = 0; i < log.size(); ++i)
        got.append({log.link(i), log.entry(i).bytes.toByteArray()});
    QCOMPARE(got, lines);
    for (const auto& [link, text] : pending)
        QCOMPARE(resp->rxBuffer(quint8(link)), text);
    // A link counts as seen only through entries in the log: link 1 in the CR LF row has pending
    // text but is not seen.
    ResponseEntries::Links seen;
    for (const auto& [link, text] : lines)
        seen.set(size_t(link));
    QCOMPARE(resp->linksSeen(), seen);
    resp->clearResponseWindow();
    QVERIFY(resp->linksSeen().none());
}

// Link 0's AB arrives at 0 ms and closes near 300; link 1's CD arrives at 150 ms and is extended
// by E at 250, so it closes near 550, after link 0.
void TestResponseLog::receiveTimeOutPerLink() {
    // Without a line ending each link's text closes after its own pause.
    comm->rxLineEnding(LineEnding::none);
    comm->rxTimeout(300);
    resp->handleData("AB", 0);
    QTest::qWait(150);
    resp->handleData("CD", 1);
    QTest::qWait(100);
    resp->handleData("E", 1);
    QVERIFY(resp->isRxTimerActive(0) && resp->isRxTimerActive(1));
    QTRY_COMPARE_WITH_TIMEOUT(resp->fullCollection().size(), 1, 10000);
    QCOMPARE(resp->fullCollection().entry(0).bytes, QByteArrayView("AB"));
    QCOMPARE(resp->rxBuffer(1), QByteArray("CDE"));
    QTRY_COMPARE_WITH_TIMEOUT(resp->fullCollection().size(), 2, 10000);
    QCOMPARE(resp->fullCollection().entry(1).bytes, QByteArrayView("CDE"));
    QCOMPARE(resp->fullCollection().link(1), 1);
    QCOMPARE(conn->rxCount(), 5);
    // A command of link 1 pairs with link 1's lines only.
    comm->rxLineEnding(LineEnding::cr);
    resp->addLinkCommand(QStringLiteral("GET"), LineEnding::cr, 1);
    resp->handleData("other\r", 0);
    resp->handleData("answer\r", 1);
    const ResponseEntries& log = resp->fullCollection();
    // Log: 0 AB, 1 CDE, 2 GET of link 1, 3 other of link 0, 4 answer of link 1. The answer belongs
    // to command 2; other has none because link 0 never sent a command.
    QCOMPARE(log.commandOf(4), 2);
    QCOMPARE(log.commandOf(3), -1);
    QCOMPARE(log.answersOf(2).count, 1);
}

// Log: 0 A? of link 0, 1 B? of link 1, 2 the separator, 3 a1, 4 b1.
void TestResponseLog::linkChoiceKeepsSeparatorsAndReturnsToAll() {
    comm->rxLineEnding(LineEnding::cr);
    resp->addLinkCommand(QStringLiteral("A?"), LineEnding::cr, 0);
    resp->addLinkCommand(QStringLiteral("B?"), LineEnding::cr, 1);
    resp->addSeparator(QStringLiteral("Replay of x"));
    resp->handleData("a1\r", 0);
    resp->handleData("b1\r", 1);
    // Nothing chosen and no pattern: no run, the views are the log.
    resp->setLinkFilter({});
    QVERIFY(!resp->isFiltering() && resp->isUpToDate());
    QCOMPARE(resp->respAndCmdCollection().count(), 5);
    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    resp->setLinkFilter({1});
    settle();
    QVERIFY(!views.isEmpty());
    // Link 1 keeps its command, the separator and b1; the separator is in the received view as
    // well.
    QCOMPARE(logIndices(resp->respAndCmdCollection()), (std::vector<qsizetype>{1, 2, 4}));
    QCOMPARE(logIndices(resp->respCollection()), (std::vector<qsizetype>{2, 4}));
    // New lines follow the choice.
    resp->handleData("a2\r", 0);
    resp->handleData("b2\r", 1);
    settle();
    // a2 lands at 5 and b2 at 6; only b2 is of link 1.
    QCOMPARE(logIndices(resp->respCollection()), (std::vector<qsizetype>{2, 4, 6}));
    // With a pattern and answers kept with their command.
    resp->isFilterKeepingAnswers(true);
    resp->rxFilter(QStringLiteral("b2"));
    settle();
    // b2 passes and brings its link's command B? at 1; the separator does not match the pattern.
    QCOMPARE(logIndices(resp->respAndCmdCollection()), (std::vector<qsizetype>{1, 6}));
    resp->rxFilter(QString());
    resp->setLinkFilter({0, 1});
    settle();
    QCOMPARE(resp->respAndCmdCollection().count(), 7);
    // No choice and no pattern: the views return to the whole log without a run, seven entries of
    // which five are not commands.
    resp->setLinkFilter({});
    QVERIFY(resp->isUpToDate());
    QCOMPARE(resp->respAndCmdCollection().count(), 7);
    QCOMPARE(resp->respCollection().count(), 5);
}

// The command C and the line first, closed by the time-out, make two entries before pend starts to
// wait.
void TestResponseLog::clearKeepsPendingLine() {
    comm->rxLineEnding(LineEnding::none);
    comm->rxTimeout(200);
    resp->addCommand(QStringLiteral("C"), LineEnding::cr);
    resp->handleData("first");
    QTRY_COMPARE(resp->fullCollection().size(), 2);
    m_root->byteCounters().addRx(0);
    resp->handleData("pend");
    QSignalSpy views(resp, &ResponseLog::viewsChanged);
    // The clear empties the log and both byte counters in one reset, but pend and its timer
    // survive and close into the new log, counting only its four bytes.
    resp->clearResponseWindow();
    QCOMPARE(views.count(), 1);
    QCOMPARE(views.at(0).at(0).value<ResponseLog::ViewChange>(), ResponseLog::ViewChange::reset);
    QCOMPARE(resp->fullCollection().size(), 0);
    QCOMPARE(resp->respAndCmdCollection().count(), 0);
    QCOMPARE(conn->rxCount(), 0);
    QCOMPARE(conn->txCount(), 0);
    QCOMPARE(resp->rxBuffer(), QByteArray("pend"));
    QVERIFY(resp->isRxTimerActive());
    QTRY_COMPARE(resp->fullCollection().size(), 1);
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"pend"});
    QCOMPARE(conn->rxCount(), 4);
}

// Each row floods past the budget: no filter, a pattern, and a pattern kept with answers where ^C
// makes the commands themselves pass.
void TestResponseLog::floodStaysWithinBudget_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("keepTogether");
    QTest::newRow("no filter") << QString() << false;
    QTest::newRow("filter") << QStringLiteral("7") << false;
    QTest::newRow("filter keeping answers") << QStringLiteral("^C|7$") << true;
}

// Each line is 60 bytes plus LF and a chunk grows past 64 KiB, so 1,075 lines and 65,575 bytes;
// 640 chunks send about 42 MB, with a command every 64 chunks. Peak memory use, sampled after
// every chunk, must stay within the 8 MiB set through the view settings.
void TestResponseLog::floodStaysWithinBudget() {
    QFETCH(QString, pattern);
    QFETCH(bool, keepTogether);
    comm->rxLineEnding(LineEnding::lf);
    // The budget from the view settings, as a user sets it.
    m_root->viewSettingsStore().memoryBudgetMiB(8);
    resp->isFilterKeepingAnswers(keepTogether);
    resp->rxFilter(pattern);
    QSignalSpy dropped(resp, &ResponseLog::olderLinesDropped);
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    // Some 40 MB in chunks of 64 KiB, a command now and then: five times the budget.
    qint64 sent = 0;
    qsizetype line = 0;
    qint64 peak = 0;
    for (int chunk = 0; chunk < 640; ++chunk) {
        QByteArray data;
        while (data.size() < 64 * 1024)
            data += QByteArray::number(line++).rightJustified(60, '.') + '\n';
        resp->handleData(data);
        sent += data.size();
        if (chunk % 64 == 0)
            resp->addCommand(QStringLiteral("C%1").arg(chunk), LineEnding::lf);
        peak = std::max(peak, resp->memoryUsage());
        QCoreApplication::processEvents();
    }
    settle();
    const ResponseEntries& log = resp->fullCollection();
    QVERIFY(log.first() > 0);
    QVERIFY2(peak <= 8 * (qint64(1) << 20), qPrintable(QStringLiteral("peak %1 bytes").arg(peak)));
    // Every byte is counted, dropped or not.
    QCOMPARE(conn->rxCount(), sent);
    QCOMPARE(resp->receivedCount(), line);
    // droppedCount(true) must equal log.first(), the number of entries before the first one held.
    QCOMPARE(resp->droppedCount(true), log.first());
    // One notice for the whole flood.
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(notices.count(), 1);
    QVERIFY(notices.at(0).at(0).value<Notice>().text.contains(QStringLiteral("memory budget")));
    // The views hold only entries the log holds, and exactly those of the
    // plain filter over them.
    PlainFilter plain(log, resp->filterExpression().value_or(EcmaRegExp()), keepTogether);
    // Each view starts at the first held entry, and the position just before it maps to -1.
    for (const ResponseView& view : {resp->respCollection(), resp->respAndCmdCollection()}) {
        QVERIFY(!view.isEmpty());
        QVERIFY(view.logIndex(view.first()) >= log.first());
        QCOMPARE(view.logIndex(view.first() - 1), -1);
    }
    // Keeping answers together, a line shown with its command stays shown
    // when the budget drops the command (the plain filter, which sees only
    // what is held, cannot tell): before the first command held the views
    // may show more, never less.
    const qsizetype firstHeldCommand =
        log.commandCount() > log.firstCommand() ? log.commandIndex(log.firstCommand()) : log.size();
    // Compares a view's held part with the reference. When answers are kept together, only the
    // part from the first held command on must match exactly, and before it the view must include
    // every reference entry.
    const auto compareViews = [&](const ResponseView& view, const std::vector<qsizetype>& want) {
        std::vector<qsizetype> got;
        for (qsizetype i = view.first(); i < view.count(); ++i)
            got.push_back(view.logIndex(i));
        if (!keepTogether) {
            QCOMPARE(got, want);
            return;
        }
        // The first position at or after the first held command; with no command held it is the
        // end, so only the inclusion check applies.
        const auto split = [&](const std::vector<qsizetype>& v) {
            return std::lower_bound(v.begin(), v.end(), firstHeldCommand);
        };
        QCOMPARE(std::vector<qsizetype>(split(got), got.cend()),
                 std::vector<qsizetype>(split(want), want.cend()));
        QVERIFY(std::includes(got.cbegin(), split(got), want.cbegin(), split(want)));
    };
    compareViews(resp->respCollection(), plain.rx);
    if (!pattern.isEmpty())
        compareViews(resp->respAndCmdCollection(), plain.all);
    // A clear starts over: the next flood says so again, once.
    resp->clearResponseWindow();
    QCOMPARE(resp->droppedCount(true), 0);
    // 320 chunks of 64 KiB, about 20 MiB of z lines, exceed the budget again after the clear, so
    // the drop is signalled a second time.
    for (int chunk = 0; chunk < 320; ++chunk)
        resp->handleData(QByteArray(64 * 1024 - 1, 'z') + '\n');
    settle();
    QVERIFY(resp->fullCollection().first() > 0);
    QCOMPARE(dropped.count(), 2);
}

// One allocation is made to fail: the first line, with nothing older to drop, is lost while its
// bytes are still counted, the later lines are logged, and one error notice is raised.
void TestResponseLog::outOfMemoryLosesLinesNotTheProgram() {
    comm->rxLineEnding(LineEnding::lf);
    QSignalSpy lost(resp, &ResponseLog::linesLost);
    QSignalSpy notices(&m_root->noticeQueue(), &NoticeQueue::noticeRaised);
    // Memory runs out for the very first line: nothing older to drop, so it
    // is lost and said so; the program and the counters go on.
    ResponseEntries::failAllocationsForTesting(1);
    // one and two are eight bytes; only one is lost.
    resp->handleData("one\ntwo\n");
    QCOMPARE(conn->rxCount(), 8);
    QCOMPARE(resp->lostCount(), 1);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(notices.count(), 1);
    QVERIFY(notices.at(0).at(0).value<Notice>().isError);
    QCOMPARE(texts(resp->respCollection()), QList<QByteArray>{"two"});
    resp->handleData("three\n");
    QCOMPARE(texts(resp->respCollection()), (QList<QByteArray>{"two", "three"}));
}

QTEST_GUILESS_MAIN(TestResponseLog)
#include "test_response_log.moc"
