// The whole program as a user meets it: the full main page in this process,
// the simulated reader as the device over TCP and over a pseudo-terminal,
// real files in a temporary documents folder.
#include "app/app_root.h"
#include "core/notice_queue.h"
#include "device/comm/tcp_interface.h"
#include "model/connection_settings.h"
#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "pages/icon_bar/icon_bar.h"
#include "pages/main_page.h"
#include "pages/response/response_filter.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "pages/settings/connection_dialog.h"
#include "pages/status_bar/status_bar.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/device_connection.h"
#include "state/program_settings_store.h"
#include "state/response_log.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "support/reader_sim_process.h"
#include "ui/dialog_overlay.h"
#include "ui/icon_button.h"
#include "ui/split_widget.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using State = DeviceConnectionState;

namespace {
// Timeout in milliseconds for the waits that depend on process start-up, sockets or file I/O; the
// stream test uses its own longer limit.
constexpr int kLong = 20000; // generous: a loaded 2-core machine

// Awaits the given task and then sets the flag, so a synchronous test can start an asynchronous
// operation and poll the flag with QTRY_VERIFY or qWaitFor until it finishes; the flag must
// outlive the task.
QCoro::Task<void> markDone(QCoro::Task<void> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

// Clicks the widget's centre with the left button, as a user would, so the widget's own click
// handling runs.
void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

// One run of the program: a root and a main page over a documents folder
// that outlives it, so a second run finds what the first left.
struct ProgramRun {
    // Held by reference: the test creates the platform and it outlives each run, which is how a
    // second run sees the first run's files and window bounds.
    FakePlatform& platform;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<MainPage> page;
    // Text of every notice raised during this run, in order; tests compare it exactly, so an extra
    // notice fails them.
    QStringList notices;

    // Builds the program in start-up order: root created and started, then the main page from the
    // root's holders, shown and exposed, then a wait until program settings are loaded. Without a
    // serial API a fresh PtySerialPortApi is used, so TCP tests need no port mapping.
    explicit ProgramRun(FakePlatform& p, std::shared_ptr<SerialPortApi> serial = nullptr)
        : platform(p) {
        root = std::make_unique<AppRoot>(platform, serial ? std::move(serial)
                                                          : std::make_shared<PtySerialPortApi>());
        root->start();
        root->noticeQueue().setHostAttached(true);
        // The queue is the context object, so the lambda is dropped with the queue; it captures
        // this, so the run must stay at one address for its whole life.
        QObject::connect(&root->noticeQueue(), &NoticeQueue::noticeRaised, &root->noticeQueue(),
                         [this](const Notice& n) { notices << n.text; });
        page = std::make_unique<MainPage>(root->holdersFor<MainPage>());
        page->resize(1000, 700);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QTRY_VERIFY_WITH_TIMEOUT(root->programSettingsStore().isLoaded(), kLong);
    }
    ~ProgramRun() {
        // A live connection is closed first, then the wait lets it settle in disconnected or
        // connected rather than a transient state before anything is destroyed.
        DeviceConnection& c = connector();
        if (c.connectionState() == State::connected)
            c.close();
        QTRY_VERIFY_WITH_TIMEOUT(c.connectionState() == State::disconnected ||
                                     c.connectionState() == State::connected,
                                 kLong);
        // The page goes before the root whose objects it holds.
        page.reset();
        root.reset();
        // Flushes deferred deletions so no object from this run is deleted during the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    DeviceConnection& connector() { return root->deviceConnection(); }
    ResponseLog& responses() { return root->responseLog(); }
    ViewSettingsStore& view() { return root->viewSettingsStore(); }
    // The page hands out base widget pointers; the casts reach the concrete editor, response view
    // and filter field that the tests drive.
    CommandEditorField* field() {
        return static_cast<CommandEditor*>(page->commandEditor())->field();
    }
    ResponseWindowView* list() {
        return static_cast<ResponseWindow*>(page->responseWindow())->view();
    }
    QLineEdit* filterField() {
        return static_cast<ResponseFilter*>(page->responseFilter())->field();
    }
    StatusBar* status() { return page->statusBar(); }
    IconBar* bar() { return page->iconBar(); }

    // Applies connection settings and waits up to kLong for the change to complete; returns false
    // on timeout.
    bool useConnection(const ConnectionSettings& settings) {
        bool done = false;
        markDone(connector().setConnectionSettings(settings), &done);
        return QTest::qWaitFor([&] { return done; }, kLong);
    }

    // Types a command at the end of the editor and presses Enter.
    void type(const QString& command) {
        CommandEditorField* f = field();
        f->setFocus();
        f->moveCursor(QTextCursor::End);
        // A non-empty editor first gets Shift+Return, which starts a new line without sending, so
        // the command sits on its own line and the plain Return sends just that line.
        if (!f->rawText().isEmpty())
            QTest::keyClick(f, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(f, command);
        QTest::keyClick(f, Qt::Key_Return);
    }

    // The entries the response window shows, in order.
    QStringList shown() {
        // The view redraws once per frame; refreshing first makes the entries read back match the
        // log as it is now.
        list()->refreshNow();
        QStringList texts;
        for (qsizetype i = 0; i < list()->shownCount(); ++i)
            texts << list()->entryText(i);
        return texts;
    }
    // True when any shown entry contains the text as a substring, so a short text also matches a
    // longer line holding it.
    bool shows(const QString& part) { return shown().filter(part).size() > 0; }
};

QStringList readLines(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty list; a trailing newline leaves a last empty element.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}
} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartWithoutSettings();
    void tcpSessionAndRestart();
    void tcpDropAndNextCommandReconnects();
    void serialOverPseudoTerminal_data();
    void serialOverPseudoTerminal();
    void streamOfManyLinesLosesNothing();
};

void TestEndToEnd::firstStartWithoutSettings() {
    // A fresh FakePlatform has no saved settings, so the program starts with one file named "New
    // file", no link, and a disabled connect button.
    FakePlatform platform;
    ProgramRun s(platform);
    CommandFileStore& files = s.root->commandFileStore();
    QCOMPARE(files.files().size(), size_t(1));
    QCOMPARE(files.files().front()->name, QStringLiteral("New file"));
    QVERIFY(!s.bar()->connectButton()->isEnabled());
    QCOMPARE(s.bar()->connectButton()->text(), QStringLiteral("Connect"));
    QCOMPARE(s.status()->targetText(), QStringLiteral("No link chosen"));
    // Enter without a device says so and sends nothing.
    s.type(QStringLiteral("ver"));
    QTRY_VERIFY(
        s.notices.contains(QStringLiteral("Cannot send command - no device configured...")));
    // The log stays empty: no command entry is added when nothing can be sent.
    QCOMPARE(s.responses().fullCollection().size(), 0);
}

void TestEndToEnd::tcpSessionAndRestart() {
    ReaderSimProcess sim;
    QVERIFY(sim.start(false));
    FakePlatform platform;
    QString firstFile;
    // The export sits in the documents folder, which outlives both runs.
    QString exported = platform.appDir() + QStringLiteral("export.txt");
    {
        // First run in its own scope: leaving it destroys the program, and the second run below
        // starts over the same folder.
        ProgramRun s(platform);
        // The connection dialog: TCP, address and port, Enter saves and closes.
        click(s.bar()->connectionSettingsButton());
        QTRY_VERIFY(DialogOverlay::topMost(s.page.get()));
        auto* popup = DialogOverlay::topMost(s.page.get())->findChild<ConnectionDialog*>();
        QVERIFY(popup);
        // Typing starts only once the dialog holds its settings.
        QTRY_VERIFY(popup->settings().has_value());
        click(popup->tcpRadio());
        popup->ipAddressField()->setFocus();
        QTest::keyClicks(popup->ipAddressField(), QStringLiteral("127.0.0.1"));
        popup->ipPortField()->setFocus();
        QTest::keyClicks(popup->ipPortField(), QString::number(sim.port()));
        QTest::keyClick(popup->ipPortField(), Qt::Key_Return);
        QTRY_VERIFY(!DialogOverlay::topMost(s.page.get()));
        QTRY_VERIFY(s.bar()->connectButton()->isEnabled());
        // Written on the file worker.
        s.root->fileWorker().waitUntilIdle();
        QVERIFY(QFile::exists(platform.appDir() + QStringLiteral("connection_settings.json")));
        QCOMPARE(s.status()->targetText(), QStringLiteral("127.0.0.1:%1").arg(sim.port()));
        // The lamp shows this value while a link is configured but closed; the drop test expects
        // it again after a disconnect, and a different value is checked once connected.
        QCOMPARE(s.status()->lampColor(), QColor::fromRgba(0xFFFF667A));

        // Enter connects first, then sends.
        s.view().showCommands(true);
        // showCommands(true) makes each sent command appear as its own entry, which the "inv"
        // filter and the export's "Command: " lines below rely on.
        s.type(QStringLiteral("ver"));
        QTRY_COMPARE_WITH_TIMEOUT(s.connector().connectionState(), State::connected, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("READER-SIM 1.0.0")), kLong);
        QCOMPARE(s.bar()->connectButton()->text(), QStringLiteral("Disconnect"));
        QCOMPARE(s.status()->lampColor(), QColor::fromRgba(0xFF33FF0F));
        QVERIFY(s.status()->connectedSinceText().startsWith(QStringLiteral("Connected since: ")));
        // "ver" and CR out, "READER-SIM 1.0.0" and CR in.
        QTRY_COMPARE(s.status()->countersText(), QStringLiteral("Rx: 17 byte / Tx: 4 byte"));

        s.type(QStringLiteral("inv // five tags"));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("OK 5")), kLong);
        QStringList texts = s.shown();
        QCOMPARE(texts.filter(QStringLiteral("EPC 3000E2801160600000")).size(), 5);
        QVERIFY(texts.filter(QStringLiteral("inv")).size() >= 1);
        QVERIFY(texts.filter(QStringLiteral("five tags")).isEmpty()); // comments stay home
        // Tx 8 is "ver" and "inv" with a CR each, so the "// five tags" comment was stripped
        // before sending. Rx adds five tag lines of 27 bytes each and 5 for "OK 5" with its CR: 17
        // + 135 + 5 = 157.
        QCOMPARE(s.connector().txCount(), 8);
        QCOMPARE(s.connector().rxCount(), 17 + 5 * 27 + 5);

