/*
 * Qt Test cases that drive RunEngine with parsed scripts and check the RunReport, the commands in
 * the response log, and the JUnit XML it produces. The device side is either a reader-sim process,
 * reached over TCP or over its pseudo-terminal through the serial seam, or a small loopback TCP
 * server that answers with canned bytes. init builds a fresh platform, serial API, StateRoot and
 * engine for every test. cleanup takes them down again, with the connection closed and seen as
 * disconnected before the root goes. A test connects first, then either calls run(), which blocks
 * until finished, or calls start and stop itself and reads report() afterwards.
 */
#include "core/notice_queue.h"
#include "model/run_script.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "state/run_engine.h"
#include "state/state_root.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "support/reader_sim_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

using Outcome = RunReport::Outcome;
using Kind = RunStepResult::Kind;

// The run engine against the simulated reader, over TCP and over a
// pseudo-terminal, driving the same connection and log the window uses.
class TestRunEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    // Shared with StateRoot, which gets a copy at construction; the test keeps its own so it can
    // register ports and write bytes as the device.
    std::shared_ptr<PtySerialPortApi> m_api;
    std::unique_ptr<StateRoot> m_root;
    // Built by the test over the root's connection, log and notice queue; the multi-link tests use
    // m_root->runEngine() instead.
    std::unique_ptr<RunEngine> m_engine;
    // Outlives the root in cleanup, so the simulator is still up while the connection to it
    // closes.
    std::unique_ptr<ReaderSimProcess> m_sim;

    // Every single-link test sends through the root's default connection, which the log labels
    // link 0.
    DeviceConnection& connection() { return m_root->deviceConnection(); }

    // Starts reader-sim and points the connection at it, over TCP or over
    // its pseudo-terminal through the serial seam.
    bool connectSim(bool overPty) {
        // Each call replaces any earlier simulator, so a test connects at most once.
        m_sim = std::make_unique<ReaderSimProcess>();
        // On a failed start the caller's QVERIFY fails the test before any settings change.
        if (!m_sim->start(overPty))
            return false;
        if (overPty) {
            // The name is only a key in the fake serial API; addPortAtPath maps it to the
            // simulator's real pty path.
            const QString port = QStringLiteral("/dev/ttyRS0");
            m_api->addPortAtPath(port, m_sim->ptyPath());
            // waitFor spins the event loop until the settings coroutine completes, so the link is
            // set before the script starts.
            QCoro::waitFor(connection().setConnectionSettings(
                ConnectionSettings(ConnectionType::serial, 115200, std::nullopt, std::nullopt,
                                   port),
                false));
        } else {
            QCoro::waitFor(connection().setConnectionSettings(
                ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                                   m_sim->port()),
                false));
        }
        return true;
    }
    // A device on loopback that answers every line it receives with
    // `answer`, for answers reader-sim does not give.
    std::unique_ptr<QTcpServer> m_device;
    bool connectDevice(const QByteArray& answer) {
        m_device = std::make_unique<QTcpServer>();
        // Port 0 lets the system pick a free port, read back through serverPort below.
        if (!m_device->listen(QHostAddress::LocalHost, 0))
            return false;
        // The server is the context object, so the handler goes away with it.
        connect(m_device.get(), &QTcpServer::newConnection, m_device.get(), [this, answer] {
            QTcpSocket* peer = m_device->nextPendingConnection();
            // Each peer gets its own handler with the peer as context, so it ends when the socket
            // is deleted.
            connect(peer, &QTcpSocket::readyRead, peer, [peer, answer] {
                const QByteArray got = peer->readAll();
                // One answer per carriage return in the chunk, since commands end in CR. A chunk
                // "ver\rinv\r" gets two answers, and a line split across reads is answered when
                // its CR arrives.
                for (qsizetype i = got.count('\r'); i > 0; --i)
                    peer->write(answer);
            });
        });
        QCoro::waitFor(connection().setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                               m_device->serverPort()),
            false));
        return true;
    }
    // Returns true only when xmllint starts, finishes within 60 s and exits 0 against the JUnit
    // schema at OSTRILO_JUNIT_XSD.
    static bool validates(const QByteArray& xml) {
        QTemporaryDir dir;
        QFile file(dir.filePath("report.xml"));
        // The temporary directory and file live until the function returns, after xmllint has read
        // them.
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(xml);
        file.close();
        QProcess lint;
        lint.start("xmllint",
                   {"--noout", "--schema", QStringLiteral(OSTRILO_JUNIT_XSD), file.fileName()});
        // A start failure also lands here, because waitForFinished then returns false.
        if (!lint.waitForFinished(60000) || lint.exitCode() != 0) {
            qWarning("%s", lint.readAllStandardError().constData());
            return false;
        }
        return true;
    }
    // Builds a RunScript from plain text lines, the way a loaded file would be.
    static RunScript script(const QStringList& texts) {
        CmdLines lines;
        for (const QString& t : texts)
            lines.push_back(CommandLine::fromString(qint64(lines.size()) + 1, t));
        auto parsed = RunScript::parse(lines);
        // A script the parser refuses aborts the whole test binary, not just the current test.
        if (auto* refusal = std::get_if<RunScript::Refusal>(&parsed))
            qFatal("fixture refused: %s", qPrintable(refusal->text()));
        return std::get<RunScript>(std::move(parsed));
    }
    // Runs to the end; the report.
    const RunReport& run(const QStringList& file) {
        // The spy exists before start, so a run that ends inside start is still counted.
        QSignalSpy done(m_engine.get(), &RunEngine::finished);
        if (!m_engine->start(script(file), QStringLiteral("check")))
            qFatal("a run was already going on");
        // A run can end inside start, for example on an unresolved link; waiting then would sit
        // out the full 30 s for a signal already sent.
        if (m_engine->isRunning())
            done.wait(30000);
        // A reference to the engine's own report, not a copy.
        return m_engine->report();
    }
    // Command entries of the log, with their timestamps.
    QList<QPair<QByteArray, qint64>> sentCommands() const {
        QList<QPair<QByteArray, qint64>> out;
        // The full log mixes received lines with sent commands; isCommand keeps only the sends.
        const ResponseEntries& log = m_root->responseLog().fullCollection();
        for (qsizetype i = 0; i < log.size(); ++i)
            if (log.isCommand(i))
                out.append({log.entry(i).bytes.toByteArray(), log.entry(i).timestamp});
        return out;
    }
    // Shared data columns: every test whose _data calls this runs once over TCP and once over the
    // pseudo-terminal.
    static void addLinks() {
        QTest::addColumn<bool>("overPty");
        QTest::newRow("tcp") << false;
        QTest::newRow("pty") << true;
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_api = std::make_shared<PtySerialPortApi>();
        m_root = std::make_unique<StateRoot>(*m_platform, m_api);
        m_root->noticeQueue().setHostAttached(true);
        // CR both ways, matching connectDevice's line counting and the CR-ended answers the tests
        // write.
        m_root->commSettingsStore().txLineEnding(LineEnding::cr);
        m_root->commSettingsStore().rxLineEnding(LineEnding::cr);
        m_root->commSettingsStore().autoReconnect(false);
        // The engine shares the root's connection, log and notice queue, so its sends appear in
        // the same log the window reads.
        m_engine =
            std::make_unique<RunEngine>(connection(), m_root->responseLog(), m_root->noticeQueue());
    }
    void cleanup() {
        // The engine goes first, since it holds references into the root's objects.
        m_engine.reset();
        m_device.reset();
        // Only an open connection is closed; the wait that follows covers every test, including
        // one whose device dropped the link.
        if (connection().connectionState() == DeviceConnectionState::connected)
            QCoro::waitFor(connection().close());
        QTRY_COMPARE_WITH_TIMEOUT(connection().connectionState(),
                                  DeviceConnectionState::disconnected, 10000);
        m_root.reset();
        // Runs deleteLater deletions queued during the root's teardown now, while the serial API,
        // platform and simulator still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_sim.reset();
        m_api.reset();
        m_platform.reset();
    }

    void passingFile_data() { addLinks(); }
    void passingFile() {
        QFETCH(bool, overPty);
        QVERIFY(connectSim(overPty));
        const RunReport& report =
            run({"ver // connects first", "// @expect ^READER-SIM \\d", "", "inv",
                 "// @expect ^EPC [0-9A-F]+$", "# @expect ^OK 5$", "echo a\\#b", "// @expect a#b"});
        QCOMPARE(report.outcome, Outcome::passed);
        QCOMPARE(report.summary(), QStringLiteral("Run passed: 7 steps"));
        QCOMPARE(report.steps.size(), size_t(7));
        const RunStepResult& first = report.steps[1];
        QCOMPARE(first.kind, Kind::expect);
        QCOMPARE(first.lineNo, 2);
        QCOMPARE(first.command, QStringLiteral("ver"));
        // The matched line is stored without its CR.
        QCOMPARE(first.matchedLine, QByteArray("READER-SIM 1.0.0"));
        QVERIFY(first.latencyUs >= 0);
        // The second expectation after "inv" matched a later line than the first.
        QVERIFY(report.steps[3].matchedLine.startsWith("EPC "));
        QCOMPARE(report.steps[4].matchedLine, QByteArray("OK 5"));
        // Both expectations are timed from the same "inv" send, and the later matched line cannot
        // have an earlier latency.
        QVERIFY(report.steps[3].latencyUs <= report.steps[4].latencyUs);
        // Sent exactly as Enter sends: comment stripped, "\#" unescaped, in the log.
        QCOMPARE(sentCommands().size(), 3);
        QCOMPARE(sentCommands()[0].first, QByteArray("ver"));
        QCOMPARE(sentCommands()[2].first, QByteArray("echo a#b"));
        // currentLine returns to 0 once the run has ended.
        QCOMPARE(m_engine->currentLine(), 0);
    }

    void failingExpectation_data() { addLinks(); }
    void failingExpectation() {
        QFETCH(bool, overPty);
        QVERIFY(connectSim(overPty));
        const RunReport& report = run({"ver", "// @expect ^READER", "// @timeout 200", "inv",
                                       "// @expect ^NOPE", "ver", "// @expect never reached"});
        QCOMPARE(report.outcome, Outcome::expectationFailed);
        QCOMPARE(report.failedLine, 5);
        QCOMPARE(report.summary(),
                 QStringLiteral("Run failed at line 5: no line matched ^NOPE within 200 ms"));
        // Nothing after the failure ran.
        QCOMPARE(report.steps.size(), size_t(4));
        QVERIFY(!report.steps.back().passed);
        QCOMPARE(sentCommands().size(), 2);
    }

    // A line that arrived before the send does not satisfy the expectation;
    // the time-out ends the step.
    void onlyLinesAfterTheSendCount() {
        QVERIFY(connectSim(false));
        const RunReport& report =
            run({"echo MARK", "// @expect ^MARK$", "// @timeout 150", "ver", "// @expect ^MARK$"});
        QCOMPARE(report.outcome, Outcome::expectationFailed);
        QCOMPARE(report.failedLine, 5);
        QCOMPARE(report.reason, QStringLiteral("no line matched ^MARK$ within 150 ms"));
    }

    void nestedRepeats_data() { addLinks(); }
    void nestedRepeats() {
        QFETCH(bool, overPty);
        QVERIFY(connectSim(overPty));
        // An outer pass sends "echo outer" then three "echo inner"; the @repeat 0 body never runs.
        // Two passes give 8 sends and 8 expectations (2 outer, 6 inner). Indented directives still
        // parse.
        const RunReport& report =
            run({"// @repeat 2", "echo outer", "// @expect ^outer$", "  // @repeat 3", "echo inner",
                 "// @expect ^inner$", "  // @end", "// @repeat 0", "echo never", "// @end",
                 "// @end"});
        QCOMPARE(report.outcome, Outcome::passed);
        QStringList sent;
        for (const auto& c : sentCommands())
            sent << QString::fromLatin1(c.first);
        QCOMPARE(sent, (QStringList{"echo outer", "echo inner", "echo inner", "echo inner",
                                    "echo outer", "echo inner", "echo inner", "echo inner"}));
        QCOMPARE(report.expectationCount(), 8);
    }

    // The pause shows between the commands' own log timestamps.
    void waitsPause() {
        // Log timestamps are in microseconds, so a 300 ms wait shows as at least 300000 between
        // the first two sends.
        QVERIFY(connectSim(false));
        const RunReport& report = run({"echo a", "// @wait 300", "echo b", "// @wait 0", "echo c"});
        QCOMPARE(report.outcome, Outcome::passed);
        const auto sent = sentCommands();
        QCOMPARE(sent.size(), 3);
        QVERIFY2(sent[1].second - sent[0].second >= 300000,
                 qPrintable(QString::number(sent[1].second - sent[0].second)));
        // A wait is a step of its own, at its own line.
        QCOMPARE(report.steps[1].kind, Kind::wait);
        QCOMPARE(report.steps[1].lineNo, 2);
    }

    // "drop" ends the link from the device's side. Both links report it at
    // once, so the wait fails with the link's notice.
    void linkLostMidRun_data() {
        QTest::addColumn<bool>("overPty");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("failedLine");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tcp") << false << 20000 << 4 << "Device disconnected...";
        QTest::newRow("pty") << true << 20000 << 4 << "Device disconnected...";
    }
    void linkLostMidRun() {
        QFETCH(bool, overPty);
        QFETCH(int, waitMs);
        QFETCH(int, failedLine);
        QFETCH(QString, reason);
        QVERIFY(connectSim(overPty));
        const RunReport& report =
            run({"ver", "// @expect ^READER", "drop", QStringLiteral("// @wait %1").arg(waitMs),
                 "ver", "// @expect ^READER"});
        QCOMPARE(report.outcome, Outcome::linkFailed);
        // A pseudo-terminal may report the hang-up while "drop" itself is
        // still being written; the run then fails on that command.
        if (!(overPty && report.failedLine == failedLine - 1)) {
            QCOMPARE(report.failedLine, failedLine);
            QCOMPARE(report.reason, reason);
        }
        QVERIFY(!report.steps.back().passed);
        QVERIFY(!m_engine->isRunning());
    }

    void noDeviceFailsAtTheFirstCommand() {
        const RunReport& report = run({"// header", "ver", "// @expect x"});
        QCOMPARE(report.outcome, Outcome::linkFailed);
        QCOMPARE(
            report.summary(),
            QStringLiteral("Run failed at line 2: Cannot send command - no device configured..."));
    }

    void stopEndsAtOnceAndOneRunAtATime() {
        QVERIFY(connectSim(false));
        QSignalSpy done(m_engine.get(), &RunEngine::finished);
        QSignalSpy lines(m_engine.get(), &RunEngine::currentLineChanged);
        QVERIFY(m_engine->start(script({"ver", "// @wait 60000", "ver"}), "long"));
        // A second start is refused while a run is going on.
        QVERIFY(!m_engine->start(script({"inv"}), "second"));
        QTRY_COMPARE_WITH_TIMEOUT(m_engine->currentLine(), 2, 10000);
        // stop ends the run before returning: isRunning is already false, finished has fired
        // exactly once and the report names the wait's line.
        m_engine->stop();
        QVERIFY(!m_engine->isRunning());
        QCOMPARE(done.size(), 1);
        QCOMPARE(m_engine->report().outcome, Outcome::stopped);
        QCOMPARE(m_engine->report().summary(), QStringLiteral("Run stopped at line 2"));
        QCOMPARE(m_engine->currentLine(), 0);
        // A new run may start right away and is not disturbed by the old one.
        const RunReport& next = run({"ver", "// @expect ^READER"});
        QCOMPARE(next.outcome, Outcome::passed);
        QCOMPARE(sentCommands().size(), 2);
    }

    // A long block of steps that complete at once still lets the event loop run.
    void longBlocksYield() {
        QVERIFY(connectSim(false));
        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++turns; });
        ticker.start(0);
        // Sends on an open link complete at once.
        const RunReport& report = run({"ver", "// @repeat 20000", "echo x", "// @end"});
        QCOMPARE(report.outcome, Outcome::passed);
        // One "ver" plus 20000 "echo x" gives 20001 steps.
        QCOMPARE(report.stepCount, 20001);
        QCOMPARE(report.summary(), QStringLiteral("Run passed: 20001 steps"));
        QVERIFY(turns > 0);
    }

    // A long run keeps only its last steps in memory; every expectation is
    // still a JUnit case, each pass through the repeat block named apart.
    void longRunsKeepTheLastStepsAndEveryCase() {
        QVERIFY(connectSim(false));
        // Each pass adds two steps, so for an even keptSteps K the run has K+21 steps. The first
        // 21 are dropped: passes 1 to 10 and pass 11's echo. That leaves pass 11's expectation,
        // labelled "3 #11", as the oldest kept step.
        const qint64 passes = qint64(RunReport::keptSteps) / 2 + 10;
        const RunReport& report = run({"// @repeat " + QString::number(passes), "echo x",
                                       "// @expect ^x$", "// @end", "ver"});
        QCOMPARE(report.outcome, Outcome::passed);
        QCOMPARE(report.stepCount, 2 * passes + 1);
        QCOMPARE(report.steps.size(), RunReport::keptSteps);
        QCOMPARE(report.steps.back().command, QStringLiteral("ver"));
        QCOMPARE(report.steps.back().lineLabel(), QStringLiteral("5"));
        QCOMPARE(report.steps.front().lineLabel(), QStringLiteral("3 #11"));
        // Expectations are counted over the whole run, not only over the kept steps.
        QCOMPARE(report.expectationCount(), passes);
        const QByteArray xml = report.toJUnitXml();
        QVERIFY(xml.contains(
            QStringLiteral("tests=\"%1\" failures=\"0\" errors=\"0\"").arg(passes).toLatin1()));
        // The "->" in the case name is written with ">" escaped.
        QVERIFY(xml.contains("name=\"line 3 #1: echo x -&gt; ^x$\""));
        QVERIFY(xml.contains(QStringLiteral("name=\"line 3 #%1: echo x").arg(passes).toLatin1()));
        QCOMPARE(xml.count("<testcase "), passes);
        QVERIFY(validates(xml));
    }

    // A stop is an error in the JUnit report, at the line it stopped on, so a
    // build server never counts a stopped run as passed; a stop before any
    // step names no line 0.
    void stoppedRunsAreErrors_data() {
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("caseName");
        QTest::newRow("on a wait")
            << QStringList{"ver", "// @expect ^READER", "// @wait 60000"} << "Run stopped at line 3"
            << "run stopped at line 3";
        QTest::newRow("in an empty repeat")
            << QStringList{"// just a loop", "// @repeat 1000000000", "// @end", "ver"}
            << "Run stopped at line 3"
            << "run stopped at line 3";
    }
    void stoppedRunsAreErrors() {
        QFETCH(QStringList, file);
        QFETCH(QString, summary);
        QFETCH(QString, caseName);
        QVERIFY(connectSim(false));
        QVERIFY(m_engine->start(script(file), "check"));
        QTest::qWait(300);
        QVERIFY(m_engine->isRunning());
        m_engine->stop();
        const RunReport& report = m_engine->report();
        QCOMPARE(report.outcome, Outcome::stopped);
        QCOMPARE(report.summary(), summary);
        const QByteArray xml = report.toJUnitXml();
        QVERIFY2(xml.contains("errors=\"1\""), xml.constData());
        QVERIFY(xml.contains(("name=\"line 3: " + caseName + "\"").toUtf8()));
        QVERIFY(xml.contains(("<error message=\"" + summary + "\" type=\"stopped\"").toUtf8()));
        QVERIFY(validates(xml));

        // A report ended as stopped without any step names the run rather than a line.
        RunReport early = RunReport::begin("check", 0);
        early.end(Outcome::stopped, 1);
        QCOMPARE(early.summary(), QStringLiteral("Run stopped before the first step"));
        QVERIFY(early.toJUnitXml().contains("name=\"run: run stopped before the first step\""));
    }

    // A pattern that backtracks badly on every line: matched on a worker, so
    // the time-out comes on time and says what happened, and Stop is at once.
    void costlyPatternsKeepTheTimeOut() {
        QByteArray lines;
        // 2000 lines of 30 "a" and a "!". The "!" never matches, so the nested quantifier in
        // ^(\w+\s?)*$ backtracks through every split of the letters before giving up.
        for (int i = 0; i < 2000; ++i)
            lines += QByteArray(30, 'a') + "!\r";
        QVERIFY(connectDevice(lines));
        QElapsedTimer clock;
        clock.start();
        qint64 longestTurn = 0;
        QElapsedTimer turn;
        turn.start();
        QTimer ticker;
        // The ticker fires every 5 ms; the longest gap between firings is the longest stretch the
        // event loop was held.
        connect(&ticker, &QTimer::timeout,
                [&] { longestTurn = std::max(longestTurn, turn.restart()); });
        ticker.start(5);
        const RunReport& report = run({"dump", "// @expect ^(\\w+\\s?)*$"});
        const qint64 took = clock.elapsed();
        ticker.stop();
        QCOMPARE(report.outcome, Outcome::expectationFailed);
        QVERIFY2(report.reason.startsWith("pattern too costly on line 2 (gave up on "),
                 qPrintable(report.reason));
        // lastLine is the last line examined when the pattern gave up, stored without its CR.
        QVERIFY2(report.steps.back().lastLine == QByteArray(30, 'a') + "!",
                 report.steps.back().lastLine.constData());
        // Seconds of searching stay on the worker: neither the time-out nor
        // the event loop waits for them.
        // (Bounds far above the second they take, far below the 11 s and
        // more the search takes on the event loop.)
        QVERIFY2(took < 8000, qPrintable(QString::number(took)));
        QVERIFY2(longestTurn < 3000, qPrintable(QString::number(longestTurn)));

        // Stop while the worker is deep in such lines.
        QVERIFY(m_engine->start(script({"dump", "// @timeout 60000", "// @expect ^(\\w+\\s?)*$"}),
                                "check"));
        QTRY_VERIFY_WITH_TIMEOUT(m_engine->currentLine() == 3, 10000);
        QTest::qWait(300);
        QVERIFY(m_engine->isRunning());
        // stop returns with the report already stopped, without waiting for the worker's search.
        m_engine->stop();
        QCOMPARE(m_engine->report().outcome, Outcome::stopped);
        QCOMPARE(m_engine->report().summary(), QStringLiteral("Run stopped at line 3"));
    }

    void junitReportPassesTheSchema() {
        QVERIFY(connectSim(false));
        const RunReport& report = run({"ver", "// @expect ^READER", "echo <&\"\x01>",
                                       "// @expect <&", "// @timeout 100", "// @expect ^NOPE"});
        QCOMPARE(report.outcome, Outcome::expectationFailed);
        const QByteArray xml = report.toJUnitXml();
        QVERIFY(xml.contains("tests=\"3\" failures=\"1\" errors=\"0\""));
        QVERIFY(xml.contains("<failure message=\"no line matched ^NOPE within 100 ms\""));
        // A one-link run names no link.
        QVERIFY(xml.contains("name=\"line 2: ver -&gt; ^READER\""));
        // The same xmllint check as validates, but failing through QVERIFY with xmllint's
        // messages.
        QTemporaryDir dir;
        QFile file(dir.filePath("report.xml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xml);
        file.close();
        QProcess lint;
        lint.start("xmllint",
                   {"--noout", "--schema", QStringLiteral(OSTRILO_JUNIT_XSD), file.fileName()});
        QVERIFY(lint.waitForFinished(60000));
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
    }

    // Two links, the second over TCP or a pseudo-terminal. When "Device" gets
    // "ver", "PLC" at once sends a line that would match Device's pattern,
    // and only 300 ms later Device answers: its expectation must wait for its
    // own line. PLC's expectations then see PLC's lines after its own send,
    // also the one that arrived before Device's answer.
    void expectationsMatchTheirOwnLink_data() {
        QTest::addColumn<bool>("plcOverPty");
        QTest::newRow("plc over tcp") << false;
        QTest::newRow("plc over pty") << true;
    }
    void expectationsMatchTheirOwnLink() {
        QFETCH(bool, plcOverPty);
        // The PLC link's own settings, with reconnecting off like the default link's.
        CommSettings comm;
        comm.autoReconnect = false;
        QTcpServer plcServer;
        // QPointer turns null when the peer socket is deleted; plcSays checks it before writing.
        QPointer<QTcpSocket> plcPeer;
        const QString plcPort = QStringLiteral("/dev/ttyPLC");
        std::optional<ConnectionSettings> plcSettings;
        if (plcOverPty) {
            // Over a pty the fake API owns the port, and deviceWrite writes as the device at its
            // far end.
            m_api->addPort(plcPort);
            plcSettings = ConnectionSettings(ConnectionType::serial, 115200, std::nullopt,
                                             std::nullopt, plcPort);
        } else {
            QVERIFY(plcServer.listen(QHostAddress::LocalHost, 0));
            connect(&plcServer, &QTcpServer::newConnection, this,
                    [&] { plcPeer = plcServer.nextPendingConnection(); });
            plcSettings = ConnectionSettings(ConnectionType::tcp, 115200,
                                             QStringLiteral("127.0.0.1"), plcServer.serverPort());
        }
        // Writes as the PLC device. Over TCP, bytes are dropped until the PLC peer has connected.
        const auto plcSays = [&](const QByteArray& bytes) {
            if (plcOverPty)
                m_api->deviceWrite(plcPort, bytes);
            else if (plcPeer)
                plcPeer->write(bytes);
        };
        // The PLC link is added to the root; its number labels its lines in the log.
        LiveLink* plc = m_root->addLink(QStringLiteral("PLC"), plcSettings, comm);
        QVERIFY(plc);

        m_device = std::make_unique<QTcpServer>();
        QVERIFY(m_device->listen(QHostAddress::LocalHost, 0));
        connect(m_device.get(), &QTcpServer::newConnection, m_device.get(), [&] {
            QTcpSocket* peer = m_device->nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, peer, [&, peer] {
                // Only a chunk holding a complete "ver" line starts the timeline.
                if (!peer->readAll().contains("ver\r"))
                    return;
                // PLC answers at once, Device at 300 ms and PLC's DONE at 400 ms, so the PLC line
                // that could match Device's pattern arrives first.
                plcSays("OK-A from PLC\r");
                QTimer::singleShot(300, peer, [peer] { peer->write("OK-A from Device\r"); });
                QTimer::singleShot(400, peer, [&] { plcSays("DONE\r"); });
            });
        });
        QCoro::waitFor(connection().setConnectionSettings(
            ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                               m_device->serverPort()),
            false));

        // The root's own engine, since only it knows the links added to the root.
        RunEngine& engine = m_root->runEngine();
        QSignalSpy done(&engine, &RunEngine::finished);
        QVERIFY(engine.start(
            script({"// @link plc", "start", "// @link Device", "ver", "// @expect ^OK-A",
                    "// @link PLC", "// @expect ^OK-A", "// @expect ^DONE$"}),
            QStringLiteral("two links")));
        QVERIFY(done.wait(20000));
        const RunReport& report = engine.report();
        QVERIFY2(report.passed(), qPrintable(report.summary()));
        QStringList steps;
        for (const RunStepResult& step : report.steps)
            steps << QStringLiteral("%1 %2").arg(step.lineLabel(),
                                                 QString::fromLatin1(step.matchedLine));
        // Command steps have no matched line, hence the trailing space after their labels.
        QCOMPARE(steps, (QStringList{"2 [PLC] ", "4 [Device] ", "5 [Device] OK-A from Device",
                                     "7 [PLC] OK-A from PLC", "8 [PLC] DONE"}));
        // Device's expectation waited for its own answer.
        QVERIFY2(report.steps[2].latencyUs >= 250000,
                 qPrintable(QString::number(report.steps[2].latencyUs)));
        // PLC's line came first in the log, so the wait was not luck.
        const ResponseEntries& log = m_root->responseLog().fullCollection();
        qsizetype plcLine = -1;
        qsizetype deviceLine = -1;
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log.entry(i).bytes == "OK-A from PLC")
                plcLine = i;
            if (log.entry(i).bytes == "OK-A from Device")
                deviceLine = i;
        }
        QVERIFY(plcLine >= 0 && deviceLine > plcLine);
        QCOMPARE(log.link(plcLine), plc->number());
        // The default connection is link 0 in the log.
        QCOMPARE(log.link(deviceLine), quint8(0));

        const QByteArray xml = report.toJUnitXml();
        QVERIFY(xml.contains("name=\"line 5 [Device]: ver -&gt; ^OK-A\""));
        // The PLC expectation is named after PLC's own last command, "start", though "ver" went to
        // Device in between.
        QVERIFY(xml.contains("name=\"line 8 [PLC]: start -&gt; ^DONE$\""));
        QVERIFY(validates(xml));
        QCoro::waitFor(plc->connection().close());
    }

    // Every @link is resolved before anything is sent; the default link is
    // the caller's.
    void unknownLinkFailsBeforeAnythingIsSent() {
        QVERIFY(connectDevice("OK\r"));
        // A second link named PLC with no connection settings.
        QVERIFY(m_root->addLink(QStringLiteral("PLC"), std::nullopt, CommSettings()));
        RunEngine& engine = m_root->runEngine();
        QSignalSpy done(&engine, &RunEngine::finished);
        QVERIFY(engine.start(script({"ver", "// @expect OK", "// @link Gate", "ver"}),
                             QStringLiteral("gate")));
        QCOMPARE(done.size(), 1);
        const RunReport& report = engine.report();
        QCOMPARE(report.outcome, Outcome::linkFailed);
        QCOMPARE(
            report.summary(),
            QStringLiteral("Run failed at line 3: no link named \"Gate\" (links: Device, PLC)"));
        QVERIFY(sentCommands().isEmpty());
        QVERIFY(validates(report.toJUnitXml()));

        // The default link given: a link with no connection fails the send.
        QVERIFY(engine.start(script({"ver"}), QStringLiteral("plc"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isRunning(), 10000);
        QCOMPARE(engine.report().outcome, Outcome::linkFailed);
        QVERIFY(sentCommands().isEmpty());
        QVERIFY(engine.start(script({"ver"}), QStringLiteral("none"), 7));
        QCOMPARE(engine.report().summary(),
                 QStringLiteral("Run failed at line 0: no link number 7"));
    }
};

// A Qt Test main with a core application and no GUI.
QTEST_GUILESS_MAIN(TestRunEngine)
#include "test_run_engine.moc"
