#include "pages/terminal/terminal_view.h"
#include "pages/terminal/terminal_window.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/current_link.h"
#include "state/device_connection.h"
#include "state/program_settings_store.h"
#include "state/response_log.h"
#include "state/state_root.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "support/rx_pieces.h"
#include "ui/app_fonts.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <qcoro/qcorotask.h>

class TestTerminal : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    // The link, its routing, the terminal and the settings the window reads;
    // none of the window's own holders.
    std::unique_ptr<StateRoot> m_root;
    // Which link's terminal the window shows: the link of the file in front.
    std::unique_ptr<CommandFileStore> m_files;
    std::unique_ptr<ProgramSettingsStore> m_programSettings;
    std::unique_ptr<CurrentLink> m_currentLink;

    TerminalScreen& terminal() { return m_root->terminalScreen(); }
    TerminalWindow::Holders windowHolders() {
        return {*m_currentLink, m_root->viewSettingsStore()};
    }
    // Received bytes, the way the device link delivers them.
    void receive(const QByteArray& bytes) {
        Q_EMIT m_root->deviceConnection().received(
            receivedPieces(bytes, m_root->commSettingsStore().settings().terminalEmulation));
    }

    // A shown terminal window and the centre of a cell of its view.
    std::unique_ptr<TerminalWindow> shownWindow(QSize size = {500, 300}) {
        auto window = std::make_unique<TerminalWindow>(windowHolders());
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        QTest::qWait(3 * TerminalView::frameMs);
        return window;
    }
    static QPoint cellCentre(TerminalView* view, int column, int row) {
        const QSize cell = view->cellSize();
        return {column * cell.width() + cell.width() / 2, row * cell.height() + cell.height() / 2};
    }
    static QPoint cellLeft(TerminalView* view, int column, int row) {
        const QSize cell = view->cellSize();
        return {column * cell.width() + 1, row * cell.height() + cell.height() / 2};
    }
    static void drag(TerminalView* view, QPoint from, QPoint to) {
        QWidget* area = view->viewport();
        QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(area, (from + to) / 2);
        QTest::mouseMove(area, to);
        QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
    }
    // A device on a loopback socket that the link is connected to.
    struct Device {
        QTcpServer server;
        QTcpSocket* peer = nullptr;
    };
    bool connectTo(Device& device) {
        if (!device.server.listen(QHostAddress::LocalHost, 0))
            return false;
        DeviceConnection& link = m_root->deviceConnection();
        QCoro::waitFor(link.setConnectionSettings(ConnectionSettings(
            ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), device.server.serverPort())));
        QCoro::waitFor(link.open());
        // The link waited for the connection, so it is pending already.
        if (!device.server.hasPendingConnections() && !device.server.waitForNewConnection(5000))
            return false;
        device.peer = device.server.nextPendingConnection();
        return link.connectionState() == DeviceConnectionState::connected;
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_root = std::make_unique<StateRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_root->commSettingsStore().terminalEmulation(true);
        m_files = std::make_unique<CommandFileStore>(*m_platform, m_root->logger(),
                                                     m_root->noticeQueue(), m_root->fileWorker());
        m_programSettings = std::make_unique<ProgramSettingsStore>(
            *m_platform, m_root->logger(), m_root->noticeQueue(), &m_root->fileWorker());
        m_currentLink = std::make_unique<CurrentLink>(*m_root, *m_files, *m_programSettings);
    }
    void cleanup() {
        m_currentLink.reset();
        m_programSettings.reset();
        m_files.reset();
        m_root.reset();
        m_platform.reset();
    }

    void startsAt80x24() {
        QCOMPARE(terminal().columns(), 80);
        QCOMPARE(terminal().rows(), 24);
        QCOMPARE(terminal().scrollbackCount(), 0);
    }

    void controlCharacters_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("screen");
        QTest::newRow("backspace") << QByteArray("ab\bc") << QStringLiteral("ac");
        QTest::newRow("cr lf") << QByteArray("one\r\ntwo") << QStringLiteral("one\ntwo");
        QTest::newRow("erase line") << QByteArray("abcdef\r\x1b[2Kxy") << QStringLiteral("xy");
        QTest::newRow("cursor move") << QByteArray("\x1b[2;3Hz") << QStringLiteral("\n  z");
        // Every byte is one character: the UTF-8 form of ä shows as two.
        QTest::newRow("latin-1") << QByteArray("\xC3\xA4") << QString::fromUtf8("Ã¤");
        QTest::newRow("high latin-1") << QByteArray("\xA0\xFF") << QString::fromUtf8("\u00A0ÿ");
        // C1 controls are dropped: 9B is no CSI, 85 no new line, 84 no index.
        QTest::newRow("c1 csi") << QByteArray("a\x9B"
                                              "31mb")
                                << QStringLiteral("a31mb");
        QTest::newRow("c1 nel") << QByteArray("a\x85\x84\x80\x9F"
                                              "b")
                                << QStringLiteral("ab");
    }
    void controlCharacters() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, screen);
        // The plain emulator: a CR only returns to the line start.
        m_root->commSettingsStore().crAsNewLine(false);
        receive(bytes);
        QCOMPARE(terminal().screenText(), screen);
        // Terminal mode keeps the log untouched.
        QCOMPARE(m_root->responseLog().fullCollection().size(), 0);
    }

    // A device that ends its lines with CR alone: with the option each line
    // stays, and a CR LF still makes one new line, also split over chunks.
    // Unset, the option follows the receive line ending.
    void crAsNewLine_data() {
        QTest::addColumn<int>("rxEnding");
        QTest::addColumn<int>("option"); // -1: not set
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QString>("screen");
        const QByteArrayList lines{"one\rtwo\r", "three"};
        QTest::newRow("rx CR, unset")
            << int(LineEnding::cr) << -1 << lines << QStringLiteral("one\ntwo\nthree");
        QTest::newRow("rx LF, unset")
            << int(LineEnding::lf) << -1 << lines << QStringLiteral("three");
        QTest::newRow("rx CR, off") << int(LineEnding::cr) << 0 << lines << QStringLiteral("three");
        QTest::newRow("rx LF, on")
            << int(LineEnding::lf) << 1 << lines << QStringLiteral("one\ntwo\nthree");
        QTest::newRow("crlf, split")
            << int(LineEnding::cr) << 1 << QByteArrayList{"one\r", "\ntwo\r\n", "three"}
            << QStringLiteral("one\ntwo\nthree");
        QTest::newRow("lf cr lf") << int(LineEnding::cr) << 1 << QByteArrayList{"a\n\r\nb"}
                                  << QStringLiteral("a\n\nb");
        QTest::newRow("cr cr") << int(LineEnding::cr) << 1 << QByteArrayList{"a\r\rb"}
                               << QStringLiteral("a\n\nb");
    }
    void crAsNewLine() {
        QFETCH(int, rxEnding);
        QFETCH(int, option);
        QFETCH(QByteArrayList, chunks);
        QFETCH(QString, screen);
        CommSettingsStore& comm = m_root->commSettingsStore();
        comm.rxLineEnding(LineEnding(rxEnding));
        if (option >= 0)
            comm.crAsNewLine(option == 1);
        for (const QByteArray& chunk : chunks)
            receive(chunk);
        QCOMPARE(terminal().screenText(), screen);
    }

    // Every byte received is counted once, in terminal mode as it arrives
    // and in the log as lines close, however often the mode changes.
    void rxCountsEveryByteOnBothPaths() {
        Device device;
        QVERIFY(connectTo(device));
        const ByteCounters& counters = m_root->byteCounters();
        QCOMPARE(counters.rx(), 0);
        device.peer->write("ready\r\x1b[31mred\x1b[0m\r");
        QTRY_COMPARE(counters.rx(), 19);
        QCOMPARE(m_root->deviceConnection().rxCount(), 19);

        m_root->commSettingsStore().terminalEmulation(false);
        device.peer->write("line\r");
        QTRY_COMPARE(m_root->responseLog().fullCollection().size(), 1);
        QCOMPARE(counters.rx(), 24);

        m_root->commSettingsStore().terminalEmulation(true);
        device.peer->write("ab");
        QTRY_COMPARE(counters.rx(), 26);
        QTest::qWait(50);
        QCOMPARE(counters.rx(), 26);
        QCOMPARE(terminal().screenText(), QStringLiteral("ready\nred\nab"));
        QCoro::waitFor(m_root->deviceConnection().close());
    }

    // The view's colours: every palette entry but black (the colour of
    // backgrounds) reads at 3:1 or more on the paper; selected text at 4.5:1,
    // on a band that stands out from the paper. The view is dark in either theme.
    void coloursReadOnThePaper() {
        const QColor paper = TerminalView::paperColor();
        for (int i = 1; i < 16; ++i) {
            const QColor colour = QColor::fromRgba(TerminalScreen::palette[i]);
            const qreal ratio = contrastRatio(colour, paper);
            QVERIFY2(ratio >= 3.0,
                     qPrintable(QStringLiteral("%1 %2: %3").arg(i).arg(colour.name()).arg(ratio)));
        }
        QVERIFY(contrastRatio(QColor::fromRgba(TerminalScreen::foregroundColor), paper) >= 4.5);
        QVERIFY(contrastRatio(TerminalView::selectedTextColor(), TerminalView::selectionColor()) >=
                4.5);
        QVERIFY(contrastRatio(TerminalView::selectionColor(), paper) >= 3.0);

        // And that is what is painted.
        auto window = shownWindow();
        QVERIFY(window);
        const QImage image = window->view()->viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(image.width() - 2, image.height() - 2), paper);
    }

    void dragSelectsAcrossLinesAndCopies() {
        receive("first line\r\nsecond line\r\nthird");
        auto window = shownWindow();
        QVERIFY(window);
        TerminalView* view = window->view();
        QGuiApplication::clipboard()->clear();
        QVERIFY(!view->hasSelection());
        drag(view, cellLeft(view, 6, 0), cellLeft(view, 6, 1));
        QVERIFY(view->hasSelection());
        QCOMPARE(view->selectedText(), QStringLiteral("line\nsecond"));
        // Drawn as selected: the band behind "l" of "line", not behind "f".
        QTest::qWait(3 * TerminalView::frameMs);
        const QImage image = view->viewport()->grab().toImage();
        const QSize cell = view->cellSize();
        QCOMPARE(image.pixelColor(6 * cell.width() + 1, 1), TerminalView::selectionColor());
        QCOMPARE(image.pixelColor(1 * cell.width() + 1, 1), TerminalView::paperColor());

        QCOMPARE(QApplication::focusWidget(), view);
        QSignalSpy written(&terminal(), &TerminalScreen::written);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line\nsecond"));
        // Upwards selects the same way; keys typed meanwhile send nothing.
        drag(view, cellLeft(view, 5, 2), cellLeft(view, 0, 1));
        QCOMPARE(view->selectedText(), QStringLiteral("second line\nthird"));
        QTest::keyClicks(view, "x\r");
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second line\nthird"));
        QCOMPARE(written.count(), 0);
        QCOMPARE(terminal().screenText(), QStringLiteral("first line\nsecond line\nthird"));
        // A plain click clears it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cellLeft(view, 2, 0));
        QVERIFY(!view->hasSelection());
    }

    void doubleClickWordTripleClickLine_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("triple");
        QTest::addColumn<QString>("text");
        QTest::newRow("hex tag") << 6 << false << QStringLiteral("E2003412B8");
        QTest::newRow("address") << 21 << false << QStringLiteral("10.0.0.7");
        QTest::newRow("separator") << 3 << false << QStringLiteral(":");
        QTest::newRow("line") << 6 << true << QStringLiteral("EPC:E2003412B8 ip=10.0.0.7");
    }
    void doubleClickWordTripleClickLine() {
        QFETCH(int, column);
        QFETCH(bool, triple);
        QFETCH(QString, text);
        receive("EPC:E2003412B8 ip=10.0.0.7\r\nnext");
        auto window = shownWindow();
        QVERIFY(window);
        TerminalView* view = window->view();
        const QPoint at = cellCentre(view, column, 0);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        if (triple)
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(view->selectedText(), text);
    }

    // The scrollback is selectable: by dragging in it once scrolled up, and
    // by "Select all" in the context menu, which takes it all.
    void scrollbackIsSelectable() {
        QByteArray bytes;
        for (int i = 1; i <= 100; ++i)
            bytes += "line " + QByteArray::number(i) + "\r\n";
        receive(bytes);
        auto window = shownWindow({400, 200});
        QVERIFY(window);
        TerminalView* view = window->view();
        QVERIFY(terminal().scrollbackCount() > 50);
        view->verticalScrollBar()->setValue(0);
        QCOMPARE(view->topLine(), -terminal().scrollbackCount());
        drag(view, cellLeft(view, 0, 0), cellLeft(view, 4, 1));
        QCOMPARE(view->selectedText(), QStringLiteral("line 1\nline"));
        // Held below the view, the selection runs on with the scrolling.
        QWidget* area = view->viewport();
        QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, cellLeft(view, 0, 0));
        QTest::mouseMove(area, QPoint(5, area->height() + 10));
        QTRY_VERIFY(view->verticalScrollBar()->value() > 3);
        QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(5, area->height() + 10));
        QVERIFY(view->selectedText().startsWith(QStringLiteral("line 1\nline 2\n")));
        QVERIFY(view->selectedText().count(u'\n') > 6);

        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10),
                                    area->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(area, &menuEvent);
        QMenu* menu = view->findChild<QMenu*>();
        QVERIFY(menu);
        QStringList labels;
        for (QAction* action : menu->actions())
            labels << action->text();
        QCOMPARE(labels, (QStringList{"Copy", "Select all"}));
        menu->actions().at(1)->trigger();
        menu->close();
        QStringList expected;
        for (int i = 1; i <= 100; ++i)
            expected << QStringLiteral("line %1").arg(i);
        QCOMPARE(view->selectedText(), expected.join(u'\n'));
        menu = nullptr;
        QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(10, 10),
                                area->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(area, &again);
        for (QMenu* m : view->findChildren<QMenu*>())
            if (m->isVisible())
                menu = m;
        QVERIFY(menu);
        menu->actions().at(0)->trigger();
        menu->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.join(u'\n'));
    }

    void colourSequenceColoursText() {
        receive("\x1b[31mRED\x1b[0m \x1b[1;44mX\x1b[0m");
        QCOMPARE(terminal().lineText(0), QStringLiteral("RED X"));
        const auto red = terminal().cell(0, 0);
        QCOMPARE(red.foreground, TerminalScreen::palette[1]);
        QVERIFY(red.defaultBackground);
        const auto plain = terminal().cell(0, 3);
        QCOMPARE(plain.foreground, TerminalScreen::foregroundColor);
        const auto x = terminal().cell(0, 4);
        QVERIFY(x.bold);
        QVERIFY(!x.defaultBackground);
        QCOMPARE(x.background, TerminalScreen::palette[4]);

        // The view paints the red glyphs and the blue cell.
        TerminalWindow window(windowHolders());
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.view()->viewport()->grab().toImage();
        const QSize cell = window.view()->cellSize();
        bool sawRed = false;
        for (int y = 0; y < cell.height(); ++y)
            for (int px = 0; px < cell.width() * 3; ++px)
                sawRed |= image.pixel(px, y) == TerminalScreen::palette[1];
        QVERIFY(sawRed);
        QCOMPARE(image.pixel(cell.width() * 4 + 1, 1), TerminalScreen::palette[4]);
    }

    void typingSendsNothing() {
        receive("ready");
        TerminalWindow window(windowHolders());
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy written(&terminal(), &TerminalScreen::written);
        QTest::mouseClick(window.view()->viewport(), Qt::LeftButton);
        QTest::keyClicks(window.view()->viewport(), "abc\r");
        QTest::keyClicks(window.view(), "def\r");
        QTest::keyClick(window.view(), Qt::Key_Return);
        QCOMPARE(written.count(), 0);
        QCOMPARE(terminal().screenText(), QStringLiteral("ready"));
        QCOMPARE(m_root->responseLog().fullCollection().size(), 0);
    }

    void resizingRefitsColumnsAndRows() {
        TerminalWindow window(windowHolders());
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto fits = [&] {
            const QSize cell = window.view()->cellSize();
            const QSize area = window.view()->viewport()->size();
            return terminal().columns() == area.width() / cell.width() &&
                   terminal().rows() == area.height() / cell.height();
        };
        QTRY_VERIFY(fits());
        const int columns = terminal().columns();
        window.resize(800, 500);
        QTRY_VERIFY(fits());
        QVERIFY(terminal().columns() > columns);

        // A larger font fits fewer cells.
        const int rows = terminal().rows();
        m_root->viewSettingsStore().fontSize(26.0);
        QTRY_VERIFY(fits());
        QVERIFY(terminal().rows() < rows);
        QVERIFY(terminal().columns() < columns * 2);
    }

    // The cells are filled with the bundled monospace font: every glyph,
    // plain or bold, advances by one cell (cells are whole pixels, so up to
    // one pixel wider), and the size follows the view settings.
    void fontIsFixedPitchAndFillsCells() {
        TerminalWindow window(windowHolders());
        QVERIFY(QFile::exists(QStringLiteral(":/fonts/DejaVuSansMono.ttf")));
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const double points : {13.0, 26.0}) {
            m_root->viewSettingsStore().fontSize(points);
            QTRY_COMPARE(window.view()->textFont().pointSizeF(), points);
            const QFont font = window.view()->textFont();
            const QFontInfo info(font);
            QCOMPARE(info.family(), QString::fromLatin1(AppFonts::monoFamily));
            QVERIFY(info.fixedPitch());
            const int cell = window.view()->cellSize().width();
            QFont bold = font;
            bold.setBold(true);
            for (const QFont& f : {font, bold}) {
                const QFontMetricsF metrics(f);
                for (const QChar c : QStringLiteral("il0MW_|.\u2500\u2588")) {
                    const qreal advance = metrics.horizontalAdvance(c);
                    QVERIFY2(
                        advance <= cell && cell - advance < 1.0,
                        qPrintable(QStringLiteral("%1: %2 in %3").arg(c).arg(advance).arg(cell)));
                }
            }
        }
    }

    void scrollbackKeeps1000Lines() {
        QByteArray bytes;
        for (int i = 1; i <= 1500; ++i)
            bytes += "line " + QByteArray::number(i) + "\r\n";
        receive(bytes);
        QCOMPARE(terminal().scrollbackCount(), TerminalScreen::scrollbackLines);
        // 1500 lines plus the empty cursor line: 1501 - 24 scrolled off, the
        // oldest 477 of them dropped.
        QCOMPARE(terminal().lineText(-1000), QStringLiteral("line 478"));
        QCOMPARE(terminal().lineText(-1), QStringLiteral("line 1477"));
        QCOMPARE(terminal().lineText(0), QStringLiteral("line 1478"));

        // The view can scroll through all of it and starts at the bottom.
        TerminalWindow window(windowHolders());
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* bar = window.view()->verticalScrollBar();
        QTRY_COMPARE(bar->maximum(), terminal().scrollbackCount());
        QCOMPARE(bar->value(), bar->maximum());
        // Scrolled up, it stays put while more arrives.
        receive(QByteArray(40, '\n'));
        QTRY_COMPARE(terminal().scrollbackCount(), TerminalScreen::scrollbackLines);
        bar->setValue(100);
        const QString top = terminal().lineText(window.view()->topLine());
        receive("more\r\nand more\r\n");
        QTest::qWait(3 * TerminalView::frameMs);
        QCOMPARE(terminal().lineText(window.view()->topLine()), top);
        // The scrollback was full, so the same line moved up in it.
        QCOMPARE(terminal().scrollbackCount(), TerminalScreen::scrollbackLines);
        QVERIFY(bar->value() < 100);
    }

    void contentSurvivesTheView() {
        auto window = std::make_unique<TerminalWindow>(windowHolders());
        window->resize(400, 200);
        window->show();
        receive("kept\r\n\x1b[32mgreen");
        window.reset();
        // Emulation off: bytes go to the log, not the terminal.
        m_root->commSettingsStore().terminalEmulation(false);
        receive("log line\n");
        m_root->commSettingsStore().terminalEmulation(true);
        window = std::make_unique<TerminalWindow>(windowHolders());
        window->resize(400, 200);
        window->show();
        QCOMPARE(terminal().screenText(), QStringLiteral("kept\ngreen"));
        QCOMPARE(terminal().cell(1, 0).foreground, TerminalScreen::palette[2]);
    }

    void reportsAreDiscarded() {
        // A device asking for the cursor position gets no answer and the
        // request leaves no trace on the screen.
        receive("x\x1b[6n\x1b[c");
        QCOMPARE(terminal().screenText(), QStringLiteral("x"));
    }
};

QTEST_MAIN(TestTerminal)
#include "test_terminal.moc"
