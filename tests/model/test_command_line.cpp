/*
 * Tests CommandLine's two editor forms with the shared comment expression. fromString and
 * fromHexString build a payload from text. toHexText turns a payload into spaced upper-case hex,
 * with any comment left as text, and toMap/fromJson give the JSON form. A 23 piece in hex form is
 * stored as the two bytes backslash and hash, so the payload does not read as a comment. toHexText
 * turns that pair back into 23, and the tests check both directions.
 */
#include "model/command_line.h"
#include "shared/comment_syntax.h"
#include "shared/ecma_regexp.h"

#include <QtTest>

// The two editor forms of a command line: text and hex, with comments.
class TestCommandLine : public QObject {
    Q_OBJECT

    const EcmaRegExp& comments = commentRegExp();

    static QByteArray hex(const char* spaced) { return QByteArray::fromHex(spaced); }

private Q_SLOTS:
    // Every test depends on a valid comment expression, so a failure here prints its error and
    // skips the rest.
    void initTestCase() { QVERIFY2(comments.isValid(), qPrintable(comments.errorString())); }

    void fromStringTakesLowBytes() {
        // Each character keeps only its low byte: ä gives E4 and € (U+20AC) gives AC, while
        // backslash and hash pass through unchanged.
        const CommandLine line = CommandLine::fromString(4, u"A\u00e4\u20ac\\#");
        QCOMPARE(line.lineNo, 4);
        QCOMPARE(line.payload, QByteArray("A\xE4\xAC\\#"));
    }

    void workedExample() {
        // The pieces 52 53 23 54 give R, S, backslash-hash and T. The comment is stored from its #
        // on, so the blank before it is dropped, and toHexText puts one back.
        const CommandLine line = CommandLine::fromHexString(comments, 1, u"52 53 23 54 # x");
        QCOMPARE(line.payload, hex("52535C23542320 78"));
        QCOMPARE(line.payload, QByteArray("RS\\#T# x"));
        QCOMPARE(line.toHexText(comments), QStringLiteral("52 53 23 54 # x"));
    }

    // toHexText writes a blank before any comment, even at the start ("# reset" becomes " #
    // reset"), and a blank in the payload before the comment stays as 20. // starts a comment like
    // #, and an empty payload gives empty text.
    void toHexText_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("text");
        QTest::newRow("no comment") << QByteArray("RST") << "52 53 54";
        QTest::newRow("comment") << QByteArray("RST # reset") << "52 53 54 20 # reset";
        QTest::newRow("comment only") << QByteArray("# reset") << " # reset";
        QTest::newRow("slashes") << QByteArray("A//b") << "41 //b";
        QTest::newRow("escaped hash") << QByteArray("\\#") << "23";
        QTest::newRow("high bytes") << hex("00 7F 80 FF") << "00 7F 80 FF";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void toHexText() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, text);
        const CommandLine line{1, payload};
        QCOMPARE(line.toHexText(comments), text);
        // and back to the same bytes
        QCOMPARE(CommandLine::fromHexString(comments, 1, text).payload, payload);
    }

    // Every byte except # and / goes through hex and back unchanged; the appended backslash-hash
    // pair is written as 23 and read back as the same pair.
    void everyByteRoundTripsThroughHex() {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            if (b != '#' && b != '/') // comment marks start comments by design
                all.append(char(b));
        all.append("\\#");
        const CommandLine line{1, all};
        QCOMPARE(CommandLine::fromHexString(comments, 1, line.toHexText(comments)).payload, all);
    }

    // The one known exception: the replacement also runs over comment text.
    void fiveCTwentyThreeInComment() {
        // The backslash-hash replacement works on the spelled hex text, so 5C 23 inside the
        // comment also becomes 23.
        const CommandLine line{1, QByteArray("A # see 5C 23")};
        QCOMPARE(line.toHexText(comments), QStringLiteral("41 20 # see 23"));
    }

    void joinedLines() {
        // Each line is converted alone and the results are joined with newlines, with none after
        // the last, so "# c" keeps its leading blank.
        const CmdLines lines{{1, "RS"}, {2, "# c"}, {3, "\\#"}};
        QCOMPARE(CommandLine::toHexText(lines, comments), QStringLiteral("52 53\n # c\n23"));
    }

    // Each blank-separated piece is read as a hex integer and only its low byte kept: ABC gives BC
    // and -1 gives FF. Leading zeros do not count against length, but a value past 64 bits is
    // skipped. So are pieces that are not hex and a lone sign.
    void pieces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("lower case") << "ab" << hex("AB");
        QTest::newRow("three digits keep low byte") << "ABC" << hex("BC");
        QTest::newRow("extra blanks") << "  01   02  " << hex("0102");
        QTest::newRow("tab inside piece trimmed") << "\t01 02\t" << hex("0102");
        QTest::newRow("sixteen digits") << "FFFFFFFFFFFFFF12" << hex("12");
        QTest::newRow("leading zeros") << "00000000000000000001" << hex("01");
        QTest::newRow("negative") << "-1" << hex("FF");
        QTest::newRow("not hex skipped") << "01 ZZ 0x2 02" << hex("0102");
        QTest::newRow("too long skipped") << "01 1FFFFFFFFFFFFFFFF 02" << hex("0102");
        QTest::newRow("lone sign skipped") << "01 - 02" << hex("0102");
        // Each 23 piece becomes backslash-hash, so two pieces give four bytes.
        QTest::newRow("hash pair escaped") << "23 23" << QByteArray("\\#\\#");
        // Comment text is stored by low bytes as fromString does, so € gives AC.
        QTest::newRow("comment kept raw") << "01 //x \u20ac" << QByteArray("\x01//x \xAC");
        // An escaped hash in the text is not a comment start; it is skipped as a piece, leaving 01
        // 02.
        QTest::newRow("escaped hash is no comment") << "01 \\# 02" << hex("01 02");
    }
    void pieces() {
        QFETCH(QString, text);
        QFETCH(QByteArray, payload);
        const CommandLine line = CommandLine::fromHexString(comments, 7, text);
        QCOMPARE(line.payload, payload);
        QCOMPARE(line.lineNo, 7);
    }

    void jsonLine() {
        // dump escapes the backslash and the quote and writes FF as UTF-8 C3 BF; fromJson on the
        // same map must give an equal line.
        const CommandLine line{3, QByteArray("a\\#\xFF\"")};
        const auto map = line.toMap();
        QCOMPARE(QByteArray::fromStdString(map.dump()),
                 QByteArray("{\"lineNo\":3,\"payload\":\"a\\\\#\xC3\xBF\\\"\"}"));
        QCOMPARE(CommandLine::fromJson(map), line);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
