/*
 * Checks that EntryText turns a response-log entry into the text shown in the list or written to
 * an export. The cases cover timestamp formats, hex, line-ending marks, direction labels, command
 * answers, separators and link names. Each formats case is a Row made into an Entry by entryOf and
 * formatted three ways: text, utf8 and writeUtf8, which must all agree. Other tests check the
 * Parts ranges the list colours grey, that a reused Parts starts empty, and that one formatter's
 * kept local time stays right as timestamps jump within and across seconds.
 */
#include "model/entry_text.h"

#include <QTest>

class TestEntryText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formats_data();
    void formats();
    void partsColourTheRightCharacters();
    void timestampsAcrossSecondsInARow();
};

namespace {
// 2023-11-14 22:13:20.123456 UTC.
constexpr qint64 at = 1700000000123456;

// Picks which of the entry's flags entryOf sets; a row is a command or a separator, never both.
enum Kind { response, command, separator };

// Brace initialisation fills fields in declaration order, so a case that needs sinceCommandUs or
// link writes -1 for every field before it, as in Row{"OK", response, LineEnding::none, -1, -1,
// 9300}.
struct Row {
    QByteArray bytes;
    Kind kind = response;
    LineEnding ending = LineEnding::none;
    // For a command: its answers (-1: formatted without withContext()).
    qsizetype answers = -1;
    // Time until the command's answers in microseconds, -1 for none; the export shows 9300 as "9.3
    // ms" and 1234567 as "1.235 s".
    qint64 latencyUs = -1;
    // For a response: the time since its command (-1: none to measure from).
    qint64 sinceCommandUs = -1;
    // Passed to the linkName function of named(): 0 and 1 have short names, any other value gets
    // the 40-character name.
    quint8 link = 0;
};

// Every entry gets the same timestamp `at`, so expected prefixes can be built from it.
// commandTimestamp is set only for a non-negative sinceCommandUs; otherwise it keeps the entry's
// default, which sinceCommand formatting treats as having nothing to measure from.
ResponseEntries::Entry entryOf(const Row& row) {
    ResponseEntries::Entry e;
    e.bytes = row.bytes;
    e.timestamp = at;
    e.isCommand = row.kind == command;
    e.isSeparator = row.kind == separator;
    e.lineEnding = row.ending;
    e.answerCount = row.answers;
    e.answerLatencyUs = row.latencyUs;
    e.link = row.link;
    if (row.sinceCommandUs >= 0)
        e.commandTimestamp = at - row.sinceCommandUs;
    return e;
}

// The export look turns direction labels and ASCII separators on and lets the answers note be
// switched. The list look leaves these at their defaults, which the list cases show as no label
// and em-dash separators.
EntryTextOptions exportLook(TimestampFormat format, bool asHex, bool marks, bool answers) {
    EntryTextOptions o;
    o.timestamps = format;
    o.asHex = asHex;
    o.showLineEndings = marks;
    o.directionLabels = true;
    o.answers = answers;
    o.asciiSeparators = true;
    return o;
}

// endingMark only matters with marks on: false hides the mark of the entry's own ending, while
// marks inside the content stay.
EntryTextOptions listLook(TimestampFormat format, bool asHex, bool marks, bool endingMark = true) {
    EntryTextOptions o;
    o.timestamps = format;
    o.asHex = asHex;
    o.showLineEndings = marks;
    o.endingMark = endingMark;
    return o;
}

// The same look with each link's short name before the content.
EntryTextOptions named(EntryTextOptions o) {
    // The third name is 40 characters long so an export case can show it cut to 32. The umbrella
    // character puts a non-ASCII name through the UTF-8 paths.
    o.linkName = [](quint8 link) {
        return link == 0   ? QStringLiteral("PLC")
               : link == 1 ? QString::fromUtf16(u"RFID ☂")
                           : QString(40, QLatin1Char('n'));
    };
    return o;
}

// Expected prefixes come from formatTimestamp itself, so the cases hold in any local time zone and
// only the text around the timestamp is under test.
QString hms() {
    return formatTimestamp(TimestampFormat::hhmmss, at);
}
} // namespace

