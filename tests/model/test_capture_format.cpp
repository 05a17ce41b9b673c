/*
 * Checks the capture format's writer and reader against each other. Lines built by CaptureWriter
 * (header, data, marker and link name field) are parsed back in three ways: by
 * CaptureReader::parseLine, by the incremental CaptureReader feed/next loop, or by readCapture on
 * a whole file. The fields that come out must match what went in. Other cases pin the reader on
 * hand-written input: other JSON spellings, a version 1 file, a line cut at every position,
 * malformed files whose error must start with the line number, and a line past maxLineBytes. The
 * last test checks the file name CaptureFormat builds from a time.
 */
#include "model/capture_format.h"

#include <QTest>

namespace {
// Returns the byte values 0 through 255 in order, so a round trip covers NUL, CR, LF, quote,
// backslash and every high byte; tests repeat it for a large chunk or take left() of it for
// shorter ones.
QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Builds one header line from fixed arguments and is prepended to every file given to readCapture
// or CaptureReader::feed, since a file without a header line is refused (see the empty file row).
QByteArray header() {
    return CaptureWriter::headerLine(1000, QDateTime(QDate(2026, 12, 16), QTime(22, 5)));
}
} // namespace

class TestCaptureFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row holds a direction, the bytes of one chunk and a LineEnding as an int; rows with 0
    // pass LineEnding(0) to dataLine, and only tx rows have their ending compared after parsing.
    void dataLinesRoundTrip_data() {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("ending");
        QTest::newRow("every byte value rx") << int(CaptureDirection::rx) << allBytes() << 0;
        QTest::newRow("every byte value tx") << int(CaptureDirection::tx) << allBytes() << 0;
        QTest::newRow("empty chunk") << int(CaptureDirection::rx) << QByteArray() << 0;
        QTest::newRow("lone CR") << int(CaptureDirection::rx) << QByteArray("\r") << 0;
        QTest::newRow("quotes and backslashes")
            << int(CaptureDirection::rx) << QByteArray("\"\\\n{}") << 0;
        QTest::newRow("tx with CR")
            << int(CaptureDirection::tx) << QByteArray("ver\r") << int(LineEnding::cr);
        QTest::newRow("tx with CRLF")
            << int(CaptureDirection::tx) << QByteArray("a\r\n") << int(LineEnding::crlf);
        QTest::newRow("tx with LF")
            << int(CaptureDirection::tx) << QByteArray("\xff\n") << int(LineEnding::lf);
        // 4096 copies of the 256-byte table give 4096 × 256 = 1,048,576 bytes, one MiB in a single
        // data line.
        QTest::newRow("a 1 MiB chunk")
            << int(CaptureDirection::rx) << allBytes().repeated(4096) << 0;
    }
    void dataLinesRoundTrip() {
        QFETCH(int, direction);
        QFETCH(QByteArray, bytes);
        QFETCH(int, ending);
        // A fixed microsecond time that the parsed record must return unchanged as timeUs.
        const qint64 time = 1765922700123456;
        const QByteArray line =
            CaptureWriter::dataLine(time, CaptureDirection(direction), bytes, LineEnding(ending));
        // One line: the bytes never leak a newline into the file.
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(line.endsWith('\n'));
        QString error;
        // parseLine takes a line without its newline, hence chopped(1); on failure its result
        // tests false and error holds the reason, which QVERIFY2 prints.
        const auto record = CaptureReader::parseLine(line.chopped(1), &error);
        QVERIFY2(record, qPrintable(error));
        QCOMPARE(int(record->kind), int(CaptureRecord::Kind::data));
        QCOMPARE(record->timeUs, time);
        QCOMPARE(int(record->direction), direction);
        QCOMPARE(record->bytes, bytes);
        // Rx rows are not checked for an ending, so only tx rows compare txEnding with the written
        // one.
        if (CaptureDirection(direction) == CaptureDirection::tx)
            QCOMPARE(int(record->txEnding), ending);
        // The documented spelling: two lowercase digits per byte, also where
        // the encoder works sixteen bytes at a time and at every tail length.
        for (qsizetype offset = 0; offset < qMin<qsizetype>(bytes.size(), 40); ++offset) {
            const QByteArray part = bytes.mid(offset, 33);
            QVERIFY(CaptureWriter::dataLine(time, CaptureDirection::rx, part)
                        .contains("\"hex\":\"" + part.toHex() + '"'));
        }
    }

    // Rows pair recorded bytes and an ending with the text commandText should show. The ending's
    // bytes are removed only when present at the end. With none, or with bytes that stop short of
    // the ending ("ve" with cr), everything is kept, and bytes above 7F show as their Latin-1
    // characters.
    void commandTextDropsOnlyItsEnding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("text");
        QTest::newRow("cr") << QByteArray("ver\r") << int(LineEnding::cr) << "ver";
        QTest::newRow("crlf") << QByteArray("ver\r\n") << int(LineEnding::crlf) << "ver";
        QTest::newRow("none keeps a CR") << QByteArray("ver\r") << int(LineEnding::none) << "ver\r";
        QTest::newRow("cut short keeps all") << QByteArray("ve") << int(LineEnding::cr) << "ve";
        QTest::newRow("high bytes")
            << QByteArray("\xe4\x01\r") << int(LineEnding::cr) << QString::fromLatin1("\xe4\x01");
    }
    void commandTextDropsOnlyItsEnding() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, ending);
        QFETCH(QString, text);
        // The record is built by hand, so commandText has only the direction, bytes and txEnding
        // to work from.
        CaptureRecord record;
        record.direction = CaptureDirection::tx;
        record.bytes = bytes;
        record.txEnding = LineEnding(ending);
        QCOMPARE(record.commandText(), text);
    }

    // Each marker kind is written with times 1 to 4, and only connect carries an address. The
    // header yields no record, so four marker lines give four records, which come back in file
    // order with their times, and the address in link.
    void markersRoundTrip() {
        const QByteArray content =
            header() + CaptureWriter::markerLine(1, CaptureMarker::connect, "127.0.0.1:4001") +
            CaptureWriter::markerLine(2, CaptureMarker::linkLost) +
            CaptureWriter::markerLine(3, CaptureMarker::disconnect) +
            CaptureWriter::markerLine(4, CaptureMarker::end);
        const CaptureFile file = readCapture(content);
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(file.records.size(), size_t(4));
        const CaptureMarker expected[] = {CaptureMarker::connect, CaptureMarker::linkLost,
                                          CaptureMarker::disconnect, CaptureMarker::end};
        for (size_t i = 0; i < 4; ++i) {
            QCOMPARE(int(file.records[i].kind), int(CaptureRecord::Kind::marker));
            QCOMPARE(int(file.records[i].marker), int(expected[i]));
            QCOMPARE(file.records[i].timeUs, qint64(i + 1));
        }
        QCOMPARE(file.records[0].link, QStringLiteral("127.0.0.1:4001"));
    }

    // Several links share one file: each line names its link, on the fast
    // path and, for a name that needs escaping, the slow one. A file of the
    // first version (no names, version 1) still reads, its lines unnamed.
    void linesNameTheirLink_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Reader");
        QTest::newRow("spaces and unicode") << QStringLiteral("Dock door \u00e9 2");
        QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c");
        QTest::newRow("control character") << QStringLiteral("tab\there");
        QTest::newRow("unnamed") << QString();
    }
    // linkNameField builds the name field once and the same bytes go to both dataLine calls, while
    // markerLine takes the name itself. Every record, markers included, must read back the same
    // linkName; the unnamed row passes an empty QString and expects empty names.
    void linesNameTheirLink() {
        QFETCH(QString, name);
        const QByteArray field = CaptureWriter::linkNameField(name);
        const QByteArray content =
            header() + CaptureWriter::markerLine(1, CaptureMarker::connect, "127.0.0.1:1", name) +
            CaptureWriter::dataLine(2, CaptureDirection::tx, "ver\r", LineEnding::cr, field) +
            CaptureWriter::dataLine(3, CaptureDirection::rx, allBytes(), LineEnding::none, field) +
            CaptureWriter::markerLine(4, CaptureMarker::disconnect, {}, name);
        const CaptureFile file = readCapture(content);
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(file.records.size(), size_t(4));
        for (const CaptureRecord& record : file.records)
            QCOMPARE(record.linkName, name);
        QCOMPARE(file.records[1].bytes, QByteArray("ver\r"));
        QCOMPARE(int(file.records[1].txEnding), int(LineEnding::cr));
        QCOMPARE(file.records[2].bytes, allBytes());
        QCOMPARE(file.records[0].link, QStringLiteral("127.0.0.1:1"));
    }
    void firstVersionFilesStillRead() {
        // The three records are the tx line, the rx line and the end marker, with none from the
        // header. The tx hex with eol cr reads back as "ver\r", as checked below.
        const QByteArray content =
            "{\"format\":\"ostrilo2-capture\",\"version\":1,\"t\":1,\"started\":\"x\"}\n"
            "{\"t\":2,\"d\":\"tx\",\"hex\":\"7665720d\",\"eol\":\"cr\"}\n"
            "{\"t\":3,\"d\":\"rx\",\"hex\":\"4f4b0d\"}\n"
            "{\"t\":4,\"m\":\"end\"}\n";
        const CaptureFile file = readCapture(content);
        QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
        QCOMPARE(file.records.size(), size_t(3));
        QCOMPARE(file.records[0].bytes, QByteArray("ver\r"));
        QCOMPARE(file.records[1].bytes, QByteArray("OK\r"));
        for (const CaptureRecord& record : file.records)
            QVERIFY(record.linkName.isEmpty());
    }

    // A crash leaves a line cut anywhere: the reader drops it and keeps the rest.
    void cutLastLineIsDropped() {
        const QByteArray first = CaptureWriter::dataLine(10, CaptureDirection::rx, "OK\r");
        const QByteArray second = CaptureWriter::dataLine(20, CaptureDirection::rx, allBytes());
        // cut runs from 0 to one byte short of the whole second line, so its newline is always
        // missing. At cut 0 the file ends cleanly after the first line and cut must be false. At
        // every other length the partial line is dropped and cut must be true.
        for (qsizetype cut = 0; cut < second.size(); ++cut) {
            const CaptureFile file = readCapture(header() + first + second.left(cut));
            QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
            QCOMPARE(file.records.size(), size_t(1));
            QCOMPARE(file.records[0].bytes, QByteArray("OK\r"));
            QCOMPARE(file.cut, cut > 0);
        }
        // With its newline the second line is whole, giving two records and no cut.
        const CaptureFile whole = readCapture(header() + first + second);
        QCOMPARE(whole.records.size(), size_t(2));
        QVERIFY(!whole.cut);
    }

    // The replay reads the file in blocks: any split gives the same records.
    void feedingInPiecesGivesTheSameRecords() {
        // Twenty data lines whose chunks grow by 13 bytes each, from 0 to 19 × 13 = 247 bytes.
        // Lines where i % 3 is 0 (i = 0, 3, 6 and so on) are tx, so lines differ in length and
        // direction.
        QByteArray content = header();
        for (int i = 0; i < 20; ++i)
            content +=
                CaptureWriter::dataLine(i, i % 3 ? CaptureDirection::rx : CaptureDirection::tx,
                                        allBytes().left(i * 13), LineEnding::cr);
        const CaptureFile whole = readCapture(content);
        QCOMPARE(whole.records.size(), size_t(20));
        // Piece sizes run from single bytes up to 4096, which spans several lines at once; every
        // split must yield the same records, in order, as readCapture on the whole content.
        for (int piece : {1, 7, 100, 4096}) {
            CaptureReader reader;
            std::vector<CaptureRecord> records;
            // The last slice takes only what remains when fewer than piece bytes are left. next is
            // drained after every feed, so records come out as soon as their line is complete and
            // none are left at the end.
            for (qsizetype at = 0; at < content.size(); at += piece) {
                reader.feed(QByteArrayView(content).sliced(
                    at, std::min<qsizetype>(piece, content.size() - at)));
                while (auto record = reader.next())
                    records.push_back(*record);
            }
            // After all pieces the reader must not be in a failed state, so no split may be
            // mistaken for a broken line.
            QVERIFY(!reader.failed());
            QCOMPARE(records.size(), whole.records.size());
            for (size_t i = 0; i < records.size(); ++i)
                QCOMPARE(records[i].bytes, whole.records[i].bytes);
        }
    }

    void badFilesAreRefusedWithTheirLine_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        const QByteArray h = header();
        // An empty file has no line at all, so its error carries no line number.
        QTest::newRow("empty file") << QByteArray() << "no header line";
        QTest::newRow("other JSON first")
            << QByteArray("{\"a\":1}\n") << "line 1: not a recording of this program";
        QTest::newRow("newer version")
            << QByteArray("{\"format\":\"ostrilo2-capture\",\"version\":3,\"t\":0}\n")
            << "line 1: recording format version 3 is not supported";
        // The version is named as the file spells it, not as a number it is not.
        QTest::newRow("version as a string")
            << QByteArray("{\"format\":\"ostrilo2-capture\",\"version\":\"1\",\"t\":0}\n")
            << "line 1: recording format version \"1\" is not supported";
        // A version too large for an integer is reported in the spelling the number takes once
        // read, 1e+300; the next row shows a fractional 1.5 is refused the same way.
        QTest::newRow("version far too large")
            << QByteArray("{\"format\":\"ostrilo2-capture\",\"version\":1e300,\"t\":0}\n")
            << "line 1: recording format version 1e+300 is not supported";
        QTest::newRow("version not whole")
            << QByteArray("{\"format\":\"ostrilo2-capture\",\"version\":1.5,\"t\":0}\n")
            << "line 1: recording format version 1.5 is not supported";
        QTest::newRow("no version") << QByteArray("{\"format\":\"ostrilo2-capture\",\"t\":0}\n")
                                    << "line 1: the recording format version is missing";
        QTest::newRow("odd hex") << h + "{\"t\":1,\"d\":\"rx\",\"hex\":\"0d0\"}\n"
                                 << "line 2: \"hex\" must be pairs of hex digits";
        QTest::newRow("not hex") << h + "{\"t\":1,\"d\":\"rx\",\"hex\":\"0g\"}\n"
                                 << "line 2: \"hex\" must be pairs of hex digits";
        QTest::newRow("no time") << h + "{\"d\":\"rx\",\"hex\":\"00\"}\n"
                                 << "line 2: \"t\" must be a whole number of microseconds";
        QTest::newRow("bad direction") << h + "{\"t\":1,\"d\":\"up\",\"hex\":\"00\"}\n"
                                       << "line 2: \"d\" must be \"rx\" or \"tx\"";
        QTest::newRow("bad marker") << h + "{\"t\":1,\"m\":\"pause\"}\n"
                                    << "line 2: unknown marker";
        QTest::newRow("bad eol") << h + "{\"t\":1,\"d\":\"tx\",\"hex\":\"00\",\"eol\":\"x\"}\n"
                                 << "line 2: unknown \"eol\"";
        // The first data line lacks its closing brace but has a newline, so it is a whole line
        // that fails to parse, not a cut last line. The file is refused, and the valid line after
        // it gives no record.
        QTest::newRow("broken JSON mid-file")
            << h + "{\"t\":1,\"d\":\"rx\",\"hex\":\"00\"\n{\"t\":2,\"d\":\"rx\",\"hex\":\"00\"}\n"
            << "line 2: ";
    }
    // startsWith lets each row fix only a prefix of the message; every refusal must also leave
    // records empty, so a bad file gives nothing rather than the lines read before the fault.
    void badFilesAreRefusedWithTheirLine() {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const CaptureFile file = readCapture(content);
        QVERIFY2(file.error.startsWith(error), qPrintable(file.error));
        QVERIFY(file.records.empty());
    }

    // Lines spelled otherwise than the writer spells them (keys in another
    // order, spaces, more keys, escapes) read the same as the written ones.
    void everySpellingOfALineReadsTheSame_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("ending");
        // Hex digits may be upper case: 0d0A reads as CR LF.
        QTest::newRow("as written rx") << QByteArray("{\"t\":7,\"d\":\"rx\",\"hex\":\"0d0A\"}")
                                       << int(CaptureDirection::rx) << QByteArray("\r\n") << 0;
        QTest::newRow("as written tx")
            << QByteArray("{\"t\":7,\"d\":\"tx\",\"hex\":\"410d\",\"eol\":\"cr\"}")
            << int(CaptureDirection::tx) << QByteArray("A\r") << int(LineEnding::cr);
        QTest::newRow("keys reordered") << QByteArray("{\"hex\":\"41\",\"d\":\"rx\",\"t\":7}")
                                        << int(CaptureDirection::rx) << QByteArray("A") << 0;
        QTest::newRow("spaces") << QByteArray("{ \"t\": 7, \"d\": \"rx\", \"hex\": \"41\" }")
                                << int(CaptureDirection::rx) << QByteArray("A") << 0;
        QTest::newRow("unknown key") << QByteArray("{\"t\":7,\"d\":\"rx\",\"hex\":\"41\",\"x\":1}")
                                     << int(CaptureDirection::rx) << QByteArray("A") << 0;
        QTest::newRow("escaped digit") << QByteArray("{\"t\":7,\"d\":\"rx\",\"hex\":\"4\\u0031\"}")
                                       << int(CaptureDirection::rx) << QByteArray("A") << 0;
        // A time written as 7.0 is accepted because it is whole; the no time row shows a missing t
        // is refused.
        QTest::newRow("time as 7.0") << QByteArray("{\"t\":7.0,\"d\":\"rx\",\"hex\":\"41\"}")
                                     << int(CaptureDirection::rx) << QByteArray("A") << 0;
    }
    void everySpellingOfALineReadsTheSame() {
        QFETCH(QByteArray, line);
        QFETCH(int, direction);
        QFETCH(QByteArray, bytes);
        QFETCH(int, ending);
        QString error;
        // The line is passed without a newline, the form parseLine takes, and each spelling must
        // give time 7 and the row's direction, bytes and ending.
        const auto record = CaptureReader::parseLine(line, &error);
        QVERIFY2(record, qPrintable(error));
        QCOMPARE(record->timeUs, 7);
        QCOMPARE(int(record->direction), direction);
        QCOMPARE(record->bytes, bytes);
        QCOMPARE(int(record->txEnding), ending);
    }

    // A damaged or foreign file with one endless line is refused once the
    // line passes the limit, with its number, however it arrives.
    void anEndlessLineIsRefusedWithItsNumber() {
        CaptureReader reader;
        reader.feed(header());
        reader.feed(CaptureWriter::dataLine(2, CaptureDirection::rx, "ok"));
        QVERIFY(reader.next());
        const QByteArray piece(1 << 20, 'a');
        qsizetype fed = 0;
        // Feeding stops once the reader fails or once more than maxLineBytes plus one piece has
        // gone in, so a reader that never failed ends the loop and the comparison below fails
        // instead of hanging. While the line has no newline, next must give nothing.
        while (!reader.failed() && fed <= CaptureReader::maxLineBytes + piece.size()) {
            reader.feed(piece);
            fed += piece.size();
            QVERIFY(!reader.next());
        }
        QCOMPARE(reader.error(),
                 QStringLiteral("line 3: longer than 64 MiB, the limit for one line"));
        // It holds on to nothing more.
        QCOMPARE(reader.pendingBytes(), 0);
        // A line one byte under the limit is still read.
        CaptureReader atLimit;
        QByteArray line = "{\"t\":2,\"d\":\"rx\",\"hex\":\"";
        // The line counts its newline: prefix, digits, the two closing characters and the newline
        // add up to maxLineBytes, which the QCOMPARE below checks.
        const qsizetype digits = CaptureReader::maxLineBytes - 1 - line.size() - 2;
        line += QByteArray(digits, '0') + "\"}\n";
        QCOMPARE(line.size(), CaptureReader::maxLineBytes);
        atLimit.feed(header() + line);
        const auto record = atLimit.next();
        QVERIFY2(record, qPrintable(atLimit.error()));
        // The zeros decode to digits / 2 zero bytes, which holds because digits comes out even and
        // so forms valid pairs.
        QCOMPARE(record->bytes.size(), digits / 2);
    }

    // The name is built from the local time and ends in _capture.jsonl. Time colons become dashes,
    // and the loop checks that no character reserved in Windows file names appears.
    void fileNameIsLocalTimeWithoutColons() {
        const QString name =
            CaptureFormat::fileName(QDateTime(QDate(2026, 12, 16), QTime(22, 5, 0)));
        QCOMPARE(name, QStringLiteral("2026-12-16T22-05-00_capture.jsonl"));
        for (QChar c : QStringLiteral("<>:\"/\\|?*"))
            QVERIFY(!name.contains(c));
    }
};

// Runs the tests without a GUI application object; the moc include supplies the Q_OBJECT code for
// this class, which is declared in the .cpp.
QTEST_GUILESS_MAIN(TestCaptureFormat)
#include "test_capture_format.moc"