        // Chat and hex forms of the same log.
        s.view().chatStyle(true);
        QTRY_VERIFY(s.shows(QStringLiteral("OK 5")));
        s.view().rxAsHex(true);
        // The hex form shows the received bytes as spaced pairs.
        QTRY_VERIFY(s.shows(QStringLiteral("4F 4B 20 35"))); // "OK 5"
        s.view().rxAsHex(false);
        s.view().chatStyle(false);

        // The filter keeps the tags only.
        QTest::keyClicks(s.filterField(), QStringLiteral("^EPC"));
        // Filtering runs in the background; the check waits until it is idle and exactly the five
        // tag lines remain.
        QTRY_VERIFY_WITH_TIMEOUT(!s.responses().isFiltering() && s.shown().size() == 5, kLong);
        for (const QString& t : s.shown())
            QVERIFY2(t.contains(QStringLiteral("EPC")), qPrintable(t));
        // Selecting all and deleting empties the filter, which brings back the full log.
        s.filterField()->selectAll();
        QTest::keyClick(s.filterField(), Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("READER-SIM")), kLong);

        // The export holds every entry, commands included.
        bool done = false;
        markDone(s.root->responseExport().exportToTxt(exported), &done);
        QTRY_VERIFY(done);
        const QStringList lines = readLines(exported);
        // Only ver and inv have been sent so far, giving two command lines; the responses are the
        // version line, five tags and "OK 5", seven in all.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Command: "))).size(), 2);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Response: "))).size(), 7);
        QCOMPARE(lines.filter(QStringLiteral("READER-SIM 1.0.0")).size(), 1);

        // Terminal emulation shows the colours.
        s.root->commSettingsStore().terminalEmulation(true);
        // This screen places its text with cursor moves: its CRs only return.
        s.root->commSettingsStore().crAsNewLine(false);
        // Turning emulation on shows the terminal window in place of the response window, and
        // turning it off shows the response window again.
        QVERIFY(s.page->terminalWindow()->isVisible());
        s.type(QStringLiteral("ansi"));
        TerminalScreen& term = s.root->terminalScreen();
        QTRY_COMPARE_WITH_TIMEOUT(term.lineText(0).left(3), QStringLiteral("red"), kLong);
        // Rows and columns count from 0 here: lineText(4).mid(9) is row 5, column 10 on screen,
        // which is where the reader's text says it was placed.
        QCOMPARE(term.cell(0, 0).foreground, TerminalScreen::palette[1]);
        QCOMPARE(term.cell(0, 4).foreground, TerminalScreen::palette[2]);
        QVERIFY(term.lineText(4).mid(9).startsWith(QStringLiteral("at row 5 column 10")));
        s.root->commSettingsStore().terminalEmulation(false);
        QVERIFY(s.page->responseWindow()->isVisible());

        // Clearing zeroes the counters; the connection stays.
        click(s.status()->clearButton());
        // Checked with no wait: the click resets the counters at once.
        QCOMPARE(s.status()->countersText(), QStringLiteral("Rx: 0 byte / Tx: 0 byte"));
        QCOMPARE(s.connector().connectionState(), State::connected);

        // Working state to find again: a second tab, a moved split, new
        // bounds, changed settings.
        CommandFileStore& files = s.root->commandFileStore();
        // Remembered so the second run can check the first file came back at the same path and
        // that closing left it on disk.
        firstFile = files.files().front()->path;
        bool added = false;
        // The new tab becomes selected, so the next typed command lands in it; the second run
        // expects selectedIndex 1 and that text in the editor.
        markDone(files.addFile(QStringLiteral("Second")), &added);
        QTRY_VERIFY(added);
        s.type(QStringLiteral("echo second tab"));
        s.root->programSettingsStore().changeWindowSplit({0.35, 0.65});
        // The program reads the new bounds when windowResized fires; the second run resets them
        // before starting so the check proves they were restored.
        platform.bounds = QRectF(40, 50, 1140, 850);
        Q_EMIT platform.windowResized();
        s.view().fontSize(17);
        // View and comm settings are saved by explicit calls; the restart checks font size 17 and
        // CRLF line endings.
        s.view().saveViewSettings();
        s.root->commSettingsStore().txLineEnding(LineEnding::crlf);
        s.root->commSettingsStore().saveCommSettings();

        // While connected this button reads "Disconnect", so the click closes the link before the
        // window is closed.
        click(s.bar()->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(s.connector().connectionState(), State::disconnected, kLong);
        Q_EMIT platform.windowCloseRequested();
        // destroyCount reaching 1 shows the close request went all the way to the platform
        // destroying the window.
        QTRY_COMPARE_WITH_TIMEOUT(platform.destroyCount, 1, kLong);
    }
    QVERIFY(QFile::exists(firstFile));

    // The second start finds everything where it was left.
    platform.bounds = QRectF(0, 0, 1000, 700);
    // Started with default bounds, so finding 40, 50, 1140, 850 afterwards proves the program
    // restored them itself.
    ProgramRun s(platform);
    CommandFileStore& files = s.root->commandFileStore();
    QCOMPARE(files.files().size(), size_t(2));
    QCOMPARE(files.files()[0]->path, firstFile);
    QCOMPARE(files.files()[1]->name, QStringLiteral("Second"));
    QCOMPARE(files.selectedIndex(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(s.field()->rawText().contains(QStringLiteral("echo second tab")),
                             5000);
    QCOMPARE(platform.bounds, QRectF(40, 50, 1140, 850));
    // The split fractions are doubles; 1e-9 allows for rounding through the saved file.
    QTRY_VERIFY(std::abs(s.page->split()->fractions()[0] - 0.35) < 1e-9);
    QCOMPARE(s.view().viewSettings().fontSize, 17.0);
    QCOMPARE(s.root->commSettingsStore().settings().txLineEnding, LineEnding::crlf);
    QTRY_VERIFY(s.bar()->connectButton()->isEnabled());
    QCOMPARE(s.status()->targetText(), QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    // And the restored connection works.
    s.type(QStringLiteral("echo again"));
    QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("again")), kLong);
}

