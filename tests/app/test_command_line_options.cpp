/*
 * Drives CommandLineOptions::parse through table-driven Qt tests against a temporary folder
 * holding a.json, sub/b.json, -dash.json and an empty sub/folder. Each parse row gives the
 * arguments, the expected action, the files expected back (relative to the folder, compared as
 * absolute paths) and text the output must contain. The runLinks rows put --run a.json first and
 * compare the parsed links, flattened into one string, or an error fragment.
 */
#include "app/command_line_options.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Action = CommandLineOptions::Action;
// Registers the enum so addColumn and QFETCH can carry it in the test data.
Q_DECLARE_METATYPE(CommandLineOptions::Action)

// The command line as the user types it: help and version, the toolkit's own
// options let through, files taken from the working directory, and every bad
// argument refused with its reason.
class TestCommandLineOptions : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("sub/folder"));
        // Opening for writing creates each file empty; the rows only need them to exist as regular
        // files.
        for (const char* name : {"a.json", "sub/b.json", "-dash.json"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }

    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("files"); // relative to the temporary folder
        QTest::addColumn<QString>("text");      // contained in the output

        QTest::newRow("nothing") << QStringList{} << Action::Start << QStringList{} << "";
        QTest::newRow("help") << QStringList{"--help"} << Action::Help << QStringList{}
                              << "Usage: ostrilo2 [OPTION]... [FILE]...";
        // Help is reported even though missing.json would otherwise be refused, and its output
        // shows the short form.
        QTest::newRow("short help wins over a bad file")
            << QStringList{"missing.json", "-h"} << Action::Help << QStringList{} << "-h, --help";
        // Version also wins over a file argument; the expected text joins the literal with the
        // build's OSTRILO_VERSION macro.
        QTest::newRow("version") << QStringList{"a.json", "--version"} << Action::Version
                                 << QStringList{} << "Ostrilo 2 " OSTRILO_VERSION;
        // Paths resolve against the given folder and are normalised: sub/folder/../b.json comes
        // back as sub/b.json.
        QTest::newRow("files, relative and nested")
            << QStringList{"a.json", "sub/folder/../b.json"} << Action::Start
            << QStringList{"a.json", "sub/b.json"} << "";
        // Toolkit options, with a separate or an = value, are skipped, leaving a.json as the only
        // file.
        QTest::newRow("toolkit options pass")
            << QStringList{"-platform", "offscreen", "a.json", "--style=Fusion", "-reverse"}
            << Action::Start << QStringList{"a.json"} << "";
        QTest::newRow("toolkit option without its value")
            << QStringList{"a.json", "-platform"} << Action::Refuse << QStringList{}
            << "option '-platform' needs a value";
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << Action::Refuse << QStringList{}
            << "unknown option '--frobnicate'\nTry 'ostrilo2 --help' for more information.";
        // -reverse takes no value, so giving it one makes the whole option unknown.
        QTest::newRow("a flag given a value") << QStringList{"--reverse=1"} << Action::Refuse
                                              << QStringList{} << "unknown option '--reverse=1'";
        QTest::newRow("missing file") << QStringList{"a.json", "nope.json"} << Action::Refuse
                                      << QStringList{} << "cannot open 'nope.json': no such file";
        QTest::newRow("a folder") << QStringList{"sub"} << Action::Refuse << QStringList{}
                                  << "cannot open 'sub': not a regular file";
        // After -- every argument is a file, even one beginning with a dash.
        QTest::newRow("a file that looks like an option, after --")
            << QStringList{"--", "-dash.json"} << Action::Start << QStringList{"-dash.json"} << "";
        // A lone dash is looked up as a file and refused, because the folder holds no file by that
        // name.
        QTest::newRow("a lone dash is a file name")
            << QStringList{"-"} << Action::Refuse << QStringList{}
            << "cannot open '-': no such file";
    }
    // --link is repeatable; each form, and each bad one with its reason.
    void runLinks_data() {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("parsed"); // "name type host/port port/baud; ..." or an error
        // Covers separate and = values, a baud rate of 115200 when none is given, and a bracketed
        // IPv6 host that comes back without its brackets.
        QTest::newRow("tcp and serial, inline value, baud")
            << QStringList{"--link",
                           "Reader=tcp:127.0.0.1:4001",
                           "--link=PLC=serial:/dev/ttyUSB0",
                           "--link",
                           "Gate=serial:ttyS9:9600",
                           "--link",
                           "V6=tcp:[::1]:23"}
            << "Reader tcp 127.0.0.1 4001; PLC serial /dev/ttyUSB0 115200; Gate serial ttyS9 "
               "9600; V6 tcp ::1 23";
        QTest::newRow("no name") << QStringList{"--link", "=tcp:h:1"}
                                 << "expected NAME=tcp:HOST:PORT or NAME=serial:PORT[:BAUD]";
        QTest::newRow("no kind") << QStringList{"--link", "PLC=h:1"}
                                 << "expected NAME=tcp:HOST:PORT or NAME=serial:PORT[:BAUD]";
        QTest::newRow("bad port") << QStringList{"--link", "PLC=tcp:host:70000"}
                                  << "expected tcp:HOST:PORT with a port from 1 to 65535";
        QTest::newRow("no host") << QStringList{"--link", "PLC=tcp::4001"}
                                 << "expected tcp:HOST:PORT with a port from 1 to 65535";
        QTest::newRow("bad baud") << QStringList{"--link", "PLC=serial:ttyS9:fast"}
                                  << "with a positive baud rate";
        QTest::newRow("no serial port")
            << QStringList{"--link", "PLC=serial:"} << "serial needs a port name";
        // Names clash regardless of case; the message quotes the first spelling.
        QTest::newRow("same name twice, any case")
            << QStringList{"--link", "PLC=tcp:h:1", "--link", "plc=tcp:h:2"}
            << "a link named \"PLC\" is given twice";
        QTest::newRow("no value") << QStringList{"--link"} << "option '--link' needs a value";
    }
    void runLinks() {
        QFETCH(QStringList, links);
        QFETCH(QString, parsed);
        const CommandLineOptions o =
            CommandLineOptions::parse(QStringList{"--run", "a.json"} + links, dir.path());
        // A refused parse passes when its output holds the row's fragment; otherwise the action
        // must be Run.
        if (o.action == Action::Refuse) {
            QVERIFY2(o.text.contains(parsed), qPrintable(o.text));
            return;
        }
        QCOMPARE(o.action, Action::Run);
        QStringList got;
        for (const CommandLineOptions::Link& link : o.run.links) {
            const ConnectionSettings& s = link.settings;
            // Dereferences the host and port fields, so each parsed tcp link must carry both and
            // each serial link a port name.
            got << (s.connType == ConnectionType::tcp
                        ? QStringLiteral("%1 tcp %2 %3").arg(link.name, *s.ipAddr).arg(*s.ipPort)
                        : QStringLiteral("%1 serial %2 %3")
                              .arg(link.name, *s.serialPort)
                              .arg(s.baudrate));
        }
        QCOMPARE(got.join("; "), parsed);
    }

    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        QFETCH(QStringList, files);
        QFETCH(QString, text);
        const CommandLineOptions o = CommandLineOptions::parse(arguments, dir.path());
        QCOMPARE(o.action, action);
        // Expected files are built from the same folder, so the comparison is between absolute
        // paths.
        QStringList expected;
        for (const QString& f : files)
            expected << QDir(dir.path()).filePath(f);
        QCOMPARE(o.files, expected);
        QVERIFY2(o.text.contains(text), qPrintable(o.text));
        // Every refusal starts with the program name as a prefix.
        if (action == Action::Refuse)
            QVERIFY(o.text.startsWith("ostrilo2: "));
    }
};

// Runs without a GUI application, since parse needs no widgets.
QTEST_GUILESS_MAIN(TestCommandLineOptions)
#include "test_command_line_options.moc"
