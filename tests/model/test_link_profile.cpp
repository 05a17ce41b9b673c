/*
 * Checks LinkList, the record of links read from and written to JSON with ordered keys, and the
 * name helpers validLinkName and uniqueLinkName. fromJson either builds the whole list or throws
 * std::runtime_error. toMap writes the list back so that a file in this format dumps to the same
 * bytes, with unknown keys kept in place. The first link carries only id and name, further links
 * need connection and comm objects, and nextId never reuses an id found in the file. Names are
 * compared trimmed and ignoring case and may have at most 40 characters; an empty reason string
 * means a name is accepted.
 */
#include "model/link_profile.h"

#include <QTest>

using json = nlohmann::ordered_json;

// The record of "links.json" and the rules for link names.
class TestLinkProfile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What this version writes reads back to the same bytes, keys of a later
    // version kept in their places at every level.
    void filesRoundTripByteForByte_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("first link only")
            << R"({"version":1,"next_id":2,"links":[{"id":1,"name":"Device"}]})";
        // Null values such as ipAddr and ipPort come back as null.
        QTest::newRow("further links in full")
            << R"({"version":1,"next_id":4,"links":[{"id":1,"name":"Device"},{"id":3,"name":"PLC","connection":{"connType":1,"ipAddr":null,"ipPort":null,"serialPort":"/dev/ttyUSB0","baudrate":9600},"comm":{"auto_reconnect":false,"tx_line_ending":3,"rx_line_ending":1,"rx_timeout":20,"ctrl_chars":false,"recon_timeout":10,"term_emu":true,"cr_as_new_line":false}}]})";
        QTest::newRow("keys of a later version at every level")
            << R"({"version":1,"next_id":9,"links":[{"id":5,"name":"Gate","colour":"#ff0000"},{"id":7,"name":"Dock","connection":{"connType":0,"ipAddr":"192.0.2.4","ipPort":4001,"serialPort":null,"baudrate":115200,"tls":true},"comm":{"auto_reconnect":true,"tx_line_ending":2,"rx_line_ending":2,"rx_timeout":50,"ctrl_chars":false,"recon_timeout":10,"term_emu":false,"echo":[1,2]},"group":{"n":"yard"}}],"layout":{"columns":2}})";
        QTest::newRow("a later format version kept")
            << R"({"version":3,"next_id":2,"links":[{"id":1,"name":"Device"}],"v3":null})";
    }
    void filesRoundTripByteForByte() {
        QFETCH(QString, text);
        const LinkList list = LinkList::fromJson(json::parse(text.toStdString()));
        // dump() writes no indentation, so equal strings mean equal bytes; reading the written map
        // again must give an equal list.
        QCOMPARE(QString::fromStdString(list.toMap().dump()), text);
        QCOMPARE(LinkList::fromJson(list.toMap()), list);
    }

    // The first link's settings are the older files': a copy in its entry is
    // neither read nor written back, and the first entry needs none.
    void firstEntryHoldsIdAndNameOnly() {
        // The first entry's connection and comm, even malformed ones, are ignored: the list holds
        // defaults and the written entry drops them. The unknown key k is kept, and version 1 and
        // next_id 2 are filled in.
        const LinkList list = LinkList::fromJson(json::parse(
            R"({"links":[{"id":1,"connection":{"connType":5},"comm":"x","name":"A","k":1}]})"));
        QCOMPARE(list.links[0].connection, ConnectionSettings{});
        QCOMPARE(list.links[0].comm, CommSettings{});
        QCOMPARE(QString::fromStdString(list.toMap().dump()),
                 QString(R"({"version":1,"next_id":2,"links":[{"id":1,"name":"A","k":1}]})"));
    }

    // Ids removed links had are not given again: the stored next id wins
    // unless it would reuse one still in the file.
    void nextIdIsAboveEveryId_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("nextId");
        // Without next_id, the next id is one above the highest: 4 + 1 = 5.
        QTest::newRow("not stored") << R"({"links":[{"id":4,"name":"a"}]})" << 5u;
        QTest::newRow("stored above") << R"({"next_id":12,"links":[{"id":4,"name":"a"}]})" << 12u;
        // A stored 2 is not above id 6, so it becomes 6 + 1 = 7.
        QTest::newRow("stored below: raised")
            << QString(R"({"next_id":2,"links":[{"id":1,"name":"a"},{"id":6,"name":"b",)") +
                   R"("connection":{"connType":0,"baudrate":9600},"comm":{}}]})"
            << 7u;
    }
    void nextIdIsAboveEveryId() {
        QFETCH(QString, text);
        QFETCH(quint32, nextId);
        QCOMPARE(LinkList::fromJson(json::parse(text.toStdString())).nextId, nextId);
    }

    void formatViolationsRefuseTheWholeFile_data() {
        QTest::addColumn<QString>("text");
        // first is a valid first link and conn a minimal valid connection, so each further-link
        // case breaks only its own rule.
        const QString first = R"({"id":1,"name":"a"})";
        const QString conn = R"("connection":{"connType":0,"baudrate":9600})";
        QTest::newRow("no links") << R"({"version":1})";
        QTest::newRow("links empty") << R"({"links":[]})";
        QTest::newRow("links an object") << R"({"links":{"id":1,"name":"a"}})";
        QTest::newRow("entry a string") << R"({"links":["a"]})";
        QTest::newRow("id missing") << R"({"links":[{"name":"a"}]})";
        // Ids must lie from 1 to 4294967295, the quint32 range; 4294967296 is one too many.
        QTest::newRow("id 0") << R"({"links":[{"id":0,"name":"a"}]})";
        QTest::newRow("id negative") << R"({"links":[{"id":-3,"name":"a"}]})";
        QTest::newRow("id too large") << R"({"links":[{"id":4294967296,"name":"a"}]})";
        QTest::newRow("id a string") << R"({"links":[{"id":"1","name":"a"}]})";
        QTest::newRow("id used twice")
            << R"({"links":[)" + first + R"(,{"id":1,"name":"b",)" + conn + R"(,"comm":{}}]})";
        QTest::newRow("name missing") << R"({"links":[{"id":1}]})";
        QTest::newRow("name a number") << R"({"links":[{"id":1,"name":7}]})";
        QTest::newRow("further link without connection")
            << R"({"links":[)" + first + R"(,{"id":2,"name":"b","comm":{}}]})";
        QTest::newRow("further link without comm")
            << R"({"links":[)" + first + R"(,{"id":2,"name":"b",)" + conn + "}]}";
        QTest::newRow("connection an array")
            << R"({"links":[)" + first + R"(,{"id":2,"name":"b","connection":[],"comm":{}}]})";
        QTest::newRow("connection type 2")
            << R"({"links":[)" + first +
                   R"(,{"id":2,"name":"b","connection":{"connType":2,"baudrate":1},"comm":{}}]})";
        QTest::newRow("tcp address without port")
            << R"({"links":[)" + first +
                   R"(,{"id":2,"name":"b","connection":{"connType":0,"ipAddr":"h","baudrate":1},"comm":{}}]})";
        QTest::newRow("comm value of the wrong type") << R"({"links":[)" + first +
                                                             R"(,{"id":2,"name":"b",)" + conn +
                                                             R"(,"comm":{"term_emu":1}}]})";
        // version and next_id, when present, must be positive numbers.
        QTest::newRow("version 0") << R"({"version":0,"links":[{"id":1,"name":"a"}]})";
        QTest::newRow("version a string") << R"({"version":"1","links":[{"id":1,"name":"a"}]})";
        QTest::newRow("next id 0") << R"({"next_id":0,"links":[{"id":1,"name":"a"}]})";
    }
    void formatViolationsRefuseTheWholeFile() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 LinkList::fromJson(json::parse(text.toStdString())));
    }

    void nameRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("reason");
        // One of the others is padded, so the duplicate check trims both sides, and the message
        // quotes the other's trimmed spelling.
        const QStringList others{"PLC", " Reader 2 "};
        QTest::newRow("free") << "Scale" << others << "";
        QTest::newRow("taken ignoring case")
            << "plc" << others << R"(A link named "PLC" already exists)";
        QTest::newRow("taken once trimmed")
            << "  reader 2\t" << others << R"(A link named "Reader 2" already exists)";
        QTest::newRow("empty") << "" << others << "A link needs a name";
        QTest::newRow("blank") << " \t " << others << "A link needs a name";
        // The limit of 40 is counted after trimming.
        QTest::newRow("40 characters") << QString(40, 'x') << others << "";
        QTest::newRow("40 once trimmed") << "  " + QString(40, 'x') + "  " << others << "";
        QTest::newRow("41 characters")
            << QString(41, 'x') << others << "A link's name has at most 40 characters";
        // Characters, not UTF-16 units: 40 emoji are 80 units.
        QTest::newRow("40 emoji") << QString::fromUtf8("\xF0\x9F\x93\xA1").repeated(40) << others
                                  << "";
        QTest::newRow("tab inside")
            << "a\tb" << others << "A link's name cannot hold control characters";
        QTest::newRow("newline inside")
            << "a\nb" << others << "A link's name cannot hold control characters";
        // U+2028 is refused like tab and newline.
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" << others
                                        << "A link's name cannot hold control characters";
        // Non-ASCII letters and inner spaces are allowed.
        QTest::newRow("accents and spaces")
            << QString::fromUtf8("Lecteur quai n\xC2\xB0 3") << others << "";
    }
    void nameRules() {
        QFETCH(QString, name);
        QFETCH(QStringList, others);
        QFETCH(QString, reason);
        QCOMPARE(validLinkName(name, others), reason);
    }

    void uniqueNames_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("name");
        QTest::newRow("free") << "Reader" << QStringList{"PLC"} << "Reader";
        // A taken name gets " 2"; with "READER 2" also taken, it gets " 3".
        QTest::newRow("taken") << "Reader" << QStringList{"Reader"} << "Reader 2";
        QTest::newRow("taken ignoring case")
            << "Reader" << QStringList{"reader", "READER 2"} << "Reader 3";
        // A base that already ends in a number counts on from it instead of appending another
        // number.
        QTest::newRow("numbered goes on")
            << "Reader 2" << QStringList{"Reader", "Reader 2"} << "Reader 3";
        // With Reader 5 taken the result is Reader 6, not the free Reader 2.
        QTest::newRow("a gap is not filled backwards")
            << "Reader 5" << QStringList{"Reader 5"} << "Reader 6";
        QTest::newRow("trimmed") << "  Reader " << QStringList{} << "Reader";
        // A blank base falls back to Link.
        QTest::newRow("blank") << "" << QStringList{} << "Link";
        // The base is shortened so that base plus " 2" stays at 40 characters: 38 + 2.
        QTest::newRow("long base shortened")
            << QString(40, 'a') << QStringList{QString(40, 'a')} << QString(38, 'a') + " 2";
        // A free but too long base is cut to 40.
        QTest::newRow("too long base cut") << QString(45, 'a') << QStringList{} << QString(40, 'a');
        // A pair of surrogates is never split by the cut.
        QTest::newRow("emoji kept whole")
            << QString::fromUtf8("\xF0\x9F\x93\xA1").repeated(40)
            << QStringList{QString::fromUtf8("\xF0\x9F\x93\xA1").repeated(40)}
            << QString::fromUtf8("\xF0\x9F\x93\xA1").repeated(38) + " 2";
    }
    void uniqueNames() {
        QFETCH(QString, base);
        QFETCH(QStringList, others);
        QFETCH(QString, name);
        const QString made = uniqueLinkName(base, others);
        QCOMPARE(made, name);
        // Whatever uniqueLinkName makes must pass validLinkName against the same names.
        QCOMPARE(validLinkName(made, others), QString());
    }
};

// Runs the tests without creating any application object.
QTEST_APPLESS_MAIN(TestLinkProfile)
#include "test_link_profile.moc"
