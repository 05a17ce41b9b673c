/*
 * Each slot calls HexTyping or CommandEditorText directly, with no widget or store. The `_data`
 * slots supply rows that QtTest runs one at a time through the slot of the same name. `lines`
 * builds numbered command lines from raw payloads. `checkFold` holds the folding rules that both
 * the table of folded lines and the random rounds must keep. The text round trip goes from lines
 * to text with `buildText` and back with `commandLines`, and must give the same payloads and line
 * numbers.
 */
#include "model/command_editor_text.h"
#include "model/hex_typing.h"

#include <QRandomGenerator>
#include <QtTest>

// The editor's text rules as pure functions: hex typing corrections, the text
// built from lines and back, and what Enter and the context menu send.
class TestCommandEditorText : public QObject {
    Q_OBJECT

    static CmdLines lines(const QList<QByteArray>& payloads) {
        // Numbers start at 1, which is what `textFromLines` expects back from `commandLines` as
        // `lineNo`.
        CmdLines out;
        qint64 no = 1;
        for (const QByteArray& p : payloads)
            out.push_back(CommandLine{no++, p});
        return out;
    }

    static void checkFold(const QByteArray& payload, bool asHex, int limit) {
        const auto line = CommandEditorText::shownLine(payload, asHex, limit);
        const QString whole = CommandEditorText::lineText(payload, asHex);
        // A negative `restFrom` means the line fits, so nothing is folded and the shown text must
        // be the whole text.
        if (line.restFrom < 0) {
            QCOMPARE(line.shown, whole);
            QVERIFY(whole.size() <= limit);
            return;
        }
        QVERIFY(whole.size() > limit);
        QVERIFY(line.shown.size() <= limit);
        // (A "#" that a CR keeps from starting a comment shows as the pair 23,
        // which reads back escaped, folded or not.)
        if (CommandEditorText::commandLine(whole, 1, asHex).payload == payload)
            QCOMPARE(CommandEditorText::commandLine(line.shown, 1, asHex).payload,
                     payload.first(line.restFrom));
        // For example, "ABCDEFGH" as hex with limit 10 shows "41 42 43 " with restFrom 3. The rest
        // is "DEFGH", whose text "44 45 46 47 48" completes the whole line.
        const QByteArrayView rest = QByteArrayView(payload).sliced(line.restFrom);
        QCOMPARE(line.shown + CommandEditorText::restText(rest, asHex, line.restIsText), whole);
    }

private Q_SLOTS:
    // The text just after an edit, the caret after it, and what the
    // corrections make of it.
    void hexCorrections_data() {
        // Each row is the text and caret just after a keystroke, then the text and caret that the
        // corrections must produce.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret");
        QTest::newRow("first digit") << "0" << 1 << "0" << 1;
        QTest::newRow("pair gets a blank") << "01" << 2 << "01 " << 3;
        QTest::newRow("third digit after blank") << "01 2" << 4 << "01 2" << 4;
        QTest::newRow("second pair") << "01 23" << 5 << "01 23 " << 6;
        QTest::newRow("lower case") << "a" << 1 << "A" << 1;
        QTest::newRow("lower case completes pair") << "0a" << 2 << "0A " << 3;
        QTest::newRow("invalid letter") << "g" << 1 << "" << 0;
        QTest::newRow("slash") << "/" << 1 << "" << 0;
        QTest::newRow("invalid after pair") << "01 g" << 4 << "01 " << 3;
        QTest::newRow("invalid in the middle") << "0Z1" << 2 << "01" << 1;
        QTest::newRow("hash starts comment") << "01 #" << 4 << "01 #" << 4;
        QTest::newRow("free text in comment") << "01 #xy" << 6 << "01 #xy" << 6;
        QTest::newRow("after slashes") << "//g" << 3 << "//g" << 3;
        QTest::newRow("escaped hash is no comment") << "\\#g" << 3 << "\\#" << 2;
        // The blank goes after the typed "C", but the caret stays right after the typed digit.
        QTest::newRow("typed before pair") << "CAB" << 1 << "C AB" << 1;
        QTest::newRow("completes pair before blank") << "CD AB" << 2 << "CD AB" << 2;
        QTest::newRow("third digit splits pair") << "ABC" << 3 << "AB C" << 4;
        QTest::newRow("completes pair before digit") << "ABC" << 2 << "AB C" << 2;
        QTest::newRow("lower case before pair") << "b12" << 1 << "B 12" << 1;
        QTest::newRow("blank typed") << "01  " << 4 << "01  " << 4;
        QTest::newRow("caret at start") << "g" << 0 << "g" << 0;
        QTest::newRow("pair before a line break") << "AB\nCD" << 2 << "AB\nCD" << 2;
        QTest::newRow("pair on the last line") << "CD\nAB" << 5 << "CD\nAB " << 6;
        QTest::newRow("digit at line start") << "AB\nC" << 4 << "AB\nC" << 4;
        QTest::newRow("comment on earlier line only") << "# x\nAB" << 6 << "# x\nAB " << 7;
    }
    void hexCorrections() {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);
        // When there is nothing to correct, `correctionEdit` gives no edit, so the row must expect
        // the text and caret it started with.
        const auto found = HexTyping::corrections(text, caret);
        const auto edit = HexTyping::correctionEdit(text, found);
        QCOMPARE(edit ? HexTyping::applied(text, *edit) : text, expected);
        QCOMPARE(edit ? int(edit->caret) : caret, expectedCaret);
    }

    void correctionFields() {
        // Rule order: the blank between a pair and the new digit wins over
        // the one before a following pair.
        const auto c = HexTyping::corrections(u"AB1CD", 3);
        QCOMPARE(c.spaceIndex, std::optional<qsizetype>(1));
        QCOMPARE(c.cursorIndex, std::optional<qsizetype>(4));
        QVERIFY(!c.invalidCharIndex);
        // In "0x", the invalid character is the "x" at index 1.
        QCOMPARE(HexTyping::corrections(u"0x", 2).invalidCharIndex, std::optional<qsizetype>(1));
        // Inside a comment, no rule applies, so `any()` is false.
        QVERIFY(!HexTyping::corrections(u"01 # g", 6).any());
    }

    void textFromLines_data() {
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<bool>("asHex");
        QTest::addColumn<QString>("text");
        // In text mode, payloads are joined by LF. An empty payload becomes an empty line.
        QTest::newRow("text") << QList<QByteArray>{"RST # reset", "", "B"} << false
                              << "RST # reset\n\nB";
        // In hex mode, bytes become spaced pairs, and the comment follows as text after a blank.
        QTest::newRow("hex with comment")
            << QList<QByteArray>{"RST # reset"} << true << "52 53 54 20 # reset";
        QTest::newRow("hex escaped hash")
            << QList<QByteArray>{"RS\\#T# x"} << true << "52 53 23 54 # x";
        // A payload that is only a comment still begins with the blank that separates it from the
        // pairs.
        QTest::newRow("hex comment only") << QList<QByteArray>{"# reset"} << true << " # reset";
        QTest::newRow("cr stays in its line")
            << QList<QByteArray>{"A\rB\nC"} << false << QString::fromUtf16(u"A\u240DB\u240AC");
        QTest::newRow("hex cr bytes") << QList<QByteArray>{"\rA\r"} << true << "0D 41 0D";
        QTest::newRow("high bytes")
            << QList<QByteArray>{"\xa0\xff"} << false << QString::fromUtf16(u"\u00a0\u00ff");
        // Only pairs collapse: a comment keeps what it says.
        QTest::newRow("hex comment reading 5C 23")
            << QList<QByteArray>{"\\#A # 5C 23"} << true << "23 41 20 # 5C 23";
    }
    void textFromLines() {
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(bool, asHex);
        QFETCH(QString, text);
        const CmdLines in = lines(payloads);
        // `buildText` takes a pointer to the lines; `noLinesIsEmptyText` covers the null case.
        QCOMPARE(CommandEditorText::buildText(&in, asHex), text);
        // And back: the same payloads.
        const CmdLines out = CommandEditorText::commandLines(text, asHex);
        QCOMPARE(qsizetype(out.size()), payloads.size());
        for (size_t i = 0; i < out.size(); ++i) {
            QCOMPARE(out[i].payload, payloads[qsizetype(i)]);
            QCOMPARE(out[i].lineNo, qint64(i + 1));
        }
    }

    // A long line shown folded: at most `limit` characters, which read back
    // as exactly the bytes before the rest, and which with the rest's text
    // make the line's whole text. Cuts near an escaped "#", a comment's
    // start and a CR that keeps a "#" from being one.
    void foldedLine_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("asHex");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("restFrom");
        QTest::newRow("text") << QByteArray("ABCDEFGH") << false << 5 << "ABCDE" << 5;
        QTest::newRow("text fits") << QByteArray("ABCDE") << false << 5 << "ABCDE" << -1;
        QTest::newRow("text cr") << QByteArray("A\rB\nCDEF") << false << 4
                                 << QString::fromUtf16(u"A\u240DB\u240A") << 4;
        QTest::newRow("hex pairs") << QByteArray("ABCDEFGH") << true << 10 << "41 42 43 " << 3;
        QTest::newRow("hex fits") << QByteArray("ABC") << true << 8 << "41 42 43" << -1;
        QTest::newRow("hex escaped hash kept whole")
            << QByteArray("AB\\#CDEF") << true << 8 << "41 42 " << 2;
        QTest::newRow("hex escaped hash shown as 23")
            << QByteArray("A\\#BCDEF") << true << 9 << "41 23 42 " << 4;
        QTest::newRow("hex comment begins in view")
            << QByteArray("AB # note that goes on") << true << 14 << "41 42 20 # not" << 8;
        QTest::newRow("hex comment at the cut")
            << QByteArray("ABC# note") << true << 9 << "41 42 43 " << 3;
        QTest::newRow("hex line that is a comment")
            << QByteArray("// a long note") << true << 6 << " // a " << 5;
        QTest::newRow("hex comment ended by a CR is none")
            << QByteArray("A#BCDEFGHIJKLMNOP\r") << true << 3 << "41 " << 1;
        QTest::newRow("hex comment ended by a LF further on")
            << QByteArray("A#BCDEFGHIJKLMNOP\n") << true << 6 << "41 #BC" << 4;
    }
    void foldedLine() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, asHex);
        QFETCH(int, limit);
        QFETCH(QString, shown);
        QFETCH(int, restFrom);
        const auto line = CommandEditorText::shownLine(payload, asHex, limit);
        QCOMPARE(line.shown, shown);
        QCOMPARE(line.restFrom, qsizetype(restFrom));
        checkFold(payload, asHex, limit);
    }

    // The same rules over random lines of the bytes that matter.
    void foldedLineRandom() {
        // The alphabet holds the characters that decide escapes, comments, blanks and line breaks,
        // plus one high byte.
        const QByteArray alphabet("AB\\#/ \r\n\x23\xff");
        // With a fixed seed, every run tests the same 3000 payloads, so a failure can be repeated.
        QRandomGenerator rng(20261217);
        for (int round = 0; round < 3000; ++round) {
            QByteArray payload;
            // `bounded(1, 40)` excludes its upper end, so payloads are 1 to 39 bytes long.
            const int size = int(rng.bounded(1, 40));
            for (int i = 0; i < size; ++i)
                payload += alphabet[int(rng.bounded(alphabet.size()))];
            // Limits run from 3 to 29 characters.
            const int limit = int(rng.bounded(3, 30));
            for (bool asHex : {false, true}) {
                checkFold(payload, asHex, limit);
                // The loop stops at the first failure and logs the payload in hex, so it can be
                // added as a data row.
                if (QTest::currentTestFailed()) {
                    qWarning() << "payload" << payload.toHex(' ') << "hex" << asHex << "limit"
                               << limit;
                    return;
                }
            }
        }
    }

    void noLinesIsEmptyText() {
        QCOMPARE(CommandEditorText::buildText(nullptr, false), QString());
        QCOMPARE(CommandEditorText::buildText(nullptr, true), QString());
        // An empty text is one empty line.
        const CmdLines one = CommandEditorText::commandLines(u"", true);
        QCOMPARE(one.size(), size_t(1));
        QVERIFY(one[0].payload.isEmpty());
    }

    void hexDropsPastedJunk() {
        // Non-hex characters are dropped from hex text: "G2" leaves the digit 2, which gives byte
        // 02, and "zz" leaves nothing. A comment line is kept exactly as written.
        const CmdLines out = CommandEditorText::commandLines(u"01 G2 zz\n# kept: G", true);
        QCOMPARE(out.size(), size_t(2));
        QCOMPARE(out[0].payload, QByteArray("\x01\x02", 2));
        QCOMPARE(out[1].payload, QByteArray("# kept: G"));
        // Backspace after the blank of 'AB CD': one piece, low byte CD.
        QCOMPARE(CommandEditorText::commandLines(u"ABCD", true)[0].payload, QByteArray("\xcd"));
    }

    void lineCommand_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("command");
        QTest::newRow("comment removed") << QByteArray("RST # reset") << "RST";
        QTest::newRow("comment only") << QByteArray("# note") << "";
        QTest::newRow("escaped hash kept") << QByteArray("SET \\#1") << "SET \\#1";
        QTest::newRow("slashes") << QByteArray("A // x # y") << "A";
        QTest::newRow("cr trimmed") << QByteArray("\r") << "";
        QTest::newRow("cr A cr") << QByteArray("\rA\r") << "A";
        QTest::newRow("no-break space trimmed") << QByteArray("\xa0 B\x85") << "B";
        QTest::newRow("inner blanks kept") << QByteArray("  R  1 ") << "R  1";
    }
    void lineCommand() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, command);
        // The payload goes in second place, so the lookup by index is tested beyond index 0.
        const CmdLines in = lines({QByteArray("first"), payload});
        QCOMPARE(CommandEditorText::lineCommand(&in, 1), command);
    }

    void lineCommandWithoutLine() {
        const CmdLines in = lines({QByteArray("A")});
        QCOMPARE(CommandEditorText::lineCommand(nullptr, 0), QString());
        // Index 1 is past this one-line list, so it gives an empty command, as a null list does.
        QCOMPARE(CommandEditorText::lineCommand(&in, 1), QString());
    }

    void selectionCommands_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("commands");
        // The selection is split at each LF. Each piece loses its comment and its outer blanks,
        // and hex digits stay plain text.
        QTest::newRow("three lines") << "A # x\n\n  B  " << QStringList{"A", "B"};
        QTest::newRow("blanks only") << "   \n  " << QStringList{"", ""};
        QTest::newRow("comment ends a piece") << "X // c\nY" << QStringList{"X", "Y"};
        QTest::newRow("comment mid selection") << "P # c" << QStringList{"P"};
        QTest::newRow("hex digits as text") << "41 42\n0D" << QStringList{"41 42", "0D"};
        // An empty selection gives no commands at all, not one empty command.
        QTest::newRow("nothing") << "" << QStringList{};
    }
    void selectionCommands() {
        QFETCH(QString, selected);
        QFETCH(QStringList, commands);
        QCOMPARE(CommandEditorText::selectionCommands(selected), commands);
    }

    void contextMenuCommands() {
        // The context menu sends the line exactly as typed, comments and blanks included. Text
        // that is only blanks gives nothing to send.
        QCOMPARE(CommandEditorText::sendLineCommand(u"READ"), std::optional<QString>("READ"));
        QCOMPARE(CommandEditorText::sendLineCommand(u"  R # c "),
                 std::optional<QString>("  R # c "));
        QVERIFY(!CommandEditorText::sendLineCommand(u""));
        QVERIFY(!CommandEditorText::sendLineCommand(u" \t "));
        // For a selection, blank lines are dropped, while the other lines keep their comments and
        // trailing blanks.
        QCOMPARE(CommandEditorText::sendSelectionCommands(u"A # x\n\nB "),
                 std::optional<QStringList>(QStringList{"A # x", "B "}));
        QVERIFY(!CommandEditorText::sendSelectionCommands(u"  \n "));
    }
};

// Only pure functions are tested, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestCommandEditorText)
#include "test_command_editor_text.moc"
