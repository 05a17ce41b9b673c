#include "pages/response/response_window.h"
#include "pages/response/response_window_entry.h"
#include "pages/response/response_window_jump_button.h"
#include "pages/response/response_window_view.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/state_root.h"
#include "state/terminal_screen.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <qcoro/qcorotask.h>

class TestResponseWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    // The link, its routing and the log, and the export the list's menu uses;
    // none of the window's other holders.
    std::unique_ptr<StateRoot> m_root;
    std::unique_ptr<ResponseExport> m_export;
    std::unique_ptr<ResponseWindow> m_window;

    ResponseLog& data() { return m_root->responseLog(); }
    ViewSettingsStore& settings() { return m_root->viewSettingsStore(); }
    ResponseWindowView* view() { return m_window->view(); }

    void receiveLines(int from, int to) {
        QByteArray bytes;
        for (int i = from; i <= to; ++i)
            bytes += "line " + QByteArray::number(i) + "\n";
        data().handleData(bytes);
    }
    void showWindow(QSize size = {500, 300}) {
        m_window = std::make_unique<ResponseWindow>(
            ResponseWindow::Holders{m_root->noticeQueue(), *m_export, data(), settings(),
                                    m_root->linkStore(), m_root->links()});
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // The shown texts, after the next frame.
    QStringList shownTexts() {
        view()->refreshNow();
        QStringList texts;
        for (qsizetype i = 0; i < view()->shownCount(); ++i)
            texts << view()->entryText(i);
        return texts;
    }
    QPoint entryPoint(qsizetype shown, int dx, int dy) {
        const QRect rect = view()->entryRect(shown);
        return QPoint(rect.left() + dx, rect.top() + dy);
    }

    // The point on the fold marker of shown entry i (its last line).
    QPoint markerPoint(qsizetype shown) {
        const QRect rect = view()->entryRect(shown);
        const int line = QFontMetrics(view()->style().font).height();
        const int bottom = settings().viewSettings().chatStyle
                               ? rect.bottom() - ResponseWindowStyle::bubblePaddingY
                               : rect.bottom() - ResponseWindowStyle::listSpacing;
        const int left = settings().viewSettings().chatStyle
                             ? rect.left() + ResponseWindowStyle::bubblePaddingX
                             : rect.left();
        return QPoint(left + 4, bottom - line / 2);
    }
    // Scrolls until shown entry i is in view, its last line on screen.
    void scrollToBottomOf(qsizetype shown) {
        view()->refreshNow();
        for (int guard = 0; guard < 100000; ++guard) {
            const QRect rect = view()->entryRect(shown);
            if (!rect.isEmpty() && rect.bottom() < view()->viewport()->height())
                return;
            view()->scrollByPixels(rect.isEmpty() ? 200 : qMax(1, rect.bottom() - 100));
        }
        QFAIL("entry never came into view");
    }
    // A second link of the session ("PLC"); the first is the store's "Device".
    LiveLink& addSecondLink() {
        LiveLink* link = m_root->addLink(QStringLiteral("PLC"), std::nullopt, CommSettings());
        Q_ASSERT(link && link->number() == 1);
        return *link;
    }
    // Selects from `from` to `to` (viewport points) with the mouse and copies.
    QString dragAndCopy(QPoint from, QPoint to) {
        QWidget* port = view()->viewport();
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(port, to);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to);
        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }
    QString selectAllAndCopy() {
        QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }
    QByteArray exported() {
        const QString path = m_platform->documentsPath() + "/export.txt";
        QFile::remove(path);
        // The export writes on its worker; it is done when the file is there.
        m_export->exportToTxt(path);
        [[maybe_unused]] const bool written =
            QTest::qWaitFor([&] { return !m_export->isBusy() && QFile::exists(path); }, 60000);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return "(no file)";
        return file.readAll();
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_root = std::make_unique<StateRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        m_export = std::make_unique<ResponseExport>(*m_platform, data(), settings(),
                                                    m_root->logger(), m_root->noticeQueue());
        m_root->commSettingsStore().rxLineEnding(LineEnding::lf);
        settings().tsFormat(TimestampFormat::none);
    }
    void cleanup() {
        m_window.reset();
        m_export.reset();
        m_root.reset();
        m_platform.reset();
    }

    // Entries show their link only once a second link has been open: before,
    // the list and a copy are as with one link; after, each command and line
    // has a chip after its timestamp (first in a bubble) and a copy names the
    // link. The chip's outline is the link's own colour in either theme, and
    // a rename shows at the next frame.
    void linkChipsOnceASecondLinkWasOpen_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("dark");
        QTest::newRow("list, light") << false << false;
        QTest::newRow("list, dark") << false << true;
        QTest::newRow("chat, light") << true << false;
        QTest::newRow("chat, dark") << true << true;
    }
    void linkChipsOnceASecondLinkWasOpen() {
        QFETCH(bool, chat);
        QFETCH(bool, dark);
        settings().chatStyle(chat);
        settings().showCommands(true);
        settings().tsFormat(TimestampFormat::hhmmss);
        addSecondLink();
        showWindow({500, 300});
        ThemeStyle::apply(m_window.get(), dark ? darkTheme() : lightTheme());
        data().handleData("one\n", 0);
        data().addLinkCommand(QStringLiteral("ver"), LineEnding::cr, 1);
        data().handleData("two\n", 1);
        data().addSeparator(QStringLiteral("Replay"));
        const QStringList plain = shownTexts();
        QCOMPARE(plain.size(), 4);
        for (const QString& text : plain)
            QVERIFY2(!text.contains(u'['), qPrintable(text));
        for (qsizetype i = 0; i < 4; ++i)
            QVERIFY(view()->entryChipRect(i).isNull());
        const QString plainCopy = selectAllAndCopy();
        QVERIFY2(!plainCopy.contains(u'['), qPrintable(plainCopy));

        data().setShowsLinks();
        const QStringList texts = shownTexts();
        const QString stamp = chat ? QString() : QStringLiteral("\\d\\d:\\d\\d:\\d\\d  ");
        const QStringList expected{stamp + "\\[Device\\] one", stamp + "\\[PLC\\] ver",
                                   stamp + "\\[PLC\\] two"};
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(QRegularExpression("^" + expected[i] + "$").match(texts[i]).hasMatch(),
                     qPrintable(texts[i]));
        }
        // The program's own line belongs to no link.
        QVERIFY(!texts[3].contains(u'['));
        QVERIFY(view()->entryChipRect(3).isNull());
        // The copy has the names where the list has chips.
        const QString copied = selectAllAndCopy();
        QCOMPARE(copied.count(QStringLiteral("[Device] ")), 1);
        QCOMPARE(copied.count(QStringLiteral("[PLC] ")), 2);
        QCOMPARE(copied.count(u'\n'), plainCopy.count(u'\n'));

        // The outline of each chip, sampled from what is painted, is its
        // link's colour; the other link's colour is not in it.
        const AppTheme& theme = dark ? darkTheme() : lightTheme();
        QVERIFY(linkColor(theme, 0) != linkColor(theme, 1));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view()->entryRect(3).center());
        const QImage image = m_window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint offset = view()->viewport()->mapTo(m_window.get(), QPoint(0, 0));
        const qreal scale = image.devicePixelRatio();
        auto count = [&](const QRect& chip, const QColor& color) {
            int n = 0;
            const QRect inImage(((chip.topLeft() + offset) * scale),
                                QSize(int(chip.width() * scale), int(chip.height() * scale)));
            for (int y = inImage.top(); y <= inImage.bottom(); ++y)
                for (int x = inImage.left(); x <= inImage.right(); ++x)
                    n += image.pixelColor(x, y).rgb() == color.rgb();
            return n;
        };
        for (int i = 0; i < 3; ++i) {
            const QRect chip = view()->entryChipRect(i);
            QVERIFY(!chip.isNull());
            const quint8 link = i == 0 ? 0 : 1;
            const int own = count(chip, linkColor(theme, link));
            // At least the straight parts of both long edges.
            QVERIFY2(own >= chip.width(), qPrintable(QString::number(own)));
            QCOMPARE(count(chip, linkColor(theme, quint8(1 - link))), 0);
        }
        // In list style the chip comes after the timestamp.
        if (!chat) {
            const QFontMetrics metrics(view()->style().font);
            QVERIFY(view()->entryChipRect(0).left() >=
                    metrics.horizontalAdvance(QStringLiteral("00:00:00 ")));
        }

        // A rename in the store shows at the next frame.
        QCOMPARE(
            m_root->linkStore().renameLink(m_root->linkStore().firstId(), QStringLiteral("Gate")),
            QString());
        QTRY_VERIFY(view()->entryText(0).endsWith(QStringLiteral("[Gate] one")));
    }

    // A chip cuts a long name; a copy has it whole, also when the selection
    // starts or ends past the chip.
    void longLinkNamesCutInChipsWholeInCopies() {
        settings().showCommands(true);
        LiveLink& second = addSecondLink();
        second.setName(QStringLiteral("Conveyor-Line-West"));
        showWindow({500, 300});
        data().handleData("alpha\n", 0);
        data().handleData("bravo\n", 1);
        data().setShowsLinks();
        QCOMPARE(shownTexts(),
                 (QStringList{"[Device] alpha", QString::fromUtf16(u"[Conveyor-Li\u2026] bravo")}));
        QCOMPARE(selectAllAndCopy(), QStringLiteral("[Device] alpha\n[Conveyor-Line-West] bravo"));
        // From inside "alpha" to inside "bravo": after each chip.
        const QFontMetrics metrics(view()->style().font);
        const QRect first = view()->entryRect(0);
        const QRect second_ = view()->entryRect(1);
        const QPoint from(metrics.horizontalAdvance(QStringLiteral("[Device] al")),
                          first.center().y());
        const QPoint to(view()->entryChipRect(1).right() +
                            metrics.horizontalAdvance(QStringLiteral(" br")),
                        second_.center().y());
        QCOMPARE(dragAndCopy(from, to), QStringLiteral("pha\n[Conveyor-Line-West] br"));
    }

    void responseLimit_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<long long>("limit");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("list, limit 1000") << false << 1000LL << 501 << 1000;
        QTest::newRow("chat ignores the limit") << true << 1000LL << 1 << 1500;
        QTest::newRow("list, limit 0") << false << 0LL << 0 << 0;
        QTest::newRow("list, limit above the log") << false << 5000LL << 1 << 1500;
    }
    void responseLimit() {
        QFETCH(bool, chat);
        QFETCH(long long, limit);
        QFETCH(int, first);
        QFETCH(int, count);
        settings().chatStyle(chat);
        settings().responseLimit(limit);
        receiveLines(1, 1500);
        showWindow();
        const QStringList texts = shownTexts();
        QCOMPARE(texts.size(), count);
        if (count > 0) {
            QCOMPARE(texts.first(), QStringLiteral("line %1").arg(first));
            QCOMPARE(texts.last(), QStringLiteral("line 1500"));
        }
        // The log and its export keep every line.
        QCOMPARE(data().fullCollection().size(), 1500);
        const QByteArray exported = ResponseExport::exportText(data().fullCollection(),
                                                               TimestampFormat::none, false, false);
        QCOMPARE(exported.count('\n') + 1, 1500);
        QVERIFY(exported.startsWith("Response: line 1\n"));
    }

    // Commands sent while the terminal took the answers say so in the list
    // and the export, instead of "no answer"; sent with the terminal off,
    // an unanswered one still shows "no answer". Over a loopback device.
    void commandsAnsweredInTheTerminalSaySo() {
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        DeviceConnection& link = m_root->deviceConnection();
        QCoro::waitFor(link.setConnectionSettings(ConnectionSettings(
            ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), device.serverPort())));
        CommSettingsStore& comm = m_root->commSettingsStore();
        comm.terminalEmulation(true);
        QCoro::waitFor(link.sendCommand({QStringLiteral("inv")}));
        QTRY_VERIFY(device.hasPendingConnections());
        QTcpSocket* peer = device.nextPendingConnection();
        peer->write("E200 3412\r");
        QTRY_COMPARE(m_root->terminalScreen().lineText(0), QStringLiteral("E200 3412"));
        comm.terminalEmulation(false);
        QCoro::waitFor(link.sendCommand({QStringLiteral("ver")}));

        settings().showCommands(true);
        showWindow();
        view()->refreshNow();
        QCOMPARE(shownTexts(), (QStringList{"inv", "ver"}));
        QCOMPARE(view()->entryAnswers(0), QStringLiteral("answered in terminal"));
        QCOMPARE(view()->entryAnswers(1), QStringLiteral("no answer"));
        const QByteArray exported = ResponseExport::exportText(
            data().fullCollection(), TimestampFormat::none, false, false, true);
        QVERIFY2(exported.contains("Command: inv  [answered in terminal]\n"), exported);
        QVERIFY2(exported.contains("Command: ver  [no answer]"), exported);
        QCoro::waitFor(link.close());
    }

    // A command in list style carries, beside it, the time to its first
    // answer (from the log's timestamps) and how many lines answered it.
    void commandsCarryTheirAnswers() {
        settings().showCommands(true);
        showWindow();
        data().handleData("before\n");
        data().addCommand(QStringLiteral("CMD"), LineEnding::cr);
        view()->refreshNow();
        QCOMPARE(view()->entryAnswers(1), QStringLiteral("no answer"));
        data().handleData("one\ntwo\n");
        view()->refreshNow();
        const ResponseEntries& log = data().fullCollection();
        const QString latency = formatDuration(log.timestamp(2) - log.timestamp(1));
        QCOMPARE(view()->entryAnswers(1), latency + QStringLiteral(" \u00B7 2 lines"));
        data().handleData("three\n");
        view()->refreshNow();
        QCOMPARE(view()->entryAnswers(1), latency + QStringLiteral(" \u00B7 3 lines"));
        QCOMPARE(view()->entryAnswers(0), QString());
        QCOMPARE(view()->entryAnswers(2), QString());
        // The text itself is the command alone.
        QCOMPARE(view()->entryText(1), QStringLiteral("CMD"));
        // A click on an answer marks its command and every answer with a bar;
        // a line from before any command marks nothing.
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, entryPoint(3, 5, 3));
        view()->viewport()->repaint();
        std::vector<std::pair<int, int>> marked;
        for (const qsizetype shown : {1, 2, 3, 4})
            marked.emplace_back(view()->entryRect(shown).top(), view()->entryRect(shown).height());
        QCOMPARE(view()->groupSpans(), marked);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, entryPoint(0, 5, 3));
        view()->viewport()->repaint();
        QVERIFY(view()->groupSpans().empty());
        settings().chatStyle(true);
        view()->refreshNow();
        QCOMPARE(view()->entryAnswers(1), QString());
    }

    // In list style a muted line says how much the limit hides; it follows
    // the limit, the style, the commands setting and the log's size.
    void limitLine_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<long long>("limit");
        QTest::addColumn<bool>("commands");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("expected");
        QTest::newRow("limit hides older") << false << 1000LL << false << 1500
                                           << QStringLiteral("Showing the last 1,000 of 1,500");
        QTest::newRow("commands count when shown")
            << false << 1000LL << true << 1500 << QStringLiteral("Showing the last 1,000 of 1,501");
        QTest::newRow("limit 0") << false << 0LL << false << 1500
                                 << QStringLiteral("Showing the last 0 of 1,500");
        QTest::newRow("log exactly at the limit") << false << 1500LL << false << 1500 << QString();
        QTest::newRow("limit above the log") << false << 5000LL << false << 1500 << QString();
        QTest::newRow("empty log") << false << 1000LL << false << 0 << QString();
        QTest::newRow("chat shows everything") << true << 1000LL << false << 1500 << QString();
    }
    void limitLine() {
        QFETCH(bool, chat);
        QFETCH(long long, limit);
        QFETCH(bool, commands);
        QFETCH(int, lines);
        QFETCH(QString, expected);
        settings().chatStyle(chat);
        settings().responseLimit(limit);
        settings().showCommands(commands);
        data().addCommand(QStringLiteral("CMD"), LineEnding::cr);
        if (lines > 0)
            receiveLines(1, lines);
        showWindow();
        QCOMPARE(m_window->limitLineText(), expected);
        QCOMPARE(m_window->limitLine()->isVisible(), !expected.isEmpty());

        // It follows the log at the next frame, and goes with a clear.
        receiveLines(lines + 1, lines + 2000);
        QCOMPARE(m_window->limitLineText(), expected); // not per line
        QTRY_COMPARE(view()->viewCount(), qsizetype(lines + 2000 + commands));
        QCOMPARE(view()->shownCount(), chat ? qsizetype(lines + 2000 + commands)
                                            : qMin<qsizetype>(limit, lines + 2000 + commands));
        const QString later =
            ResponseWindow::limitText(view()->shownCount(), lines + 2000 + commands);
        QCOMPARE(m_window->limitLineText(), later);
        QCOMPARE(m_window->limitLine()->isVisible(), !later.isEmpty());
        QCOMPARE(later.isEmpty(), chat || limit >= lines + 2000 + commands);
        data().clearResponseWindow();
        QTRY_VERIFY(!m_window->limitLine()->isVisible());
        QCOMPARE(m_window->limitLineText(), QString());
    }

    void droppedLinesAreSaidAndLetGoOf() {
        // Every line held is shown; the oldest one is selected, then a flood
        // past a small budget drops it.
        settings().memoryBudgetMiB(8);
        settings().responseLimit(1000000000);
        receiveLines(1, 50);
        showWindow();
        view()->scrollToTop();
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, entryPoint(0, 5, 3));
        QVERIFY(view()->hasSelection());
        QCOMPARE(view()->selectedText(), QStringLiteral("line 1"));
        const QByteArray chunk = QByteArray(99, 'f') + '\n';
        for (int i = 0; i < 400; ++i)
            data().handleData(chunk.repeated(640));
        const ResponseEntries& log = data().fullCollection();
        QVERIFY(log.first() > 50);
        view()->refreshNow();
        // The selection went with its entry; the place moved to the oldest held.
        QVERIFY(!view()->hasSelection());
        QCOMPARE(view()->selectedText(), QString());
        QCOMPARE(view()->logIndexOf(0), log.first());
        QCOMPARE(view()->visibleRange().first, 0);
        QCOMPARE(view()->entryText(0), QString(QByteArray(99, 'f')));
        QCOMPARE(view()->shownCount(), log.heldCount());
        QTRY_COMPARE(m_window->limitLineText(),
                     ResponseWindow::limitText(log.heldCount(), log.heldCount(), log.first()));
        QVERIFY(m_window->limitLine()->isVisible());
        // Copying all that is held does not reach for what is gone.
        view()->selectAll();
        QVERIFY(view()->hasSelection());
        data().clearResponseWindow();
        QTRY_VERIFY(!m_window->limitLine()->isVisible());
    }

    void limitTextAndColour() {
        QCOMPARE(ResponseWindow::limitText(100000, 3100000),
                 QStringLiteral("Showing the last 100,000 of 3,100,000"));
        QCOMPARE(ResponseWindow::limitText(3, 3), QString());
        QCOMPARE(ResponseWindow::limitText(1000, 3100000, 412000),
                 QStringLiteral("Showing the last 1,000 of 3,100,000 (412,000 older lines dropped "
                                "to stay within the memory budget)"));
        QCOMPARE(ResponseWindow::limitText(5, 5, 1),
                 QStringLiteral(
                     "Showing the last 5 (1 older line dropped to stay within the memory budget)"));
        settings().responseLimit(10);
        receiveLines(1, 20);
        showWindow();
        QVERIFY(m_window->limitLine()->isVisible());
        // Muted, and still readable on the card in both themes.
        for (const AppTheme* theme : {&lightTheme(), &darkTheme()}) {
            ThemeStyle::apply(m_window.get(), *theme);
            QCOMPARE(m_window->limitLineColor(), theme->mutedText);
            QVERIFY(contrastRatio(m_window->limitLineColor(), theme->card) >= 4.5);
            // Drawn in that colour.
            const QImage picture = m_window->limitLine()->grab().toImage();
            bool found = false;
            for (int y = 0; y < picture.height() && !found; ++y)
                for (int x = 0; x < picture.width() && !found; ++x)
                    found = picture.pixelColor(x, y) == theme->mutedText;
            QVERIFY(found);
        }
    }

    // A selection of many entries is formatted on the worker; the clipboard
    // gets exactly the text a direct copy gives, whatever arrives meanwhile.
    void largeCopyOnTheWorker() {
        settings().responseLimit(100000);
        settings().showCommands(false);
        // Commands in between: the received-only view is a real index list.
        for (int block = 0; block < 5; ++block) {
            receiveLines(block * 6000 + 1, block * 6000 + 6000);
            data().addCommand(QStringLiteral("CMD %1").arg(block), LineEnding::cr);
        }
        showWindow({500, 300});
        view()->refreshNow();
        QCOMPARE(view()->shownCount(), 30000);
        QVERIFY(view()->shownCount() > ResponseWindowView::workerCopyEntries);
        // From inside the first entry to inside the last one.
        QWidget* port = view()->viewport();
        QTest::keyClick(view(), Qt::Key_Home, Qt::ControlModifier);
        const QFontMetrics metrics(view()->style().font);
        const QRect first = view()->entryRect(0);
        QTest::mouseClick(
            port, Qt::LeftButton, Qt::NoModifier,
            QPoint(metrics.horizontalAdvance(QStringLiteral("li")), first.center().y()));
        QTest::keyClick(view(), Qt::Key_End, Qt::ControlModifier);
        const QRect last = view()->entryRect(view()->shownCount() - 1);
        QTest::mouseClick(
            port, Qt::LeftButton, Qt::ShiftModifier,
            QPoint(metrics.horizontalAdvance(QStringLiteral("line 3")), last.center().y()));
        const QString expected = view()->selectedText();
        QVERIFY(expected.startsWith(QStringLiteral("ne 1\nline 2\n")));
        QVERIFY(expected.endsWith(QStringLiteral("\nline 29999\nline 3")));

        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        ResponseExport& exporter = *m_export;
        // Nothing waits on the UI thread: the text is not there yet.
        QVERIFY(QApplication::clipboard()->text().isEmpty());
        receiveLines(30001, 30100);
        data().clearResponseWindow();
        QTRY_VERIFY(!exporter.isBusy());
        QTRY_COMPARE(QApplication::clipboard()->text(), expected);
    }

    // A copy too large for the UI thread names the links as a small one
    // does, a cut name in full, also where the selection ends past a chip.
    void largeCopyNamesLinks() {
        settings().responseLimit(100000);
        LiveLink& second = addSecondLink();
        second.setName(QStringLiteral("Conveyor-Line-West"));
        for (int i = 1; i <= 6000; ++i)
            data().handleData("line " + QByteArray::number(i) + "\n", quint8(i % 2));
        data().setShowsLinks();
        showWindow({500, 300});
        view()->refreshNow();
        QVERIFY(view()->shownCount() > ResponseWindowView::workerCopyEntries);
        QWidget* port = view()->viewport();
        const QFontMetrics metrics(view()->style().font);
        QTest::keyClick(view(), Qt::Key_Home, Qt::ControlModifier);
        const QRect first = view()->entryRect(0);
        QTest::mouseClick(port, Qt::LeftButton, Qt::NoModifier,
                          QPoint(view()->entryChipRect(0).right() +
                                     metrics.horizontalAdvance(QStringLiteral(" li")),
                                 first.center().y()));
        QTest::keyClick(view(), Qt::Key_End, Qt::ControlModifier);
        const qsizetype lastShown = view()->shownCount() - 1;
        const QRect last = view()->entryRect(lastShown);
        QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(view()->entryChipRect(lastShown).right() +
                                     metrics.horizontalAdvance(QStringLiteral(" line 6")),
                                 last.center().y()));
        const QString expected = view()->selectedText();
        QVERIFY2(expected.startsWith(QStringLiteral("ne 1\n[Device] line 2\n")),
                 qPrintable(expected.left(60)));
        QVERIFY2(
            expected.endsWith(QStringLiteral("\n[Conveyor-Line-West] line 5999\n[Device] line 6")),
            qPrintable(expected.right(60)));
        QVERIFY(expected.contains(QStringLiteral("\n[Conveyor-Line-West] line 3\n")));

        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QApplication::clipboard()->text().isEmpty());
        QTRY_VERIFY(!m_export->isBusy());
        QTRY_COMPARE(QApplication::clipboard()->text(), expected);
    }

    // Clearing a large log frees it off the UI thread; the window goes on
    // at once with what arrives next, and a reader of the old log (an export
    // or a filter run) still reads it whole.
    void clearingALargeLogLeavesTheWindowUsable() {
        settings().responseLimit(1000000);
        const int lines = 200000;
        receiveLines(1, lines);
        showWindow();
        view()->refreshNow();
        QCOMPARE(view()->shownCount(), lines);
        const ResponseEntries::Reader before = data().fullCollection().reader();

        data().clearResponseWindow();
        receiveLines(1, 3);
        view()->refreshNow();
        QCOMPARE(shownTexts(), (QStringList{"line 1", "line 2", "line 3"}));
        view()->selectAll();
        QCOMPARE(view()->selectedText(), QStringLiteral("line 1\nline 2\nline 3"));
        QCOMPARE(exported(), QByteArray("Response: line 1\nResponse: line 2\nResponse: line 3"));

        QCOMPARE(before.size(), lines);
        QCOMPARE(before.entry(lines - 1).bytes,
                 QByteArrayView(QByteArray("line ") + QByteArray::number(lines)));
    }

    void commandsHiddenAndShownInPlace_data() {
        QTest::addColumn<bool>("chat");
        QTest::newRow("list") << false;
        QTest::newRow("chat") << true;
    }
    void commandsHiddenAndShownInPlace() {
        QFETCH(bool, chat);
        settings().chatStyle(chat);
        showWindow();
        data().handleData("first\n");
        data().addCommand(QStringLiteral("CMD"), LineEnding::cr);
        data().handleData("second\n");
        QCOMPARE(shownTexts(), QStringList({"first", "second"}));
        settings().showCommands(true);
        QCOMPARE(shownTexts(), QStringList({"first", "CMD", "second"}));
        if (chat) {
            // Commands on the right, received lines on the left, at most 80 % wide.
            const int width = view()->viewport()->width();
            QVERIFY(view()->entryRect(0).left() == 0);
            QVERIFY(view()->entryRect(1).right() >= width - 10);
            QVERIFY(view()->entryRect(1).left() > width / 2);
        }
        settings().showCommands(false);
        QCOMPARE(shownTexts(), QStringList({"first", "second"}));
    }

    void chatBubblesWrapAt80Percent() {
        settings().chatStyle(true);
        showWindow({400, 300});
        data().handleData(QByteArray(300, 'x') + "\nshort\n");
        view()->refreshNow();
        const int width = view()->viewport()->width();
        const QRect longBubble = view()->entryRect(0);
        const QRect shortBubble = view()->entryRect(1);
        QVERIFY(longBubble.width() <= width * 0.8 + 1);
        QVERIFY(longBubble.width() >= width * 0.7);
        QVERIFY(longBubble.height() > 2 * shortBubble.height()); // wrapped
        QVERIFY(shortBubble.width() < width / 3);
    }

    void lineEndingMarks_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("list text") << false << false << QByteArray("OK\r") << "OK<CR>";
        QTest::newRow("list hex") << false << true << QByteArray("OK\r") << "4F 4B 0D";
        // Closed by LF, so the CR stays inside the content.
        QTest::newRow("list inner cr") << false << false << QByteArray("A\rB\n") << "A<CR>\nB<LF>";
        QTest::newRow("chat inner cr") << true << false << QByteArray("A\rB\n") << "A<CR>\nB";
        QTest::newRow("chat hex") << true << true << QByteArray("A\rB\n") << "41 0D 42";
        QTest::newRow("list hex lf") << false << true << QByteArray("A\rB\n") << "41 0D 42 0A";
    }
    void lineEndingMarks() {
        QFETCH(bool, chat);
        QFETCH(bool, hex);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        m_root->commSettingsStore().rxLineEnding(bytes.endsWith('\n') ? LineEnding::lf
                                                                      : LineEnding::cr);
        settings().chatStyle(chat);
        settings().rxAsHex(hex);
        settings().showLineEndings(true);
        showWindow();
        data().handleData(bytes);
        const QString text = shownTexts().join(u'|');
        QCOMPARE(text, shown.replace(u'|', u'\n'));
        QVERIFY(!text.contains(QChar(0xB3)));
        // Without marks a CR inside the content is a line break.
        settings().showLineEndings(false);
        QCOMPARE(shownTexts().join(u'|').contains(u'<'), false);
    }

    // A received byte B3 is data: it shows, copies and exports as "³" in
    // every style, and the marks around it are still marks.
    void receivedB3IsData_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("marks");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("exported");
        QTest::newRow("list") << false << false << QString::fromUtf16(u"a\u00B3b\nc\u00B3")
                              << QByteArray("Response: a\xC2\xB3"
                                            "b\nc\xC2\xB3");
        QTest::newRow("list marks")
            << false << true << QString::fromUtf16(u"a\u00B3b<CR>\nc\u00B3<LF>")
            << QByteArray("Response: a\xC2\xB3"
                          "b<CR>\nc\xC2\xB3<LF>");
        QTest::newRow("chat") << true << false << QString::fromUtf16(u"a\u00B3b\nc\u00B3")
                              << QByteArray("Response: a\xC2\xB3"
                                            "b\nc\xC2\xB3");
        QTest::newRow("chat marks") << true << true << QString::fromUtf16(u"a\u00B3b<CR>\nc\u00B3")
                                    << QByteArray("Response: a\xC2\xB3"
                                                  "b<CR>\nc\xC2\xB3<LF>");
    }
    void receivedB3IsData() {
        QFETCH(bool, chat);
        QFETCH(bool, marks);
        QFETCH(QString, shown);
        QFETCH(QByteArray, exported);
        settings().chatStyle(chat);
        settings().showLineEndings(marks);
        showWindow();
        data().handleData("a\xB3"
                          "b\rc\xB3\n");
        QCOMPARE(shownTexts(), QStringList{shown});
        view()->selectAll();
        QCOMPARE(view()->selectedText(), shown);
        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), shown);
        QCOMPARE(ResponseExport::exportText(data().fullCollection(), TimestampFormat::none, false,
                                            marks),
                 exported);
    }

    // In list style the line-ending marks are drawn grey and the content in
    // the text colour, a B3 byte among the content included.
    void marksAreGreyAroundB3() {
        ResponseEntries entries;
        entries.append("\xB3\xB3\r\xB3\xB3", 0, false, LineEnding::lf);
        ResponseWindowStyle style;
        style.showLineEndings = true;
        style.tsFormat = TimestampFormat::none;
        style.font = ResponseWindowColors::textFont(20);
        style.colors = ResponseWindowColors::of(nullptr);
        style.width = 400;
        const ResponseWindowEntry entry(entries.entry(0), style);
        QCOMPARE(entry.text(), QString::fromUtf16(u"\u00B3\u00B3<CR>\n\u00B3\u00B3<LF>"));
        QImage image(style.width, entry.height(), QImage::Format_RGB32);
        image.fill(style.colors.card);
        {
            QPainter painter(&image);
            entry.draw(painter, {0, 0}, style, 0, 0);
        }
        // The darkest pixel of each column range of the first two lines.
        const QFontMetricsF metrics(style.font);
        const int lineHeight = int(metrics.height());
        auto darkest = [&](int line, const QString& before, const QString& part) {
            const int x0 = int(metrics.horizontalAdvance(before));
            const int x1 = int(metrics.horizontalAdvance(before + part));
            int value = 255;
            for (int y = line * lineHeight; y < (line + 1) * lineHeight; ++y)
                for (int x = x0; x < x1; ++x)
                    value = qMin(value, qGray(image.pixel(x, y)));
            return value;
        };
        const int grey = qGray(style.colors.grey.rgb());
        const QString b3b3 = QString::fromUtf16(u"\u00B3\u00B3");
        for (int line = 0; line < 2; ++line) {
            const int content = darkest(line, {}, b3b3);
            const int mark =
                darkest(line, b3b3, line ? QStringLiteral("<LF>") : QStringLiteral("<CR>"));
            QVERIFY2(content < 40, qPrintable(QString::number(content)));
            QVERIFY2(qAbs(mark - grey) < 30, qPrintable(QString::number(mark)));
        }
    }

    void timestampsInList() {
        settings().tsFormat(TimestampFormat::hhmmss);
        showWindow();
        data().handleData("OK\n");
        const QString text = shownTexts().value(0);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  OK$")).match(text).hasMatch(),
            qPrintable(text));
        settings().chatStyle(true);
        QCOMPARE(shownTexts().value(0), QStringLiteral("OK"));
    }

    void followsTheTailAndJumpButton() {
        showWindow({400, 200});
        receiveLines(1, 5);
        // Short list: at its end, no button.
        QTRY_VERIFY(view()->isLaidOut());
        QVERIFY(view()->isAtEnd());
        QVERIFY(!view()->jumpButton()->isVisible());
        receiveLines(6, 200);
        QTRY_COMPARE(view()->visibleRange().second, 199);
        QVERIFY(view()->isAtEnd());
        QVERIFY(!view()->jumpButton()->isVisible());

        // Scrolled up by the user: stays put and offers the button.
        QWheelEvent wheel(QPointF(50, 50), view()->viewport()->mapToGlobal(QPointF(50, 50)),
                          QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view()->viewport(), &wheel);
        QVERIFY(!view()->isAtEnd());
        QTRY_VERIFY(view()->jumpButton()->isVisible());
        const auto range = view()->visibleRange();
        QVERIFY(range.second < 199);
        receiveLines(201, 300);
        QTRY_COMPARE(view()->shownCount(), 300);
        QCOMPARE(view()->visibleRange(), range);
        QVERIFY(view()->jumpButton()->isVisible());

        // The button sits 20 px from the bottom-right corner.
        ResponseWindowJumpButton* button = view()->jumpButton();
        QCOMPARE(button->geometry().right() + 1,
                 view()->viewport()->width() - ResponseWindowJumpButton::cornerDistance);
        QCOMPARE(button->geometry().bottom() + 1,
                 view()->viewport()->height() - ResponseWindowJumpButton::cornerDistance);
        QCOMPARE(button->toolTip(), QStringLiteral("Jump to newest"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(view()->isAtEnd());
        QCOMPARE(view()->visibleRange().second, 299);
        QVERIFY(!button->isVisible());
        // And it follows again.
        receiveLines(301, 310);
        QTRY_COMPARE(view()->visibleRange().second, 309);

        // Scrolling back down to the end by hand follows as well.
        QApplication::sendEvent(view()->viewport(), &wheel);
        QVERIFY(button->isVisible());
        QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        for (int i = 0; i < 5 && !view()->isAtEnd(); ++i)
            QApplication::sendEvent(view(), &pageDown);
        QVERIFY(view()->isAtEnd());
        QVERIFY(!button->isVisible());
    }

    void newWindowStartsAtTheTop() {
        receiveLines(1, 300);
        showWindow({400, 200});
        QTRY_VERIFY(view()->isLaidOut());
        QCOMPARE(view()->visibleRange().first, 0);
        QVERIFY(view()->jumpButton()->isVisible());
    }

    void oneRefreshPerFrame() {
        showWindow({400, 200});
        int paints = 0;
        struct Counter : QObject {
            int& count;
            explicit Counter(int& c) : count(c) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint)
                    ++count;
                return false;
            }
        } counter(paints);
        view()->viewport()->installEventFilter(&counter);
        for (int i = 0; i < 2000; ++i)
            data().handleData("chunk " + QByteArray::number(i) + "\n");
        QTRY_COMPARE(view()->shownCount(), 1000);
        QTest::qWait(3 * ResponseWindowView::frameMs);
        QVERIFY2(paints <= 2, qPrintable(QString::number(paints)));
        QCOMPARE(view()->visibleRange().second, 999);
    }

    void selectionAcrossEntries_data() {
        QTest::addColumn<bool>("chat");
        QTest::newRow("list") << false;
        QTest::newRow("chat") << true;
    }
    void selectionAcrossEntries() {
        QFETCH(bool, chat);
        settings().chatStyle(chat);
        settings().showCommands(true);
        showWindow({500, 300});
        data().handleData("alpha\nbravo\n");
        data().addCommand(QStringLiteral("CMD 1"), LineEnding::cr);
        data().handleData("delta\n");
        view()->refreshNow();
        QWidget* port = view()->viewport();
        // From inside "alpha" (after "al") to the end of the command.
        const QRect first = view()->entryRect(0);
        const QFontMetrics metrics(view()->style().font);
        const int textX = chat ? first.left() + ResponseWindowStyle::bubblePaddingX : 0;
        const QPoint from(textX + metrics.horizontalAdvance(QStringLiteral("al")),
                          first.top() + first.height() / 2);
        const QRect third = view()->entryRect(2);
        const QPoint to(third.right() - 2, third.top() + third.height() / 2);
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(port, to);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(view()->selectedText(), QStringLiteral("pha\nbravo\nCMD 1"));
        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("pha\nbravo\nCMD 1"));

        // Select all, then copy through the context menu.
        QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
        QApplication::clipboard()->clear();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    port->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(port, &menuEvent);
        auto* menu = view()->findChild<QMenu*>();
        QVERIFY(menu);
        QAction* copy = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Copy"))
                copy = action;
        QVERIFY(copy && copy->isEnabled());
        copy->trigger();
        menu->close();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alpha\nbravo\nCMD 1\ndelta"));
    }

    // A line far longer than a screen (hex dump, base64, a wrong receive line
    // ending) shows folded; a copy and the export hold every byte of it.
    void longEntryFoldedCopiedAndExported_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("asHex");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("list, 50 MB") << false << false << qsizetype(50 * 1024 * 1024);
        QTest::newRow("chat, 1 MB") << true << false << qsizetype(1024 * 1024);
        QTest::newRow("list, hex, 1 MB") << false << true << qsizetype(1024 * 1024);
        QTest::newRow("chat, hex, 1 MB") << true << true << qsizetype(1024 * 1024);
    }
    void longEntryFoldedCopiedAndExported() {
        QFETCH(bool, chat);
        QFETCH(bool, asHex);
        QFETCH(qsizetype, size);
        settings().chatStyle(chat);
        settings().rxAsHex(asHex);
        showWindow({500, 300});
        // Distinct ends, so a byte lost or doubled at either shows.
        QByteArray line(size, 'A');
        line[0] = 'B';
        line[size / 2] = 'M';
        line[size - 1] = 'Z';
        data().handleData("before\n");
        data().handleData(line + "\n");
        data().handleData("after\n");
        view()->refreshNow();
        QCOMPARE(view()->shownCount(), 3);

        const QString shown = view()->entryText(1);
        QVERIFY(shown.endsWith(u'\n' + ResponseWindowEntry::foldMarker(size)));
        QVERIFY(shown.startsWith(asHex ? QStringLiteral("42 41 41") : QStringLiteral("BAAA")));
        const qsizetype perByte = asHex ? 3 : 1;
        QVERIFY(shown.size() < ResponseWindowEntry::foldBytes * perByte + 100);
        QCOMPARE(ResponseWindowEntry::foldMarker(52428800),
                 QStringLiteral("\u2026 52,428,800 bytes \u2014 Show more"));

        auto textOf = [asHex](const QByteArray& bytes) {
            return asHex ? QString::fromLatin1(bytes.toHex(' ').toUpper())
                         : QString::fromLatin1(bytes);
        };
        const QString whole = textOf(line);
        view()->selectAll();
        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        // A copy this large is built on the worker; the clipboard gets it when done.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->text() ==
                                     textOf("before") + u'\n' + whole + u'\n' + textOf("after"),
                                 60000);

        // A double click on the entry selects it whole.
        scrollToBottomOf(1);
        const QRect rect = view()->entryRect(1);
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                           QPoint(rect.left() + 20, qMax(rect.top(), 0) + 20));
        QVERIFY(view()->selectedText() == whole);

        // From the second character of the entry's last shown row down to its
        // marker: the rest of the entry, every byte.
        view()->scrollToTop();
        view()->refreshNow();
        const QRect top = view()->entryRect(1);
        const QFontMetrics metrics(view()->style().font);
        const int textX = chat ? top.left() + ResponseWindowStyle::bubblePaddingX : 0;
        const int textY = chat ? top.top() + ResponseWindowStyle::bubblePaddingY : top.top();
        const QPoint from(
            textX + metrics.horizontalAdvance(asHex ? QStringLiteral("42 ") : QStringLiteral("B")),
            textY + metrics.height() / 2);
        QTest::mousePress(view()->viewport(), Qt::LeftButton, Qt::NoModifier, from);
        scrollToBottomOf(1);
        QTest::mouseMove(view()->viewport(), markerPoint(1));
        QTest::mouseRelease(view()->viewport(), Qt::LeftButton, Qt::NoModifier, markerPoint(1));
        QVERIFY(view()->selectedText() == whole.mid(asHex ? 3 : 1));

        const QByteArray body = asHex ? line.toHex(' ').toUpper() : line;
        QVERIFY(exported() == "Response: " + textOf("before").toLatin1() + "\nResponse: " + body +
                                  "\nResponse: " + textOf("after").toLatin1());
    }

    // "Show more" unfolds the entry piece by piece; the place and the rest of
    // the list stay as they were.
    void showMoreUnfolds_data() {
        QTest::addColumn<bool>("chat");
        QTest::newRow("list") << false;
        QTest::newRow("chat") << true;
    }
    void showMoreUnfolds() {
        QFETCH(bool, chat);
        settings().chatStyle(chat);
        showWindow({500, 300});
        QByteArray line;
        for (int i = 0; line.size() < 1024 * 1024; ++i)
            line += QByteArray::number(i).rightJustified(8, '0');
        data().handleData(line + "\nafter\n");
        view()->refreshNow();
        const qsizetype fold = ResponseWindowEntry::foldBytes;
        const QString marker = u'\n' + ResponseWindowEntry::foldMarker(line.size());
        QCOMPARE(view()->entryText(0), QString::fromLatin1(line.left(fold)) + marker);
        scrollToBottomOf(0);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, markerPoint(0));
        view()->refreshNow();
        const qsizetype more = fold + ResponseWindowEntry::unfoldStep;
        QCOMPARE(view()->entryText(0), QString::fromLatin1(line.left(more)) + marker);
        // A click was no selection.
        QVERIFY(!view()->hasSelection());
        QCOMPARE(view()->entryText(1), QStringLiteral("after"));
        // Unfolded as far as it goes, the entry ends as it does.
        view()->jumpToNewest();
        for (qsizetype shown = more; shown < line.size();
             shown += ResponseWindowEntry::unfoldStep) {
            scrollToBottomOf(0);
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, markerPoint(0));
        }
        QCOMPARE(view()->entryText(0), QString::fromLatin1(line));
        // New entries arriving keep it unfolded; a new width folds it back
        // (laying out all of it again would cost all it shows).
        receiveLines(1, 5);
        view()->refreshNow();
        QCOMPARE(view()->entryText(0), QString::fromLatin1(line));
        m_window->resize(560, 300);
        QTRY_COMPARE(view()->style().width, view()->viewport()->width());
        view()->refreshNow();
        QCOMPARE(view()->entryText(0), QString::fromLatin1(line.left(fold)) + marker);
    }

    // "Show more" lays out only what it adds, taking over the pieces already
    // laid out: the result must be the entry laid out at once, to the pixel
    // and to the character a click finds.
    void unfoldingInStepsLaysOutAsAtOnce_data() {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray digits;
        for (int i = 0; digits.size() < 300 * 1024; ++i)
            digits += QByteArray::number(i).rightJustified(8, '0');
        QByteArray words;
        for (int i = 0; words.size() < 300 * 1024; ++i)
            words += (i % 17 == 16) ? QByteArray("end of a line\n")
                                    : "word" + QByteArray::number(i) + ' ';
        QTest::newRow("no break points, list") << false << digits;
        QTest::newRow("words and line breaks, list") << false << words;
        QTest::newRow("words and line breaks, chat") << true << words;
    }
    void unfoldingInStepsLaysOutAsAtOnce() {
        QFETCH(bool, chat);
        QFETCH(QByteArray, bytes);
        settings().chatStyle(chat);
        settings().tsFormat(TimestampFormat::hhmmssSSS);
        showWindow({500, 300});
        view()->refreshNow();
        const ResponseWindowStyle& style = view()->style();
        ResponseEntries::Entry entry;
        entry.bytes = bytes;
        entry.timestamp = 1765922700123456;
        entry.lineEnding = LineEnding::cr;
        auto stepped = std::make_unique<ResponseWindowEntry>(entry, style);
        for (qsizetype shown = ResponseWindowEntry::foldBytes + ResponseWindowEntry::unfoldStep;
             shown < bytes.size() + ResponseWindowEntry::unfoldStep;
             shown += ResponseWindowEntry::unfoldStep) {
            auto next = std::make_unique<ResponseWindowEntry>(entry, style, shown, stepped.get());
            stepped = std::move(next);
            const ResponseWindowEntry once(entry, style, shown);
            QCOMPARE(stepped->text(), once.text());
            QCOMPARE(stepped->height(), once.height());
            QCOMPARE(stepped->isFolded(), once.isFolded());
            for (int y = 0; y < once.height(); y += 5)
                for (int x : {0, 37, 150, 333, 480})
                    QCOMPARE(stepped->hitTest({x, y}), once.hitTest({x, y}));
            // The last part drawn, where the two meet.
            const int top = qMax(0, once.height() - 1200);
            QImage a(style.width, 1200, QImage::Format_ARGB32);
            QImage b(style.width, 1200, QImage::Format_ARGB32);
            for (auto [image, laidOut] :
                 {std::pair<QImage*, const ResponseWindowEntry*>{&a, stepped.get()},
                  std::pair<QImage*, const ResponseWindowEntry*>{&b, &once}}) {
                image->fill(Qt::white);
                QPainter painter(image);
                laidOut->draw(painter, QPoint(0, -top), style, 100, 5000, image->rect());
            }
            QVERIFY(a == b);
        }
        QVERIFY(!stepped->isFolded());
    }

    // A 1 MB line among ordinary ones: scrolling past it and resizing the
    // window keep the place, and each entry reads as it should.
    void longEntryScrolledAndResized() {
        showWindow({500, 300});
        receiveLines(1, 50);
        data().handleData(QByteArray(1024 * 1024, 'x') + "\n");
        receiveLines(51, 100);
        view()->refreshNow();
        QCOMPARE(view()->shownCount(), 101);
        QVERIFY(view()->isAtEnd());
        // Up through the long entry to the top, line by line in pages.
        QSet<qsizetype> seen;
        const auto [lastFirst, lastLast] = view()->visibleRange();
        for (qsizetype i = lastFirst; i <= lastLast; ++i)
            seen.insert(i);
        for (int guard = 0; guard < 10000 && view()->visibleRange().first > 0; ++guard) {
            view()->scrollByPixels(-250);
            const auto [first, last] = view()->visibleRange();
            for (qsizetype i = first; i <= last; ++i)
                seen.insert(i);
        }
        QCOMPARE(view()->visibleRange().first, 0);
        QCOMPARE(seen.size(), 101);
        // Anchored on the long entry, the window narrows and widens.
        scrollToBottomOf(50);
        const qsizetype anchored = view()->visibleRange().first;
        for (const int width : {220, 900, 500, 160}) {
            m_window->resize(width, 300);
            QCoreApplication::processEvents();
            view()->refreshNow();
            QCOMPARE(view()->visibleRange().first, anchored);
            QVERIFY(view()->entryText(50).startsWith(QStringLiteral("xxxx")));
            QVERIFY(!view()->isAtEnd());
        }
        QCOMPARE(view()->entryText(50).count(u'x'), ResponseWindowEntry::foldBytes);
        QImage image(view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        view()->viewport()->render(&image);
        view()->jumpToNewest();
        QCOMPARE(view()->entryText(view()->visibleRange().second), QStringLiteral("line 100"));
    }

    void selectionSurvivesNewEntries() {
        showWindow({500, 300});
        data().handleData("one\ntwo\n");
        view()->refreshNow();
        view()->selectAll();
        data().handleData("three\n");
        QTRY_COMPARE(view()->shownCount(), 3);
        QCOMPARE(view()->selectedText(), QStringLiteral("one\ntwo"));
        data().clearResponseWindow();
        QTRY_COMPARE(view()->shownCount(), 0);
        QVERIFY(!view()->hasSelection());
    }
};

QTEST_MAIN(TestResponseWindow)
#include "test_response_window.moc"