// QTest data columns of these types need them registered as metatypes.
Q_DECLARE_METATYPE(Row)
Q_DECLARE_METATYPE(EntryTextOptions)

void TestEntryText::formats_data() {
    QTest::addColumn<Row>("row");
    QTest::addColumn<EntryTextOptions>("options");
    QTest::addColumn<QString>("expected");
    const auto none = TimestampFormat::none;
    const Row ok{"OK", response, LineEnding::crlf};
    // Control bytes and bytes above 0x7F are shown as they are received.
    const Row control{QByteArray("a\x00\x1B[2J\x7F\xFF\rb\n", 11), response, LineEnding::lf};

    QTest::newRow("list text") << ok << listLook(none, false, false) << QStringLiteral("OK");
    QTest::newRow("list text, marks")
        << ok << listLook(none, false, true) << QStringLiteral("OK<CR><LF>");
    QTest::newRow("list hex, marks")
        << ok << listLook(none, true, true) << QStringLiteral("4F 4B 0D 0A");
    QTest::newRow("list hh:mm:ss")
        << ok << listLook(TimestampFormat::hhmmss, false, false) << hms() + QStringLiteral("  OK");
    QTest::newRow("list hh:mm:ss:SSS") << ok << listLook(TimestampFormat::hhmmssSSS, false, false)
                                       << hms() + QStringLiteral(":123  OK");
    // The ms format prints whole milliseconds since the epoch: 1700000000123456 µs gives
    // 1700000000123, and the last 456 µs are dropped. Hex without marks leaves out the ending's
    // bytes.
    QTest::newRow("list ms") << ok << listLook(TimestampFormat::ms, true, false)
                             << QStringLiteral("1700000000123  4F 4B");
    // 9300 µs lie between the command timestamp (at - 9300) and the entry, printed as +9.3 ms.
    QTest::newRow("list since command")
        << Row{"OK", response, LineEnding::none, -1, -1, 9300}
        << listLook(TimestampFormat::sinceCommand, false, false) << QStringLiteral("+9.3 ms  OK");
    // With no command timestamp, sinceCommand falls back to the hh:mm:ss:SSS form.
    QTest::newRow("list since command, none before")
        << ok << listLook(TimestampFormat::sinceCommand, false, false)
        << hms() + QStringLiteral(":123  OK");
    QTest::newRow("folded: no ending mark")
        << ok << listLook(none, false, true, false) << QStringLiteral("OK");
    // Without marks, a CR inside the content is shown as a line break and the ending itself is not
    // shown. Eleven bytes give eleven characters, each byte its own Latin-1 character.
    QTest::newRow("control bytes, text")
        << control << listLook(none, false, false)
        << QString::fromUtf16(u"a\u0000\u001B[2J\u007F\u00FF\nb\n", 11);
    // With marks, each CR or LF inside becomes its mark followed by a line break, and the ending
    // adds <LF> with no break: 8 + 5 + 1 + 5 + 4 = 23 characters.
    QTest::newRow("control bytes, marks")
        << control << listLook(none, false, true)
        << QString::fromUtf16(u"a\u0000\u001B[2J\u007F\u00FF<CR>\nb<LF>\n<LF>", 23);
    // Hex lists every received byte, then the ending's byte 0A.
    QTest::newRow("control bytes, hex") << control << listLook(none, true, true)
                                        << QStringLiteral("61 00 1B 5B 32 4A 7F FF 0D 62 0A 0A");
    // A separator shows neither timestamp nor hex, only its text between em dashes, even though
    // these options ask for both.
    QTest::newRow("list separator")
        << Row{"Replay of x.o2rec", separator} << listLook(TimestampFormat::hhmmss, true, true)
        << QString::fromUtf16(u"\u2014\u2014 Replay of x.o2rec \u2014\u2014");
    // The list shows a command's answers beside it, never in its text.
    QTest::newRow("list command with answers")
        << Row{"AT", command, LineEnding::cr, 1, 9300} << listLook(none, false, false)
        << QStringLiteral("AT");

    QTest::newRow("export response")
        << ok << exportLook(TimestampFormat::hhmmss, false, true, true)
        << QStringLiteral("Response: ") + hms() + QStringLiteral("  OK<CR><LF>");
    // The answers note follows two spaces: latency, then the line count, plural for 3.
    QTest::newRow("export command, answered")
        << Row{"AT", command, LineEnding::cr, 3, 9300} << exportLook(none, false, false, true)
        << QString::fromUtf16(u"Command: AT  [9.3 ms \u00B7 3 lines]");
    // 1234567 µs is shown in seconds to three places, rounded to 1.235 s. The count 1 takes the
    // singular, and with hex and marks the ending byte 0D joins the content.
    QTest::newRow("export command, one line")
        << Row{"AT", command, LineEnding::cr, 1, 1234567} << exportLook(none, true, true, true)
        << QString::fromUtf16(u"Command: 41 54 0D  [1.235 s \u00B7 1 line]");
    // A count of 0 reads "no answer".
    QTest::newRow("export command, no answer")
        << Row{"AT", command, LineEnding::none, 0} << exportLook(none, false, false, true)
        << QStringLiteral("Command: AT  [no answer]");
    // With answers off, the note is dropped even though the command has 3 answers.
    QTest::newRow("export command, answers not asked")
        << Row{"AT", command, LineEnding::none, 3, 9300} << exportLook(none, false, false, false)
        << QStringLiteral("Command: AT");
    // A count of -1 gets no note at all rather than "no answer"; the ms timestamp goes after the
    // label.
    QTest::newRow("export command without context")
        << Row{"AT", command} << exportLook(TimestampFormat::ms, false, false, true)
        << QStringLiteral("Command: 1700000000123  AT");
    // Export separators use plain ASCII dashes and again leave out the timestamp.
    QTest::newRow("export separator") << Row{"End of replay of x.o2rec", separator}
                                      << exportLook(TimestampFormat::hhmmss, false, true, true)
                                      << QStringLiteral("-- End of replay of x.o2rec --");
    // Several links: the link's name after the timestamp, never on a separator.
    QTest::newRow("list with link") << Row{"OK", response, LineEnding::crlf, -1, -1, -1, 1}
                                    << named(listLook(TimestampFormat::hhmmss, false, false))
                                    << hms() + QString::fromUtf16(u"  [RFID \u2602] OK");
    // In hex without marks the link name stays text, in brackets after the label, and the ending
    // byte 0D is left out.
    QTest::newRow("export command with link, hex")
        << Row{"AT", command, LineEnding::cr, 3, 9300} << named(exportLook(none, true, false, true))
        << QString::fromUtf16(u"Command: [PLC] 41 54  [9.3 ms \u00B7 3 lines]");
    // The 40-character name is cut to its first 32 characters.
    QTest::newRow("long link name cut")
        << Row{"OK", response, LineEnding::none, -1, -1, -1, 2}
        << named(exportLook(none, false, false, false))
        << QStringLiteral("Response: [") + QString(32, QLatin1Char('n')) + QStringLiteral("] OK");
    // A separator shows no link name, though entryOf gives it link 0.
    QTest::newRow("separator without link")
        << Row{"Replay of x.o2rec", separator} << named(exportLook(none, false, false, false))
        << QStringLiteral("-- Replay of x.o2rec --");
    // An empty content with hex and marks still prints the ending's hex after a separating space,
    // hence two spaces after the label.
    QTest::newRow("export empty response")
        << Row{"", response, LineEnding::lf} << exportLook(none, true, true, false)
        << QStringLiteral("Response:  0A");
}