void TestEndToEnd::tcpDropAndNextCommandReconnects() {
    ReaderSimProcess sim;
    QVERIFY(sim.start(false));
    FakePlatform platform;
    ProgramRun s(platform);
    // Sets the TCP settings directly, without the dialog.
    QVERIFY(s.useConnection(
        ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), sim.port())));
    s.type(QStringLiteral("echo before"));
    QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("before")), kLong);

    // The device closes the connection: noticed at once, as a lost serial
    // link (here without automatic reconnection), not at the next command.
    s.root->commSettingsStore().autoReconnect(false);
    // The reader closes the socket on "drop"; the state reaches disconnected without any further
    // command.
    s.type(QStringLiteral("drop"));
    QTRY_COMPARE_WITH_TIMEOUT(s.connector().connectionState(), State::disconnected, kLong);
    // Exactly one notice, and with autoReconnect off it is the plain disconnect message, not the
    // reconnect one.
    QCOMPARE(s.notices, QStringList{QStringLiteral("Device disconnected...")});
    QCOMPARE(s.status()->lampColor(), QColor::fromRgba(0xFFFF667A));
    QVERIFY(s.bar()->connectButton()->isEnabled());

    // Enter again connects anew and the reader answers; a second Enter while
    // that connect is under way is sent too, in order.
    s.responses().clearResponseWindow();
    s.type(QStringLiteral("echo after"));
    // Checked right after Enter with no wait: the connect has already begun and is still under
    // way.
    QCOMPARE(s.connector().connectionState(), State::connecting);
    s.type(QStringLiteral("echo and again"));
    QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("and again")), kLong);
    QCOMPARE(s.connector().connectionState(), State::connected);
    const QStringList texts = s.shown();
    // Commands are not shown in this run, so the two entries are the reader's echoes, in the order
    // sent.
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].endsWith(QStringLiteral("after")));
    QVERIFY(texts[1].endsWith(QStringLiteral("and again")));
}

