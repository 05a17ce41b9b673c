/*
 * Checks that TerminalInputGuard passes ordinary terminal output unchanged, and that it drops,
 * clamps or strips oversized sequences and OSC, DCS and similar strings, judging only by what
 * filter returns. Every table row goes through verifyAllCuts. It feeds a fresh guard the input
 * whole, then byte by byte, then, for inputs up to 1024 bytes, split at every point. A sequence
 * left open at the end of one call must therefore be held and finished by the next call. The last
 * two slots drive one guard across several calls to show held bytes coming out later and reset
 * discarding them.
 */
#include "shared/terminal_input_guard.h"

#include <QTest>

// The guard's output must not depend on how the input was cut into writes,
// so every case runs whole, split at every point, and one byte at a time.
class TestTerminalInputGuard : public QObject {
    Q_OBJECT

    static QByteArray whole(const QByteArray& input) {
        TerminalInputGuard guard;
        return guard.filter(input);
    }
    // at runs from 0 to the full size, so one of the two calls gets an empty view, and that call
    // must add nothing to the output.
    static QByteArray split(const QByteArray& input, qsizetype at) {
        TerminalInputGuard guard;
        QByteArray out = guard.filter(input.first(at));
        return out + guard.filter(input.sliced(at));
    }
    static QByteArray byteByByte(const QByteArray& input) {
        TerminalInputGuard guard;
        QByteArray out;
        // Each view points at the loop variable, which changes on the next pass, so a guard that
        // holds bytes between calls has to keep its own copy.
        for (const char c : input)
            out += guard.filter(QByteArrayView(&c, 1));
        return out;
    }
    static void verifyAllCuts(const QByteArray& input, const QByteArray& expected) {
        QCOMPARE(whole(input), expected);
        QCOMPARE(byteByByte(input), expected);
        // Every split point of the shorter cases; the long ones are covered
        // byte by byte.
        if (input.size() <= 1024)
            for (qsizetype at = 0; at <= input.size(); ++at)
                QCOMPARE(split(input, at), expected);
    }

private Q_SLOTS:
    // Several rows sit exactly at a limit: 16 parameters, 15 semicolons and 9999 with a leading
    // zero. Their counterparts in hostileInputIsCapped_data go one step past it.
    void normalInputPassesByteExact_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("text") << QByteArray("Tag 3000E2801160 read\r\n");
        QTest::newRow("utf-8") << QByteArray("\xC3\xA4\xC2\xA0\xC3\xBF");
        QTest::newRow("controls") << QByteArray("a\bb\tc\x07\r\n\x0e\x0f");
        // The explicit length of 4 keeps the NUL inside the array; the char* constructor would
        // stop at it.
        QTest::newRow("nul and del") << QByteArray("a\0b\x7f", 4);
        QTest::newRow("colours") << QByteArray("\x1b[1;31mred\x1b[0m \x1b[38;5;208mx\x1b[m");
        QTest::newRow("sub-parameters") << QByteArray("\x1b[38:2::10:20:30m");
        QTest::newRow("16 parameters")
            << QByteArray("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m");
        QTest::newRow("16 empty parameters") << "\x1b[" + QByteArray(15, ';') + "m";
        QTest::newRow("cursor position") << QByteArray("\x1b[12;40H\x1b[H\x1b[2J\x1b[K");
        QTest::newRow("largest number") << QByteArray("\x1b[9999C\x1b[09999D");
        QTest::newRow("private mode") << QByteArray("\x1b[?1049h\x1b[?25l\x1b[>c\x1b[=c");
        // libvterm clamps the cursor these restore by itself.
        QTest::newRow("leave alternate screen") << QByteArray("\x1b[?1049l\x1b[?1048l");
        QTest::newRow("intermediate") << QByteArray("\x1b[2 q\x1b[!p");
        QTest::newRow("repeat with leader") << QByteArray("\x1b[?5b");
        // The literal breaks after each \x1b so that the following 7 or c is not read as part of
        // the hex escape.
        QTest::newRow("escapes") << QByteArray("\x1b"
                                               "7\x1b(0q\x1b(B\x1b#8\x1bM\x1b"
                                               "c\x1b=\x1b\\");
    }
    void normalInputPassesByteExact() {
        QFETCH(QByteArray, input);
        verifyAllCuts(input, input);
    }

    // The rows show three treatments. A sequence over a limit is dropped whole. A number above
    // 9999 is clamped to 9999 in place. Strings are dropped up to and including their terminator.
    void hostileInputIsCapped_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        const QByteArray seventeen = "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m";
        QTest::newRow("17 parameters") << "a" + seventeen + "b" << QByteArray("ab");
        // 38, 2 and fifteen 1s make 17 sub-parameters, one more than the 16 that pass.
        QTest::newRow("17 sub-parameters")
            << "a\x1b[38:2" + QByteArray(":1").repeated(15) + "mb" << QByteArray("ab");
        // Sixteen semicolons give 17 empty parameters, so even an all-empty sequence is dropped
        // and nothing is left.
        QTest::newRow("17 empty parameters") << "\x1b[" + QByteArray(16, ';') + "m" << QByteArray();
        QTest::newRow("50000 parameters")
            << "\x1b[" + QByteArray("1;").repeated(50000) + "mok" << QByteArray("ok");
        QTest::newRow("too long") << "\x1b[" + QByteArray(200, '?') + "1hok" << QByteArray("ok");
        QTest::newRow("many escape intermediates")
            << "\x1b" + QByteArray(200, '(') + "Bok" << QByteArray("ok");
        // Twenty nines exceed a 64-bit integer, and the expected 9999 shows that the count
        // saturates rather than wraps.
        QTest::newRow("huge count")
            << QByteArray("\x1b[99999999999999999999A") << QByteArray("\x1b[9999A");
        QTest::newRow("10000") << QByteArray("\x1b[10000A") << QByteArray("\x1b[9999A");
        QTest::newRow("huge second parameter")
            << QByteArray("\x1b[3;123456;7H") << QByteArray("\x1b[3;9999;7H");
        // Unlike cursor counts, an oversized repeat count removes the whole sequence.
        QTest::newRow("repeat") << QByteArray("x\x1b[999999999by") << QByteArray("xy");
        QTest::newRow("osc bel") << QByteArray("a\x1b]0;title\x07"
                                               "b")
                                 << QByteArray("ab");
        QTest::newRow("osc st") << QByteArray("a\x1b]2;title\x1b\\b") << QByteArray("ab");
        QTest::newRow("dcs") << QByteArray("a\x1bP$qm\x1b\\b") << QByteArray("ab");
        QTest::newRow("apc pm sos")
            << QByteArray("a\x1b_x\x1b\\\x1b^y\x1b\\\x1bXz\x1b\\b") << QByteArray("ab");
        QTest::newRow("controls inside a string") << QByteArray("a\x1b]0;x\r\ny\x07"
                                                                "b")
                                                  << QByteArray("ab");
        // An ESC that is not followed by a backslash ends the string and opens a new sequence, and
        // that new sequence is kept.
        QTest::newRow("string ended by an escape")
            << QByteArray("\x1b]0;title\x1b[1mX") << QByteArray("\x1b[1mX");
        // An unterminated string this long stops swallowing input, and the bytes after it pass as
        // text.
        QTest::newRow("string cut off")
            << "\x1b]" + QByteArray(4096, 's') + "tail" << QByteArray("tail");
        // CAN and SUB abort the open string or sequence, and they are passed through themselves.
        QTest::newRow("cancel in a string") << QByteArray("\x1b]0;a\x18z") << QByteArray("\x18z");
        QTest::newRow("cancel in a sequence") << QByteArray("\x1b[1;2\x1ax") << QByteArray("\x1ax");
        // Controls inside a CSI are emitted at once while the sequence keeps building, so CR LF
        // comes out before the finished ESC[1;2H.
        QTest::newRow("controls act at once")
            << QByteArray("\x1b[1\r\n;2H") << QByteArray("\r\n\x1b[1;2H");
        QTest::newRow("leader after a number") << QByteArray("\x1b[1?m") << QByteArray("?m");
        QTest::newRow("text inside a sequence")
            << QByteArray("\x1b[1\xC3\xA9") << QByteArray("\xC3\xA9");
        QTest::newRow("text after escape") << QByteArray("\x1b\xC3\xA9") << QByteArray("\xC3\xA9");
        QTest::newRow("escape restarts") << QByteArray("\x1b[1;2\x1b[m") << QByteArray("\x1b[m");
        // A restored cursor is fitted to the screen right away.
        QTest::newRow("restore cursor") << QByteArray("\x1b"
                                                      "8x")
                                        << QByteArray("\x1b"
                                                      "8\x1b[?hx");
    }
    void hostileInputIsCapped() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        verifyAllCuts(input, output);
    }

    // Nothing of an open sequence is emitted until its final byte arrives; then the whole sequence
    // comes out ahead of the text that follows.
    void openSequenceWaitsForTheNextWrite() {
        TerminalInputGuard guard;
        QCOMPARE(guard.filter("ok\x1b[3"), QByteArray("ok"));
        QCOMPARE(guard.filter("1"), QByteArray());
        QCOMPARE(guard.filter("mred"), QByteArray("\x1b[31mred"));
    }

    // reset discards both an unterminated string and a partly read CSI. After the second reset,
    // 17m is plain text and not a 17th parameter.
    void resetForgetsAnOpenSequence() {
        TerminalInputGuard guard;
        QCOMPARE(guard.filter("\x1b]0;never closed"), QByteArray());
        guard.reset();
        QCOMPARE(guard.filter("shown"), QByteArray("shown"));
        QCOMPARE(guard.filter("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;"), QByteArray());
        guard.reset();
        QCOMPARE(guard.filter("17m"), QByteArray("17m"));
    }
};

// No application object is created, since the guard is exercised on its own.
QTEST_APPLESS_MAIN(TestTerminalInputGuard)
#include "test_terminal_input_guard.moc"