void TestEntryText::formats() {
    QFETCH(Row, row);
    QFETCH(EntryTextOptions, options);
    QFETCH(QString, expected);
    const ResponseEntries::Entry entry = entryOf(row);
    EntryText text(options);
    QCOMPARE(text.text(entry), expected);
    // The file gets the same characters, every byte's Latin-1 character in UTF-8.
    QCOMPARE(text.utf8(entry), expected.toUtf8());
    // The buffer is sized from the content's byte count alone and prefilled with 0xAA. Only the
    // bytes before the returned end are compared, so writeUtf8 must write the whole text within
    // utf8Bound and report exactly where it stopped.
    QByteArray buffer(EntryText::utf8Bound(entry.bytes.size()), '\xAA');
    const char* end = text.writeUtf8(buffer.data(), entry);
    QCOMPARE(QByteArray(buffer.constData(), end - buffer.constData()), expected.toUtf8());
}

void TestEntryText::partsColourTheRightCharacters() {
    // The list colours the timestamp, the marks and the ending's mark grey:
    // the parts must point at exactly those characters.
    const QByteArray bytes("A\rB\nC");
    ResponseEntries::Entry entry;
    entry.bytes = bytes;
    entry.timestamp = at;
    entry.lineEnding = LineEnding::crlf;
    EntryText text(listLook(TimestampFormat::hhmmssSSS, false, true));
    EntryText::Parts parts;
    const QString shown = text.text(entry, &parts);
    // contentStart ends after the timestamp and its two spaces; contentEnd comes before the mark
    // of the entry's own ending.
    QCOMPARE(shown.left(parts.contentStart), hms() + QStringLiteral(":123  "));
    QCOMPARE(shown.mid(parts.contentStart, parts.contentEnd - parts.contentStart),
             QStringLiteral("A<CR>\nB<LF>\nC"));
    QCOMPARE(shown.mid(parts.contentEnd), QStringLiteral("<CR><LF>"));
    // marks lists only the marks inside the content; the trailing <CR><LF> is found from
    // contentEnd instead.
    QCOMPARE(parts.marks.size(), size_t(2));
    QCOMPARE(shown.mid(parts.marks[0].start, parts.marks[0].length), QStringLiteral("<CR>"));
    QCOMPARE(shown.mid(parts.marks[1].start, parts.marks[1].length), QStringLiteral("<LF>"));
    // A link's name belongs to the grey part before the content.
    EntryText withLink(named(listLook(TimestampFormat::hhmmssSSS, false, true)));
    // The same Parts is passed again, so this call must also reset what the previous one set.
    const QString linked = withLink.text(entry, &parts);
    QCOMPARE(linked.left(parts.contentStart), hms() + QStringLiteral(":123  [PLC] "));
    QCOMPARE(linked.mid(parts.contentStart, 1), QStringLiteral("A"));
    // A second text through the same formatter starts its parts afresh.
    entry.bytes = QByteArrayView("x");
    text.text(entry, &parts);
    QVERIFY(parts.marks.empty());
}

