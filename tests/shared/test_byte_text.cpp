/*
 * Checks the byte-to-text helpers. toAscii and fromAscii map each byte to the character with the
 * same code and back again. toHexString writes each byte as two uppercase hex digits with a chosen
 * separator. When it is also given a comment expression, it writes the bytes before a match as hex
 * and keeps the matched comment as text.
 */
#include "shared/byte_text.h"
#include "shared/ecma_regexp.h"

#include <QTest>

namespace {

// Matches // or a # without a backslash before it, up to the end of the line. The lookbehind keeps
// \# as data: in "RS\#T# x" only the second hash opens a comment.
const QString kCommentPattern = QStringLiteral(R"((\/\/(.*?)(\n|$))|((?<!\\)#(.*?)(\n|$)))");

// Every byte value from 0 to 255 once, in order, so each byte's position equals its value.
QByteArray allBytes() {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

} // namespace

class TestByteText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void asciiRoundTripsEveryByte();
    void fromAsciiKeepsLowByte();
    void hexString_data();
    void hexString();
    void hexStringOfEveryByte();
    void hexStringWithComment_data();
    void hexStringWithComment();
};

void TestByteText::asciiRoundTripsEveryByte() {
    const QByteArray bytes = allBytes();
    // 256 bytes must give 256 characters, one per byte, with no multi-byte decoding.
    const QString text = toAscii(bytes);
    QCOMPARE(text.size(), 256);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(text.at(b).unicode(), char16_t(b));
    QCOMPARE(fromAscii(text), bytes);
    QCOMPARE(toAscii(QByteArrayView()), QString());
    QCOMPARE(fromAscii(QStringView()), QByteArray());
}

void TestByteText::fromAsciiKeepsLowByte() {
    // U+20AC becomes AC and reads back as U+00AC.
    const QByteArray bytes = fromAscii(QStringLiteral("a\u20ACz"));
    QCOMPARE(bytes, QByteArray("a\xAC"
                               "z"));
    QCOMPARE(toAscii(bytes), QStringLiteral("a\u00ACz"));
}

void TestByteText::hexString_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    const QByteArray three("\x00\x0A\xFF", 3);
    QTest::newRow("no separator") << three << QString() << "000AFF";
    QTest::newRow("blank") << three << " "
                           << "00 0A FF";
    QTest::newRow("long separator") << three << ", "
                                    << "00, 0A, FF";
    QTest::newRow("one byte") << QByteArray("O") << " "
                              << "4F";
    QTest::newRow("empty") << QByteArray() << " "
                           << "";
    QTest::newRow("line") << QByteArray("OK\r") << " "
                          << "4F 4B 0D";
}

void TestByteText::hexString() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(toHexString(bytes, separator), expected);
}

// With no separator given, each byte takes exactly two characters, so 256 bytes give 512
// characters and byte b starts at index 2*b.
void TestByteText::hexStringOfEveryByte() {
    const QString hex = toHexString(allBytes());
    QCOMPARE(hex.size(), 512);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(hex.mid(b * 2, 2), QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
}

// When a comment is found, the hex part is followed by the separator and then the comment text.
// For example, "RST # reset" gives "52 53 54 20", a blank, then "# reset". A comment at the start
// gives just the separator before it, and high bytes inside the comment come out as Latin-1
// characters.
void TestByteText::hexStringWithComment_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    QTest::newRow("hash comment") << QByteArray("RST # reset") << " "
                                  << "52 53 54 20 # reset";
    QTest::newRow("escaped hash is data") << QByteArray("RS\\#T# x") << " "
                                          << "52 53 5C 23 54 # x";
    QTest::newRow("comment only") << QByteArray("# reset") << " "
                                  << " # reset";
    QTest::newRow("match at start, empty separator") << QByteArray("# reset") << ""
                                                     << "# reset";
    QTest::newRow("slashes") << QByteArray("AB//c") << " "
                             << "41 42 //c";
    QTest::newRow("high bytes before comment")
        << QByteArray("\xFF\x80#\xE9") << " " << QStringLiteral("FF 80 #\u00E9");
    // Without a comment the bytes are blank-separated whatever the separator.
    QTest::newRow("no comment") << QByteArray("RST") << ""
                                << "52 53 54";
    QTest::newRow("no comment escaped") << QByteArray("\\#") << "-"
                                        << "5C 23";
    QTest::newRow("empty") << QByteArray() << " "
                           << "";
}

void TestByteText::hexStringWithComment() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    const EcmaRegExp comment(kCommentPattern);
    QVERIFY(comment.isValid());
    QCOMPARE(toHexString(bytes, separator, &comment), expected);
}

QTEST_GUILESS_MAIN(TestByteText)
#include "test_byte_text.moc"
