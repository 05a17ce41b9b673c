/*
 * Tests CommandFile's stored JSON form: what toBytes writes, what readFrom accepts, what it
 * refuses with a std::runtime_error, and when needsWrite reports a file due for writing. Test
 * files are written into a QTemporaryDir owned by the test object, then read back by path.
 * readFrom takes that path and a name, and the name becomes the result's name. Accepted files keep
 * unknown keys, line numbers as written and every byte value; a refused file yields no CommandFile
 * at all.
 */
#include "model/command_file.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

// The stored form of command files: what is written and what is accepted.
class TestCommandFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes the bytes into the temporary directory and returns the full path; a failed open or a
    // short write aborts the whole run with qFatal, since later reads of that path would test
    // nothing.
    QString write(const QString& name, const QByteArray& bytes) {
        QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write test file");
        return path;
    }

private Q_SLOTS:
    // A new file has no line list, so cmdLines is written as null and scrollPosition as 0.0 with a
    // decimal point. Reading it back gives null cmdLines, takes name and path from the readFrom
    // arguments and leaves no unsaved changes.
    void newFileIsWrittenWithNullLines() {
        CommandFile file(QStringLiteral("New file"), QStringLiteral("/x/New file.json"));
        QCOMPARE(file.toBytes(), QByteArray(R"({"cmdLines":null,"scrollPosition":0.0})"));
        const QString path = write("new.json", file.toBytes());
        const CommandFile back = CommandFile::readFrom(path, "new");
        QVERIFY(!back.cmdLines);
        QCOMPARE(back.scrollPosition, 0.0);
        QCOMPARE(back.name, QStringLiteral("new"));
        QCOMPARE(back.path, path);
        QVERIFY(!back.hasUnsavedChanges);
    }

    // Keys this version does not know keep their place and value when the
    // file is written; only the lines and the scroll offset change.
    void unknownKeysSurviveAWrite() {
        const QString path = write(
            "later.json", R"({"format":3,"cmdLines":[{"lineNo":1,"payload":"inv","colour":"red"}],)"
                          R"("scrollPosition":12,"macros":{"a":[1,2]}})");
        CommandFile file = CommandFile::readFrom(path, "later");
        // Right after a read, onDisk is set and needsWrite is false, so an untouched file is not
        // rewritten. After new lines are set, format stays first and macros last, while the old
        // line with its colour key is replaced whole from CmdLines.
        QVERIFY(file.onDisk);
        QVERIFY(!file.needsWrite());
        file.cmdLines = std::make_shared<CmdLines>(CmdLines{CommandLine::fromString(1, u"ver")});
        file.scrollPosition = 0;
        QCOMPARE(file.toBytes(),
                 QByteArray(R"({"format":3,"cmdLines":[{"lineNo":1,"payload":"ver"}],)"
                            R"("scrollPosition":0.0,"macros":{"a":[1,2]}})"));
    }

    // What makes a file due for writing at close.
    void needsWrite() {
        CommandFile fresh("n", "/n.json");
        // A fresh file is due; markWritten clears that. A scroll change alone makes it due again,
        // and so does hasUnsavedChanges, which markWritten also resets.
        QVERIFY(fresh.needsWrite()); // never written
        fresh.markWritten();
        QVERIFY(!fresh.needsWrite());
        fresh.scrollPosition = 30.0;
        QVERIFY(fresh.needsWrite());
        fresh.markWritten();
        QVERIFY(!fresh.needsWrite());
        fresh.hasUnsavedChanges = true;
        QVERIFY(fresh.needsWrite());
        fresh.markWritten();
        QVERIFY(!fresh.hasUnsavedChanges);
    }

    // Files that are not regular, or far too large, are refused at once with
    // a short reason; the notice names the file already.
    void oddFilesRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << "fifo"
                              << "the file is not a regular file";
        QTest::newRow("device") << "device"
                                << "the file is not a regular file";
        QTest::newRow("too large") << "too large"
                                   << "the file is larger than 64 MiB";
    }
    void oddFilesRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString path = m_dir.filePath(kind + ".json");
        // Each kind builds its path on the spot: a FIFO via mkfifo, a symbolic link to /dev/zero
        // so the path names a device, or a file one byte over maxFileBytes, grown by resize
        // without writing data.
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (kind == "device") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(CommandFile::maxFileBytes + 1)); // sparse
        }
        // readFrom must throw, not read: a FIFO with no writer would block on open, and /dev/zero
        // never ends. The exception text is the short reason alone.
        try {
            CommandFile::readFrom(path, kind);
            QFAIL("read");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), reason);
        }
    }

    // The output has no spaces. A backslash in a payload is doubled by JSON escaping, and an empty
    // payload is an empty string. A whole scroll position such as 3 is written as 3.0, while 152.5
    // keeps its fraction.
    void compactFormWithFractionAndEscapes() {
        CommandFile file("a", "/a.json");
        file.cmdLines = std::make_shared<CmdLines>(
            CmdLines{CommandLine::fromString(1, u"RS\\#T # x"), CommandLine::fromString(2, u"")});
        file.scrollPosition = 152.5;
        QCOMPARE(file.toBytes(),
                 QByteArray(R"({"cmdLines":[{"lineNo":1,"payload":"RS\\#T # x"},)"
                            R"({"lineNo":2,"payload":""}],"scrollPosition":152.5})"));
        file.scrollPosition = 3;
        QVERIFY(file.toBytes().endsWith(R"("scrollPosition":3.0})"));
    }

    // Every byte value, 80-FF as U+0080-U+00FF in UTF-8, survives a file round trip.
    void allBytesRoundTrip() {
        // The second line is the upper 128 bytes alone. Reading turns each U+0080 to U+00FF
        // character back into its byte, so the lines compare equal after the round trip.
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        CommandFile file("bytes", "");
        file.cmdLines = std::make_shared<CmdLines>(CmdLines{{1, all}, {2, all.right(128)}});
        const QByteArray text = file.toBytes();
        QVERIFY(text.contains("\xC3\xBF")); // FF as UTF-8 of U+00FF
        QVERIFY(!text.contains("\xFF"));
        const CommandFile back = CommandFile::readFrom(write("bytes.json", text), "bytes");
        QVERIFY(back.cmdLines);
        QCOMPARE(*back.cmdLines, *file.cmdLines);
    }

    // Line numbers are taken as written: duplicates and negatives are kept in file order with no
    // renumbering.
    void lineNumbersKeptAsRead() {
        const QString path = write(
            "nos.json",
            R"({"cmdLines":[{"lineNo":7,"payload":"a"},{"lineNo":7,"payload":"b"},{"lineNo":-2,"payload":"c"}],"scrollPosition":1})");
        const CommandFile back = CommandFile::readFrom(path, "nos");
        QCOMPARE(back.cmdLines->size(), size_t(3));
        QCOMPARE((*back.cmdLines)[0].lineNo, 7);
        QCOMPARE((*back.cmdLines)[1].lineNo, 7);
        QCOMPARE((*back.cmdLines)[2].lineNo, -2);
        QCOMPARE((*back.cmdLines)[1].payload, QByteArray("b"));
        // An integer scroll position is a number too.
        QCOMPARE(back.scrollPosition, 1.0);
    }

    // lines is the expected size of cmdLines, with -1 for no list. A missing cmdLines key reads
    // like null, while scrollPosition is required (see rejectedWhole).
    void accepted_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("lines"); // -1: no line list
        QTest::newRow("null lines")
            << QByteArray(R"({"cmdLines":null,"scrollPosition":0.0})") << -1;
        QTest::newRow("missing lines") << QByteArray(R"({"scrollPosition":2.5})") << -1;
        QTest::newRow("empty lines") << QByteArray(R"({"cmdLines":[],"scrollPosition":0.0})") << 0;
        QTest::newRow("extra keys")
            << QByteArray(R"({"x":1,"cmdLines":[{"lineNo":1,"payload":"a","y":2}],)"
                          R"("scrollPosition":0.0})")
            << 1;
        // A character above U+00FF keeps only its low byte, so U+20AC gives AC; accepted checks
        // this only for the row whose tag starts with "char".
        QTest::newRow("char above FF keeps low byte")
            << QByteArray(R"({"cmdLines":[{"lineNo":1,"payload":"\u20ac"}],"scrollPosition":0.0})")
            << 1;
    }
    void accepted() {
        QFETCH(QByteArray, text);
        QFETCH(int, lines);
        const CommandFile f = CommandFile::readFrom(write("ok.json", text), "ok");
        QCOMPARE(f.cmdLines ? int(f.cmdLines->size()) : -1, lines);
        if (QByteArray(QTest::currentDataTag()).startsWith("char"))
            QCOMPARE((*f.cmdLines)[0].payload, QByteArray("\xAC"));
    }

    // A malformed file yields nothing at all, with a reason.
    void rejectedWhole_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not json") << QByteArray("{\"cmdLines\":");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("array top") << QByteArray("[]");
        QTest::newRow("no scroll") << QByteArray(R"({"cmdLines":null})");
        QTest::newRow("scroll text") << QByteArray(R"({"cmdLines":null,"scrollPosition":"1"})");
        QTest::newRow("scroll null") << QByteArray(R"({"cmdLines":null,"scrollPosition":null})");
        QTest::newRow("lines object")
            << QByteArray(R"({"cmdLines":{"lineNo":1},"scrollPosition":0.0})");
        QTest::newRow("line not object")
            << QByteArray(R"({"cmdLines":["a"],"scrollPosition":0.0})");
        // lineNo must be a JSON integer, so 1.0 is refused here although an integer scrollPosition
        // is accepted; a number beyond the integer range, as in the next row, is refused as well.
        QTest::newRow("lineNo float")
            << QByteArray(R"({"cmdLines":[{"lineNo":1.0,"payload":"a"}],"scrollPosition":0.0})");
        QTest::newRow("lineNo missing")
            << QByteArray(R"({"cmdLines":[{"payload":"a"}],"scrollPosition":0.0})");
        QTest::newRow("lineNo huge") << QByteArray(
            R"({"cmdLines":[{"lineNo":18446744073709551615,"payload":"a"}],"scrollPosition":0.0})");
        QTest::newRow("payload number")
            << QByteArray(R"({"cmdLines":[{"lineNo":1,"payload":5}],"scrollPosition":0.0})");
        // One bad line refuses the whole file; the valid first line is not kept.
        QTest::newRow("second line bad") << QByteArray(
            R"({"cmdLines":[{"lineNo":1,"payload":"a"},{"lineNo":2}],"scrollPosition":0.0})");
        // A raw FF byte is not valid UTF-8, so the file is refused.
        QTest::newRow("invalid utf8") << QByteArray(
            "{\"cmdLines\":[{\"lineNo\":1,\"payload\":\"\xFF\"}],\"scrollPosition\":0.0}");
    }
    // Any runtime_error with a non-empty message passes; the wording is not checked here.
    void rejectedWhole() {
        QFETCH(QByteArray, text);
        try {
            CommandFile::readFrom(write("bad.json", text), "bad");
            QFAIL("accepted a malformed file");
        } catch (const std::runtime_error& e) {
            QVERIFY(qstrlen(e.what()) > 0);
        }
    }

    // A path that does not exist throws rather than giving an empty file.
    void missingFileIsAnError() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 CommandFile::readFrom(m_dir.filePath("none.json"), "none"));
    }

    // The name is the file name up to its first dot, with case kept; dots in folder names do not
    // count, and a file name with no dot is kept whole.
    void nameFromPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/d/run.json"
                               << "run";
        QTest::newRow("first dot") << "/d/run.test.json"
                                   << "run";
        QTest::newRow("dotted folder") << "/d.e/run"
                                       << "run";
        QTest::newRow("case kept") << "/d/Run.JSON.json"
                                   << "Run";
    }
    void nameFromPath() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(CommandFile::nameFromPath(path), name);
    }
};

QTEST_GUILESS_MAIN(TestCommandFile)
#include "test_command_file.moc"
