#include "app/app_root.h"
#include "pages/terminal/terminal_view.h"
#include "pages/terminal/terminal_window.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/app_fonts.h"

#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

class TestTerminal : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppRoot> m_registry;

    TerminalScreen& terminal() { return m_registry->terminalScreen(); }
    // Received bytes, the way the device link delivers them.
    void receive(const QByteArray& bytes) { Q_EMIT m_registry->deviceConnection().received(bytes); }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_registry = std::make_unique<AppRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_registry->commSettingsStore().terminalEmulation(true);
    }
    void cleanup() {
        m_registry.reset();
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
        receive(bytes);
        QCOMPARE(terminal().screenText(), screen);
        // Terminal mode keeps the log untouched.
        QCOMPARE(m_registry->responseLog().fullCollection().size(), 0);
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
        TerminalWindow window(*m_registry);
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
        TerminalWindow window(*m_registry);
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
        QCOMPARE(m_registry->responseLog().fullCollection().size(), 0);
    }

    void resizingRefitsColumnsAndRows() {
        TerminalWindow window(*m_registry);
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
        m_registry->viewSettingsStore().fontSize(26.0);
        QTRY_VERIFY(fits());
        QVERIFY(terminal().rows() < rows);
        QVERIFY(terminal().columns() < columns * 2);
    }

    // The cells are filled with the bundled monospace font: every glyph,
    // plain or bold, advances by one cell (cells are whole pixels, so up to
    // one pixel wider), and the size follows the view settings.
    void fontIsFixedPitchAndFillsCells() {
        TerminalWindow window(*m_registry);
        QVERIFY(QFile::exists(QStringLiteral(":/fonts/DejaVuSansMono.ttf")));
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const double points : {13.0, 26.0}) {
            m_registry->viewSettingsStore().fontSize(points);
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
        TerminalWindow window(*m_registry);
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
        auto window = std::make_unique<TerminalWindow>(*m_registry);
        window->resize(400, 200);
        window->show();
        receive("kept\r\n\x1b[32mgreen");
        window.reset();
        // Emulation off: bytes go to the log, not the terminal.
        m_registry->commSettingsStore().terminalEmulation(false);
        receive("log line\n");
        m_registry->commSettingsStore().terminalEmulation(true);
        window = std::make_unique<TerminalWindow>(*m_registry);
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