void TestEntryText::timestampsAcrossSecondsInARow() {
    // One formatter keeps the last second's local time: entries in and
    // across seconds, and before 1970, must each get their own.
    EntryText text(listLook(TimestampFormat::hhmmssSSS, false, false));
    // at lies .123456 into its second: +1000 stays in it, +999000 reaches .122456 of the next,
    // +1000000 is that next second again, and -500000 is .623456 of the one before. -1 and
    // -1000001 lie before zero, where rounding toward zero and flooring pick different seconds. +1
    // hour changes only the hour, so a local time reused for the wrong second would show a wrong
    // hour.
    const qint64 moments[] = {at,
                              at + 1000,
                              at + 999'000,
                              at + 1'000'000,
                              at - 500'000,
                              -1,
                              -1'000'001,
                              0,
                              at + 3600 * qint64(1'000'000)};
    for (const qint64 us : moments) {
        ResponseEntries::Entry entry;
        entry.bytes = QByteArrayView("x");
        entry.timestamp = us;
        QCOMPARE(text.text(entry),
                 formatTimestamp(TimestampFormat::hhmmssSSS, us) + QStringLiteral("  x"));
    }
}

// Runs with a core application only, no GUI.
QTEST_GUILESS_MAIN(TestEntryText)
#include "test_entry_text.moc"
