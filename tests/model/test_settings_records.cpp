/*
 * Checks how four settings records read JSON through fromJson and write it back through toMap,
 * plus helpers for timestamps, line endings and baud rates. nlohmann's ordered_json keeps key
 * order, so a dumped record can be compared with its input byte for byte. The expected behaviour
 * is strict: unknown keys are kept and written back, and missing or null values take fallbacks. A
 * value of the wrong JSON type or out of range throws runtime_error for the whole record. Some
 * values are adjusted as they are read, such as a font size clamped into range or a memory budget
 * raised to its least value.
 */
#include "model/comm_settings.h"
#include "model/connection_settings.h"
#include "model/program_settings.h"
#include "model/view_settings.h"

#include <QDateTime>
#include <QTest>
#include <unistd.h>

using json = nlohmann::ordered_json;

// The reading and writing rules of the four settings records.
class SettingsRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Comparing dumped text checks key order, float spelling such as 13.0, and written nulls along
    // with the values themselves.
    void exampleFilesRoundTripByteForByte_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("comm defaults")
            << "comm"
            << R"({"auto_reconnect":true,"tx_line_ending":2,"rx_line_ending":2,"rx_timeout":50,"ctrl_chars":false,"recon_timeout":10,"term_emu":false})";
        // A TCP record writes its serial port as null and still writes a baud rate.
        QTest::newRow("connection tcp")
            << "connection"
            << R"({"connType":0,"ipAddr":"192.0.2.10","ipPort":10001,"serialPort":null,"baudrate":115200})";
        QTest::newRow("connection serial")
            << "connection"
            << R"({"connType":1,"ipAddr":null,"ipPort":null,"serialPort":"COM3","baudrate":115200})";
        // An unknown key, nested values included, is written back after the known keys.
        QTest::newRow("connection with a key of a later version")
            << "connection"
            << R"({"connType":0,"ipAddr":"192.0.2.10","ipPort":10001,"serialPort":null,"baudrate":9600,"later_key":{"a":[1,2]}})";
        QTest::newRow("view defaults")
            << "view"
            << R"({"chat_style":false,"ts_format":1,"rx_hex":false,"tx_hex":false,"show_cmd":false,"show_line_endings":false,"font_size":13.0,"orientation":2,"response_limit":1000,"show_line_numbers":false})";
        // A newer version's keys are written back as they were read.
        QTest::newRow("view with keys of a newer version")
            << "view"
            << R"({"chat_style":false,"ts_format":1,"rx_hex":false,"tx_hex":false,"show_cmd":false,"show_line_endings":false,"font_size":13.0,"orientation":2,"response_limit":1000,"show_line_numbers":true,"minimap":{"width":[80,"px"]},"gutter":null})";
        // memory_budget_mb is written only when set, since the "view defaults" row has no such
        // key.
        QTest::newRow("view with a memory budget and a key of a later version")
            << "view"
            << R"({"chat_style":false,"ts_format":1,"rx_hex":false,"tx_hex":false,"show_cmd":false,"show_line_endings":false,"font_size":13.0,"orientation":2,"response_limit":1000,"show_line_numbers":false,"memory_budget_mb":512,"later_key":{"a":[1,2]}})";
        QTest::newRow("program with bounds")
            << "program"
            << R"({"openedFiles":["/a/x.json","/b/y.json"],"windowSplit":[0.3,0.7],"selectedFile":"/b/y.json","autoSave":false,"applicationBounds":[100.0,50.0,800.0,600.0]})";
        // An unset selectedFile is written as null, while unset bounds are left out entirely.
        QTest::newRow("program defaults")
            << "program"
            << R"({"openedFiles":[],"windowSplit":[0.5,0.5],"selectedFile":null,"autoSave":true})";
        QTest::newRow("program with file links and a key of a later version")
            << "program"
            << R"({"openedFiles":["/a/x.txt"],"windowSplit":[0.5,0.5],"selectedFile":"/a/x.txt","autoSave":true,"fileLinks":{"/a/x.txt":2,"/b/y.json":7},"later_key":[1,{"b":null}]})";
    }
    // Any kind other than the first three goes to ProgramSettings.
    void exampleFilesRoundTripByteForByte() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const json in = json::parse(text.toStdString());
        std::string out;
        if (kind == "comm")
            out = CommSettings::fromJson(in).toMap().dump();
        else if (kind == "connection")
            out = ConnectionSettings::fromJson(in).toMap().dump();
        else if (kind == "view")
            out = ViewSettings::fromJson(in).toMap().dump();
        else
            out = ProgramSettings::fromJson(in).toMap().dump();
        QCOMPARE(QString::fromStdString(out), text);
    }

    // Default-constructed records must write the same text as the "comm defaults" and "view
    // defaults" rows.
    void newRecordsWriteTheDocumentedDefaults() {
        QCOMPARE(
            QString::fromStdString(CommSettings{}.toMap().dump()),
            R"({"auto_reconnect":true,"tx_line_ending":2,"rx_line_ending":2,"rx_timeout":50,"ctrl_chars":false,"recon_timeout":10,"term_emu":false})");
        QCOMPARE(
            QString::fromStdString(ViewSettings{}.toMap().dump()),
            R"({"chat_style":false,"ts_format":1,"rx_hex":false,"tx_hex":false,"show_cmd":false,"show_line_endings":false,"font_size":13.0,"orientation":2,"response_limit":1000,"show_line_numbers":false})");
    }

    void memoryBudgetReadAndDefaulted_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<long long>("mib");
        // 0 stands for "use the default", whether the key is missing or stored as zero. A stored 1
        // is raised to 8.
        QTest::newRow("missing: the default") << "{}" << 0LL;
        QTest::newRow("zero: the default") << R"({"memory_budget_mb":0})" << 0LL;
        QTest::newRow("set") << R"({"memory_budget_mb":2048})" << 2048LL;
        QTest::newRow("below the least: raised") << R"({"memory_budget_mb":1})" << 8LL;
    }
    void memoryBudgetReadAndDefaulted() {
        QFETCH(QString, stored);
        QFETCH(long long, mib);
        const ViewSettings v = ViewSettings::fromJson(json::parse(stored.toStdString()));
        QCOMPARE(v.memoryBudgetMiB, mib);
        // A set budget is MiB shifted left by 20: 2048 gives 2147483648 bytes, and the raised 8
        // gives 8388608.
        if (mib > 0) {
            QCOMPARE(v.memoryBudgetBytes(), qint64(mib) << 20);
        } else {
            // A quarter of the physical memory.
            const qint64 physical = qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
            QCOMPARE(v.memoryBudgetBytes(), physical / 4);
        }
    }

    void boundsAreWrittenAsLeftTopWidthHeight() {
        ProgramSettings s;
        // The corners (100,50) and (900,650) give a width of 800 and a height of 600. Those are
        // the third and fourth numbers written.
        s.applicationBounds = QRectF(QPointF(100, 50), QPointF(900, 650));
        const std::string text = s.toMap().dump();
        QVERIFY(text.find(R"("applicationBounds":[100.0,50.0,800.0,600.0])") != std::string::npos);
        const ProgramSettings back = ProgramSettings::fromJson(json::parse(text));
        QCOMPARE(*back.applicationBounds, QRectF(QPointF(100, 50), QPointF(900, 650)));
        QCOMPARE(back, s);
        // A record with no bounds writes no applicationBounds key.
        QVERIFY(!ProgramSettings{}.toMap().contains("applicationBounds"));
    }

    void emptyObjectGivesEachFormatsFallbacks() {
        const json empty = json::object();
        // An empty object gives each record its fallbacks. Comm's fallbacks differ from a new
        // record only in the receive timeout.
        const CommSettings comm = CommSettings::fromJson(empty);
        CommSettings expectedComm;
        expectedComm.rxTimeout = 10; // a missing key reads 10, a new record has 50
        QCOMPARE(comm, expectedComm);
        QCOMPARE(ViewSettings::fromJson(empty), ViewSettings{});
        QCOMPARE(ProgramSettings::fromJson(empty), ProgramSettings{});
        // A connection record has no fallback for a missing type or baud rate, so an empty object
        // throws.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ConnectionSettings::fromJson(empty));
    }

    // Without its key the CR option follows the receive line ending and is
    // not written, so a file stays as it was until the user sets it; set, it
    // is written and read back as set.
    void crAsNewLineFollowsTheRxEndingUntilSet_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("treated");
        QTest::addColumn<bool>("written");
        // Row names pair rx_line_ending values 1, 2 and 3 with LF, CR and CRLF. With the key
        // absent, treated is true for CR or a missing receive ending, and false for LF or CRLF.
        QTest::newRow("no key, rx CR") << R"({"rx_line_ending":2})" << true << false;
        QTest::newRow("no key, no rx key") << R"({})" << true << false;
        QTest::newRow("no key, rx LF") << R"({"rx_line_ending":1})" << false << false;
        QTest::newRow("no key, rx CRLF") << R"({"rx_line_ending":3})" << false << false;
        // A null cr_as_new_line acts like a missing key: it follows the receive ending and is not
        // written.
        QTest::newRow("null, rx CR") << R"({"cr_as_new_line":null})" << true << false;
        QTest::newRow("off, rx CR")
            << R"({"rx_line_ending":2,"cr_as_new_line":false})" << false << true;
        QTest::newRow("on, rx LF")
            << R"({"rx_line_ending":1,"cr_as_new_line":true})" << true << true;
    }
    void crAsNewLineFollowsTheRxEndingUntilSet() {
        QFETCH(QString, text);
        QFETCH(bool, treated);
        QFETCH(bool, written);
        const CommSettings s = CommSettings::fromJson(json::parse(text.toStdString()));
        QCOMPARE(s.treatsCrAsNewLine(), treated);
        const json out = s.toMap();
        QCOMPARE(out.contains("cr_as_new_line"), written);
        if (written)
            QCOMPARE(out.at("cr_as_new_line").get<bool>(), treated);
        // Writing and reading back gives an equal record, so an unset option stays unset and a set
        // one keeps its value.
        QCOMPARE(CommSettings::fromJson(out), s);
    }

    // A later version's keys survive a read and write by this one, values
    // untouched; a key this version knows is not duplicated.
    void commKeepsKeysItDoesNotKnow() {
        const json in = json::parse(
            R"({"future":{"a":[1,2.5,"x"]},"term_emu":true,"later_flag":false,"rx_timeout":75})");
        const CommSettings s = CommSettings::fromJson(in);
        QCOMPARE(s.terminalEmulation, true);
        QCOMPARE(s.rxTimeout, 75);
        const json out = s.toMap();
        QVERIFY(out.at("future") == in.at("future"));
        QVERIFY(out.at("later_flag") == in.at("later_flag"));
        // Defaults write 7 keys and this record writes 9: the two known input keys replace
        // defaults, and only the two unknown keys add to the count.
        QCOMPARE(out.size(), CommSettings{}.toMap().size() + 2);
        // Written again, the file stays the same.
        QCOMPARE(CommSettings::fromJson(out).toMap().dump(), out.dump());
    }

    void nullReadsAsTheFallback() {
        const ProgramSettings p =
            ProgramSettings::fromJson(json::parse(R"({"autoSave":null,"windowSplit":null})"));
        QCOMPARE(p.autoSave, true);
        QCOMPARE(p.windowSplit, (std::vector<double>{0.5, 0.5}));
        const CommSettings c = CommSettings::fromJson(json::parse(R"({"rx_timeout":null})"));
        // A null receive timeout reads as 10, the missing-key value, not 50, which is the
        // new-record value.
        QCOMPARE(c.rxTimeout, 10);
        const ViewSettings v =
            ViewSettings::fromJson(json::parse(R"({"rx_hex":true,"font_size":null})"));
        QCOMPARE(v.rxAsHex, true);
        QCOMPARE(v.fontSize, 13.0);
    }

    void tcpSettingsKeepTheBaudRate() {
        const ConnectionSettings s = ConnectionSettings::fromJson(json::parse(
            R"({"connType":0,"ipAddr":"192.0.2.10","ipPort":10001,"serialPort":null,"baudrate":115200})"));
        QCOMPARE(s.connType, ConnectionType::tcp);
        QCOMPARE(*s.ipAddr, QString("192.0.2.10"));
        QCOMPARE(*s.ipPort, 10001);
        QVERIFY(!s.serialPort);
        QCOMPARE(s.baudrate, 115200);
        // toString lists type, address, port, serial port and baud rate in that order, with null
        // for empty optionals. The constructor below takes its arguments in a different order:
        // type, baud, address, port, serial.
        QCOMPARE(s.toString(), QString("{ConnectionType.tcp, 192.0.2.10, 10001, null, 115200}"));
        QCOMPARE(
            ConnectionSettings(ConnectionType::serial, 9600, std::nullopt, std::nullopt, "COM3")
                .toString(),
            QString("{ConnectionType.serial, null, null, COM3, 9600}"));
    }

    void malformedValuesMakeTheWholeFileUnreadable_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // Line-ending values no ending matches are refused, as is a negative one.
        QTest::newRow("comm rx ending 7") << "comm"
                                          << R"({"rx_line_ending":7})";
        QTest::newRow("comm tx ending -1") << "comm"
                                           << R"({"tx_line_ending":-1})";
        QTest::newRow("comm timeout string") << "comm"
                                             << R"({"rx_timeout":"50"})";
        // Integer fields refuse a float even when it is whole, such as 50.0.
        QTest::newRow("comm timeout float") << "comm"
                                            << R"({"rx_timeout":50.0})";
        QTest::newRow("comm bool as int") << "comm"
                                          << R"({"term_emu":1})";
        QTest::newRow("comm cr option string") << "comm"
                                               << R"({"cr_as_new_line":"yes"})";
        QTest::newRow("view ts 6") << "view"
                                   << R"({"ts_format":6})";
        QTest::newRow("view orientation 3") << "view"
                                            << R"({"orientation":3})";
        // Float fields refuse an integer, so a font size must be written as 16.0.
        QTest::newRow("view font integer") << "view"
                                           << R"({"font_size":16})";
        QTest::newRow("view limit float") << "view"
                                          << R"({"response_limit":10.0})";
        QTest::newRow("view hex string") << "view"
                                         << R"({"rx_hex":"true"})";
        QTest::newRow("conn type 2") << "connection"
                                     << R"({"connType":2,"baudrate":9600})";
        // A null type throws, although null reads as a fallback in the other records.
        QTest::newRow("conn type null") << "connection"
                                        << R"({"connType":null,"baudrate":9600})";
        QTest::newRow("conn no baudrate") << "connection"
                                          << R"({"connType":0,"ipAddr":"h","ipPort":1})";
        QTest::newRow("conn port string") << "connection"
                                          << R"({"connType":0,"ipPort":"1","baudrate":9600})";
        QTest::newRow("conn baud float") << "connection"
                                         << R"({"connType":1,"baudrate":9600.0})";
        QTest::newRow("program file number") << "program"
                                             << R"({"openedFiles":["/a",3]})";
        // The split needs floats, so [1,0] is refused, while [0.5,0.5] is accepted.
        QTest::newRow("program split integer") << "program"
                                               << R"({"windowSplit":[1,0]})";
        // Bounds need exactly four floats, in left, top, width, height order.
        QTest::newRow("program bounds three") << "program"
                                              << R"({"applicationBounds":[1.0,2.0,3.0]})";
        QTest::newRow("program bounds integer") << "program"
                                                << R"({"applicationBounds":[1,2,3,4]})";
        QTest::newRow("program autosave string") << "program"
                                                 << R"({"autoSave":"yes"})";
        QTest::newRow("program selected number") << "program"
                                                 << R"({"selectedFile":5})";
        QTest::newRow("program file links array") << "program"
                                                  << R"({"fileLinks":[1]})";
        QTest::newRow("program file link string") << "program"
                                                  << R"({"fileLinks":{"/a":"Reader"}})";
        // A link number of 0 is refused, while 2 and 7 are read in the round-trip rows.
        QTest::newRow("program file link zero") << "program"
                                                << R"({"fileLinks":{"/a":0}})";
    }
    void malformedValuesMakeTheWholeFileUnreadable() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const json in = json::parse(text.toStdString());
        // One bad value makes the whole read throw, so no part of the record is used.
        if (kind == "comm")
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, CommSettings::fromJson(in));
        else if (kind == "view")
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, ViewSettings::fromJson(in));
        else if (kind == "connection")
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, ConnectionSettings::fromJson(in));
        else
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, ProgramSettings::fromJson(in));
    }

    // A stored font size outside what the view dialog offers is brought into
    // its range, so the text neither vanishes nor fills the screen.
    void fontSizeClampedWhenRead_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("read");
        // The kept range runs from 13.0 to 48.0 inclusive. Values outside it, negatives and 1e300
        // included, go to the nearer bound.
        QTest::newRow("huge") << "1e300" << 48.0;
        QTest::newRow("just above") << "48.5" << 48.0;
        QTest::newRow("largest offered") << "48.0" << 48.0;
        QTest::newRow("between") << "20.5" << 20.5;
        QTest::newRow("smallest offered") << "13.0" << 13.0;
        QTest::newRow("tiny") << "0.001" << 13.0;
        QTest::newRow("negative") << "-26.0" << 13.0;
    }
    void fontSizeClampedWhenRead() {
        QFETCH(QString, stored);
        QFETCH(double, read);
        const ViewSettings v =
            ViewSettings::fromJson(json::parse(("{\"font_size\":" + stored + "}").toStdString()));
        QCOMPARE(v.fontSize, read);
    }

    // The maximised flag is written only when set, so files of windows that
    // are not maximised stay as older versions write them; unknown keys are
    // kept either way.
    void maximisedFlag() {
        ProgramSettings s;
        s.applicationBounds = QRectF(10, 20, 800, 600);
        s.windowMaximized = true;
        const std::string text = s.toMap().dump();
        // The flag is written straight after the bounds.
        QVERIFY(
            text.find(R"("applicationBounds":[10.0,20.0,800.0,600.0],"windowMaximized":true)") !=
            std::string::npos);
        QCOMPARE(ProgramSettings::fromJson(json::parse(text)), s);
        s.windowMaximized = false;
        QVERIFY(s.toMap().dump().find("windowMaximized") == std::string::npos);
        // The expected record holds only the unknown key, so a stored false reads the same as no
        // flag, and the unknown key is kept.
        ProgramSettings later;
        later.otherKeys["later"] = 1;
        QCOMPARE(ProgramSettings::fromJson(json::parse(R"({"windowMaximized":false,"later":1})")),
                 later);
        // The flag must be a JSON boolean, so 1 is refused.
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error, ProgramSettings::fromJson(json::parse(R"({"windowMaximized":1})")));
    }

    void timestampFormats() {
        const QDateTime local(QDate(2024, 3, 9), QTime(14, 3, 7, 42));
        // Timestamps are in microseconds. The extra 999 µs is less than a millisecond and still
        // shows as 042, not 043, and the ms format drops it too.
        const qint64 us = local.toMSecsSinceEpoch() * 1000 + 999;
        QCOMPARE(formatTimestamp(TimestampFormat::none, us), QString());
        QCOMPARE(formatTimestamp(TimestampFormat::hhmmss, us), QString("14:03:07"));
        QCOMPARE(formatTimestamp(TimestampFormat::hhmmssSSS, us), QString("14:03:07:042"));
        QCOMPARE(formatTimestamp(TimestampFormat::ms, us),
                 QString::number(local.toMSecsSinceEpoch()));
    }

    void lineEndingBytes() {
        // asInt gives each ending's bytes: none is empty, and CRLF is 13 then 10.
        QCOMPARE(asInt(LineEnding::none), std::vector<int>{});
        QCOMPARE(asInt(LineEnding::lf), std::vector<int>{10});
        QCOMPARE(asInt(LineEnding::cr), std::vector<int>{13});
        QCOMPARE(asInt(LineEnding::crlf), (std::vector<int>{13, 10}));
        QCOMPARE(lineEndingLabel(LineEnding::crlf), QString("CRLF"));
        // rate returns the numeric baud rate of a Baudrate value.
        QCOMPARE(rate(Baudrate::b1000000), 1000000);
        QCOMPARE(rate(Baudrate::b9600), 9600);
    }
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(SettingsRecords)
#include "test_settings_records.moc"