void TestEndToEnd::serialOverPseudoTerminal_data() {
    // Runs the serial test once with automatic reconnection and once without.
    QTest::addColumn<bool>("autoReconnect");
    QTest::newRow("automatic reconnection") << true;
    QTest::newRow("no automatic reconnection") << false;
}

void TestEndToEnd::serialOverPseudoTerminal() {
    QFETCH(bool, autoReconnect);
    // Two readers: the second stands in for the device coming back.
    ReaderSimProcess sim, spare;
    QVERIFY(sim.start(true));
    QVERIFY(spare.start(true));
    // A port name that the PtySerialPortApi maps to the simulated reader's pseudo-terminal; the
    // program opens it like any serial port.
    const QString port = QStringLiteral("/dev/ttyREADER");
    auto api = std::make_shared<PtySerialPortApi>();
    api->addPortAtPath(port, sim.ptyPath());
    FakePlatform platform;
    ProgramRun s(platform, api);
    s.root->commSettingsStore().autoReconnect(autoReconnect);
    // A reconnection wait of 1000, shorter than the 1500 ms the no-reconnect branch waits.
    s.root->commSettingsStore().reconnectTimeout(1000);
    QVERIFY(s.useConnection(
        ConnectionSettings(ConnectionType::serial, 115200, std::nullopt, std::nullopt, port)));
    QTRY_VERIFY(s.bar()->connectButton()->isEnabled());
    // For serial the status bar shows the "usb" icon and the port name as its target.
    QCOMPARE(s.status()->linkIcon(), QStringLiteral("usb"));
    QCOMPARE(s.status()->targetText(), port);

    s.type(QStringLiteral("ver"));
    QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("READER-SIM 1.0.0")), kLong);
    QCOMPARE(s.connector().connectionState(), State::connected);

    // While the link is down the port leads to the spare reader.
    QObject::connect(&s.root->noticeQueue(), &NoticeQueue::noticeRaised, &s.root->noticeQueue(),
                     [&](const Notice&) { api->addPortAtPath(port, spare.ptyPath()); });
    s.type(QStringLiteral("drop")); // the reader hangs up
    if (autoReconnect) {
        QTRY_VERIFY_WITH_TIMEOUT(
            s.notices.contains(QStringLiteral("Connection lost - Trying to reconnect...")), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(s.connector().connectionState(), State::disconnected, kLong);
        // With reconnection on, the state passes through disconnected and comes back to connected
        // against the spare, with only the reconnect notice raised.
        QTRY_COMPARE_WITH_TIMEOUT(s.connector().connectionState(), State::connected, kLong);
        QCOMPARE(s.notices,
                 QStringList{QStringLiteral("Connection lost - Trying to reconnect...")});
        // The echo on the cleared log shows the spare reader answering over the restored link.
        s.responses().clearResponseWindow();
        s.type(QStringLiteral("echo back again"));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(QStringLiteral("back again")), kLong);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(s.notices.contains(QStringLiteral("Device disconnected...")),
                                 kLong);
        QTRY_COMPARE_WITH_TIMEOUT(s.connector().connectionState(), State::disconnected, kLong);
        QTest::qWait(1500); // longer than the reconnection wait: nothing follows
        QCOMPARE(s.connector().connectionState(), State::disconnected);
        QCOMPARE(s.bar()->connectButton()->text(), QStringLiteral("Connect"));
    }
}

