/*
 * Runs the headless run mode end to end, mostly as a separate process: setUp starts the built
 * binary with a temporary HOME as its home and working folder, no display variables, and a
 * reader-sim on loopback TCP, then each case checks the exit code, stdout, stderr and any JUnit
 * report. initTestCase writes every fixture file once into that home, so cases name them by
 * relative path. Two cases instead call CommandLineOptions::parse and runHeadless in this process,
 * with a PtySerialPortApi and tmpfile streams, so serial runs never reach a real port. Report
 * files are also validated against the JUnit schema with xmllint.
 */
#include "app/command_line_options.h"
#include "app/headless_run.h"
#include "support/pty_serial_port_api.h"
#include "support/reader_sim_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

// `ostrilo2 --run` as a build server calls it: the real binary, no display,
// a fresh home folder, reader-sim on loopback; exit codes, printed steps and
// the JUnit report.
class TestHeadlessRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // One reader-sim shared by every case; it is started in initTestCase and tcp() turns its port
    // into the address given to --tcp or --link.
    ReaderSimProcess m_sim;

    // Builds a command file in the JSON form the binary reads, numbering lines from 1, and returns
    // its absolute path; qFatal ends the whole test binary if the file cannot be opened.
    QString write(const QString& name, const QStringList& lines) {
        QStringList items;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString escaped = lines[i];
            // Backslashes must be doubled before quotes are escaped, or the backslash added before
            // each quote would be doubled again; the payload echo x\#1 becomes echo x\\#1 inside
            // the JSON string.
            escaped.replace("\\", "\\\\").replace("\"", "\\\"");
            items << QStringLiteral("{\"lineNo\":%1,\"payload\":\"%2\"}").arg(i + 1).arg(escaped);
        }
        QFile f(m_home.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the fixture");
        f.write(QStringLiteral("{\"cmdLines\":[%1],\"scrollPosition\":0}")
                    .arg(items.join(','))
                    .toUtf8());
        return f.fileName();
    }
    void setUp(QProcess& p, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fresh home means no saved settings from the machine are seen, which the "no saved
        // connection" case depends on.
        env.insert("HOME", m_home.path());
        env.insert("XDG_DOCUMENTS_DIR", m_home.filePath("Documents"));
        // No display of any kind: the run must not need one.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        // The binary builds the real serial library, which the guard forbids;
        // these runs use TCP or no link and never call it.
        env.remove("OSTRILO_FORBID_REAL_SERIAL");
        p.setProcessEnvironment(env);
        // The working folder is the temporary home, so relative names such as pass.json or
        // report.xml resolve there.
        p.setWorkingDirectory(m_home.path());
        // The start is asynchronous; every caller waits for the process itself.
        p.start(QStringLiteral(OSTRILO_BINARY), args);
    }
    QString tcp() const { return QStringLiteral("127.0.0.1:%1").arg(m_sim.port()); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir(m_home.path()).mkpath("Documents"));
        // false selects the TCP mode used by every child-process case; serialLinkRuns starts its
        // own sim with true and reads ptyPath() from it.
        QVERIFY(m_sim.start(false));
        // In C++ the literal echo x\\#1 holds a single backslash before '#', and the next line,
        // which starts with '#', carries the expectation for it.
        write("pass.json", {"ver", "// @expect ^READER-SIM", "// @repeat 2", "echo x\\#1",
                            "# @expect ^x#1$", "// @end"});
        write("fail.json",
              {"ver", "// @timeout 100", "// @expect ^READER", "inv", "// @expect ^NOPE"});
        write("refused.json", {"ver", "// @expcet OK"});
        write("links.json", {"// @link A", "ver", "// @expect ^READER-SIM", "// @link B",
                             "echo only-b", "// @expect ^only-b$"});
        write("long.json", {"ver", "// @wait 60000", "// @expect ^READER"});
        QFile bad(m_home.filePath("broken.json"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("{not json");
        QFile deep(m_home.filePath("deep.json"));
        QVERIFY(deep.open(QIODevice::WriteOnly));
        // 200000 nested brackets, far past the 64-level limit the "deeply nested" case expects to
        // be reported.
        deep.write(R"({"cmdLines":)" + QByteArray(200000, '[') + QByteArray(200000, ']') +
                   R"(,"scrollPosition":0.0})");
        QFile text(m_home.filePath("pass.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // CRLF line endings; the "plain text file" case expects this to run as two steps.
        text.write("ver\r\n// @expect ^READER-SIM\r\n");
        QFile latin(m_home.filePath("latin1.txt"));
        QVERIFY(latin.open(QIODevice::WriteOnly));
        // 0xE9 on its own is not a valid UTF-8 sequence; it is the tenth byte of the file (index
        // 9), which the expected "byte 10" message counts from 1.
        latin.write("ver # caf\xE9\n");
    }

    void exitCodes_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        // Port 1 on loopback stands for a port that refuses connections, as the "link refused"
        // case expects.
        const QString closedPort = QStringLiteral("127.0.0.1:1");
        QTest::newRow("passes") << QStringList{"--run", "pass.json", "--tcp", tcp()} << 0
                                << "Run passed: 6 steps"
                                << "";
        QTest::newRow("expectation fails")
            << QStringList{"--run", "fail.json", "--tcp", tcp(), "--tx-ending", "cr"} << 1
            << "PASS  line 3  ver  expect ^READER"
            << "Run failed at line 5: no line matched ^NOPE within 100 ms";
        // Pairing the bad file with the closed port shows the file is rejected before any
        // connection: a connect attempt would fail with a different message.
        QTest::newRow("refused file, nothing sent")
            << QStringList{"--run", "refused.json", "--tcp", closedPort} << 2 << ""
            << "Line 2: unknown directive @expcet";
        QTest::newRow("unreadable file")
            << QStringList{"--run", "broken.json", "--tcp", tcp()} << 2 << ""
            << "cannot read";
        QTest::newRow("deeply nested file")
            << QStringList{"--run", "deep.json", "--tcp", tcp()} << 2 << ""
            << "deep.json': nested deeper than 64 levels";
        QTest::newRow("plain text file")
            << QStringList{"--run", "pass.txt", "--tcp", tcp()} << 0 << "Run passed: 2 steps"
            << "";
        QTest::newRow("text that is not UTF-8")
            << QStringList{"--run", "latin1.txt", "--tcp", tcp()} << 2 << ""
            << "latin1.txt': not valid UTF-8 text (byte 10)";
        QTest::newRow("missing file") << QStringList{"--run", "none.json"} << 2 << ""
                                      << "cannot open 'none.json': no such file";
        QTest::newRow("bad ending")
            << QStringList{"--run", "pass.json", "--rx-ending", "x"} << 2 << ""
            << "expected none, cr, lf or crlf";
        // A link option given without --run is rejected as a usage error with exit code 2.
        QTest::newRow("link option without --run") << QStringList{"--tcp", tcp()} << 2 << ""
                                                   << "needs --run FILE";
        QTest::newRow("link refused")
            << QStringList{"--run", "pass.json", "--tcp", closedPort} << 2 << ""
            << "Run failed at line 1: Could not connect...";
        QTest::newRow("no saved connection") << QStringList{"--run", "pass.json"} << 2 << ""
                                             << "no device is configured";
        QTest::newRow("the first --link is the default link")
            << QStringList{"--run", "pass.json", "--link", "A=tcp:" + tcp()} << 0
            << "Run passed: 6 steps"
            << "";
        // The first link is listed as Device, so the message names both the default link and A.
        QTest::newRow("unknown link, nothing sent")
            << QStringList{"--run", "links.json", "--link", "A=tcp:" + tcp()} << 2 << ""
            << "Run failed at line 4: no link named \"B\" (links: Device, A)";
        QTest::newRow("--link for the link --tcp connects")
            << QStringList{"--run", "pass.json", "--tcp", tcp(), "--link", "device=tcp:" + tcp()}
            << 2 << ""
            << "--link device names the first link, which --tcp or --serial already connects";
    }
    // Exit code 1 means an expectation failed and 2 means the run could not start or was stopped;
    // an empty expected text always matches, since contains of an empty string is true.
    void exitCodes() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        QProcess p;
        setUp(p, args);
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // Checking for a normal exit first makes a crash show stderr instead of only a wrong exit
        // code.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(err));
        QVERIFY2(p.exitCode() == code, qPrintable(out + "\n" + err));
        QVERIFY2(out.contains(stdoutHas), qPrintable(out));
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
    }

    void junitFileValidates() {
        QProcess p;
        // The report is expected at report.xml in the home folder, reached through out/.. although
        // nothing here creates out.
        setUp(p, {"--run", "fail.json", "--tcp", tcp(), "--junit", "out/../report.xml"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QFile report(m_home.filePath("report.xml"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QVERIFY(report.readAll().contains("<failure"));
        QProcess lint;
        lint.start("xmllint",
                   {"--noout", "--schema", QStringLiteral(OSTRILO_JUNIT_XSD), report.fileName()});
        QVERIFY(lint.waitForFinished(60000));
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }

    // Two devices: each step goes to and is checked on its own link (an
    // echo sent to the wrong one would never show on B), and the printed
    // steps and the JUnit cases name it.
    void twoLinksNameTheirSteps() {
        // A second sim gives link A its own device, so a step sent to the wrong link cannot match
        // on B.
        ReaderSimProcess second;
        QVERIFY(second.start(false));
        QProcess p;
        setUp(p, {"--run", "links.json", "--link",
                  QStringLiteral("A=tcp:127.0.0.1:%1").arg(second.port()), "--link",
                  "B=tcp:" + tcp(), "--junit", "links.xml"});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 0, qPrintable(out + p.readAllStandardError()));
        QVERIFY2(out.contains("PASS  line 3 [A]  ver  expect ^READER-SIM"), qPrintable(out));
        QVERIFY2(out.contains("PASS  line 6 [B]  echo only-b  expect ^only-b$"), qPrintable(out));
        QFile report(m_home.filePath("links.xml"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray xml = report.readAll();
        // The '>' in the test case name is written as &gt; inside the XML attribute.
        QVERIFY2(xml.contains("name=\"line 3 [A]: ver -&gt; ^READER-SIM\""), xml.constData());
        QVERIFY2(xml.contains("name=\"line 6 [B]: echo only-b -&gt; ^only-b$\""), xml.constData());
        QProcess lint;
        lint.start("xmllint",
                   {"--noout", "--schema", QStringLiteral(OSTRILO_JUNIT_XSD), report.fileName()});
        QVERIFY(lint.waitForFinished(60000));
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }

    // The serial path in process, over the pseudo-terminal seam: the binary
    // would reach the machine's own serial library, which tests never touch.
    void serialLinkRuns() {
        ReaderSimProcess sim;
        QVERIFY(sim.start(true));
        auto api = std::make_shared<PtySerialPortApi>();
        // Only ttyREADER is mapped to the sim's pseudo-terminal; ttyNONE is left unmapped, giving
        // the "is missing" case.
        api->addPortAtPath(QStringLiteral("ttyREADER"), sim.ptyPath());
        // runHeadless runs in this process, so its home folder must be set in this process's own
        // environment.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", m_home.filePath("Documents").toUtf8());
        struct Case {
            QStringList args;
            int code;
            QByteArray out;
            QByteArray err;
        };
        const QList<Case> cases = {
            {{"--run", "pass.json", "--serial", "ttyREADER", "--baud", "9600"},
             0,
             "Run passed: 6 steps",
             ""},
            {{"--run", "pass.json", "--serial", "ttyNONE"},
             2,
             "",
             "serial port ttyNONE is missing"},
        };
        for (const Case& c : cases) {
            const CommandLineOptions options = CommandLineOptions::parse(c.args, m_home.path());
            QCOMPARE(options.action, CommandLineOptions::Action::Run);
            // Anonymous temporary files stand in for stdout and stderr and are closed by the
            // deleter when each case's iteration ends.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
            QVERIFY(out && err);
            const int code = runHeadless(options.run, api, out.get(), err.get());
            // Rewinds to the start and reads the whole stream in 4096-byte chunks.
            const auto text = [](std::FILE* f) {
                std::rewind(f);
                QByteArray all;
                char buffer[4096];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                    all.append(buffer, qsizetype(n));
                return all;
            };
            const QByteArray printed = text(out.get()), errors = text(err.get());
            QVERIFY2(code == c.code, (printed + "\n" + errors).constData());
            QVERIFY2(printed.contains(c.out), printed.constData());
            QVERIFY2(errors.contains(c.err), errors.constData());
        }
        // The port was configured as asked and closed at the end.
        QVERIFY(api->calls().join(' ').contains(QStringLiteral("9600")));
        // Both cases must leave no port open, including the one that failed because its port is
        // missing.
        QCOMPARE(api->openPorts(), 0);
    }

    // Ctrl+C ends the run where it is, still writes the report and exits 2.
    void interruptStopsCleanly() {
        QProcess p;
        setUp(p, {"--run", "long.json", "--tcp", tcp(), "--junit", "stopped.xml"});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        // Each readAllStandardOutput call drains the pipe, so output is accumulated until the
        // first step has passed and the run is inside its 60-second wait.
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("PASS  line 1"),
                                 30000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("Run stopped at line 2"));
        // A build server reading the report sees the stop as an error.
        QFile report(m_home.filePath("stopped.xml"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray xml = report.readAll();
        // The stop counts as one error and no failures, the form a build server treats as an
        // aborted run.
        QVERIFY2(xml.contains("failures=\"0\" errors=\"1\""), xml.constData());
        QVERIFY(xml.contains("<error message=\"Run stopped at line 2\" type=\"stopped\""));
        QProcess lint;
        lint.start("xmllint",
                   {"--noout", "--schema", QStringLiteral(OSTRILO_JUNIT_XSD), report.fileName()});
        QVERIFY(lint.waitForFinished(60000));
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }

    // --junit writes into what it is given: a pipe stays a pipe, a link stays
    // a link, "-" and /dev/stdout are standard output after the steps.
    void junitTargets() {
        const QString fifo = m_home.filePath("report.fifo");
        // Opening a FIFO for writing blocks until a reader opens it, so cat is started on it
        // before the run.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QProcess reader;
        reader.start("cat", {fifo});
        QVERIFY(reader.waitForStarted());
        QProcess p;
        setUp(p, {"--run", "pass.json", "--tcp", tcp(), "--junit", fifo});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QVERIFY(reader.waitForFinished(30000));
        QVERIFY(reader.readAllStandardOutput().contains("<testsuites"));
        struct stat st {};
        // lstat confirms the path is still a FIFO afterwards and was not replaced by a regular
        // file.
        QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));

        // A link to a report file: the file gets the report, the link stays.
        QFile old(m_home.filePath("real.xml"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 100000 bytes of old content: the report must replace them fully, which the startsWith
        // and endsWith checks below prove.
        old.write(QByteArray(100000, 'x'));
        old.close();
        const QString link = m_home.filePath("link.xml");
        QVERIFY(QFile::link(old.fileName(), link));
        // The same QProcess is started again now that its previous run has finished.
        setUp(p, {"--run", "pass.json", "--tcp", tcp(), "--junit", link});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray written = old.readAll();
        QVERIFY(written.startsWith("<?xml") && written.endsWith("</testsuites>\n"));
        old.close();

        // Standard output, by name and by "-", after the printed steps.
        for (const QString& target : {QStringLiteral("-"), QStringLiteral("/dev/stdout")}) {
            setUp(p, {"--run", "pass.json", "--tcp", tcp(), "--junit", target});
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            const QByteArray out = p.readAllStandardOutput();
            // The report has to follow the printed steps on standard output, not be mixed into
            // them.
            QVERIFY2(out.indexOf("Run passed") < out.indexOf("<testsuites"), out.constData());
            QVERIFY(out.endsWith("</testsuites>\n"));
        }
    }

    // What a device sends reaches the console visibly escaped: no terminal
    // title, clipboard or screen clear taken from it, nothing cut at a NUL.
    void deviceBytesPrintEscaped() {
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        // An embedded NUL sits inside the answer; sizeof raw - 1 keeps it and drops only the
        // terminating NUL.
        static const char raw[] = "\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1b[2J\tok\0tail\n";
        const QByteArray answer(raw, sizeof raw - 1);
        // A fake device in this process: every read from the binary is answered with the same raw
        // bytes.
        connect(&device, &QTcpServer::newConnection, &device, [&] {
            QTcpSocket* peer = device.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, peer, [peer, answer] {
                peer->readAll();
                peer->write(answer);
            });
        });
        // The first step matches tail$ across the NUL and passes; the second, with a 100 ms
        // timeout, never matches, so the run ends with code 1.
        write("controls.json",
              {"hello", "// @expect tail$", "hello", "// @timeout 100", "// @expect never"});
        const CommandLineOptions options = CommandLineOptions::parse(
            {"--run", "controls.json", "--tcp",
             QStringLiteral("127.0.0.1:%1").arg(device.serverPort()), "--rx-ending", "lf"},
            m_home.path());
        QCOMPARE(options.action, CommandLineOptions::Action::Run);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
        // No serial port is mapped, since this run uses only the TCP link.
        const int code =
            runHeadless(options.run, std::make_shared<PtySerialPortApi>(), out.get(), err.get());
        QByteArray printed;
        // Both streams are joined, so the byte check below covers errors as well as steps.
        for (std::FILE* f : {out.get(), err.get()}) {
            std::rewind(f);
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                printed.append(buffer, qsizetype(n));
        }
        QVERIFY2(code == 1, printed.constData());
        // No byte below 0x20 may reach the console except newline.
        for (const char c : printed)
            QVERIFY2(c == '\n' || uchar(c) >= 0x20, printed.toHex(' ').constData());
        // The escaped form: tab shows as \x09 and the NUL as \x00, and the text after the NUL is
        // kept.
        const QByteArray shown = "\\x1b]0;owned\\x07\\x1b]52;c;aGk=\\x07\\x1b[2J\\x09ok\\x00tail";
        // The match, and the failure with the last line received.
        QVERIFY2(printed.count(shown) == 2, printed.constData());
        QVERIFY(printed.contains("last line received: " + shown));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessRun)
#include "test_headless_run.moc"