void TestEndToEnd::streamOfManyLinesLosesNothing() {
    // Each streamed line is 40 bytes, so rxCount must reach 100000 × 40 = 4,000,000.
    constexpr int lines = 100000;
    ReaderSimProcess sim;
    QVERIFY(sim.start(false));
    FakePlatform platform;
    ProgramRun s(platform);
    QVERIFY(s.useConnection(
        ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), sim.port())));
    // The window follows the tail and keeps painting while the lines arrive.
    int paints = 0;
    // Counts paint events on the list viewport; returning false lets every paint go ahead.
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    s.list()->viewport()->installEventFilter(&counter);

    // Connect first to watch the link: its I/O thread hands the stream over
    // in bounded batches, so the window gets its turns while megabytes wait.
    bool connected = false;
    // Opened directly rather than by Enter, so the received handler below is attached to a link
    // that is already up.
    markDone(s.connector().open(), &connected);
    QTRY_VERIFY_WITH_TIMEOUT(connected, kLong);
    QCOMPARE(s.connector().connectionState(), State::connected);
    qint64 largestChunk = 0;
    // Records the most bytes delivered by a single received signal, summed over its pieces.
    QObject::connect(&s.connector(), &DeviceConnection::received, &s.connector(),
                     [&](const std::vector<RxPiece>& pieces) {
                         qint64 bytes = 0;
                         for (const RxPiece& piece : pieces)
                             bytes += piece.receivedBytes;
                         largestChunk = std::max(largestChunk, bytes);
                     });

    s.type(QStringLiteral("stream %1").arg(lines));
    // 120 seconds here instead of kLong, for four megabytes through the full path.
    QTRY_COMPARE_WITH_TIMEOUT(s.connector().rxCount(), qint64(lines) * 40, 120000);
    QVERIFY(largestChunk > 0);
    // The largest batch must not exceed the queue limit plus one read buffer.
    QVERIFY2(largestChunk <= RxStream::maxQueuedBytes + RxStream::bufferBytes,
             qPrintable(QString::number(largestChunk)));
    // The view stayed at the end of the list while the stream grew.
    QVERIFY(s.list()->isAtEnd());
    QTRY_VERIFY(
        s.shown().last().contains(QStringLiteral("L%1 ").arg(lines - 1, 8, 10, QChar('0'))));
    // Counted once the tail is on screen: on a busy machine the stream can
    // end before the window's second frame.
    QTRY_VERIFY(paints > 1);

    const QString exported = platform.appDir() + QStringLiteral("stream.txt");
    bool done = false;
    markDone(s.root->responseExport().exportToTxt(exported), &done);
    QTRY_VERIFY_WITH_TIMEOUT(done, kLong);
    const QStringList out = readLines(exported);
    // Only lines starting with "Response: " are counted, one per received line.
    const QStringList received = out.filter(QRegularExpression(QStringLiteral("^Response: ")));
    QCOMPARE(received.size(), lines);
    // In order, each once.
    for (int i : {0, 1, lines / 2, lines - 1})
        QVERIFY2(received[i].contains(QStringLiteral("L%1 x").arg(i, 8, 10, QChar('0'))),
                 qPrintable(received[i]));
}

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
