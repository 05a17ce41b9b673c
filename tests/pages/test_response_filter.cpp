/*
 * Tests the response filter bar against the ResponseLog it drives, using a real AppRoot over a
 * FakePlatform. init() builds a fresh root for each test, stacks a ResponseFilter and a
 * ResponseWindow in one host widget, and feeds five lines; cleanup() tears them down again. Tests
 * type into the field or click the chooser, menu and switches, then read the filter state from the
 * log and the visible result through shown(). shown() first waits for the log's workers and forces
 * a view refresh, so every comparison sees the finished filtering.
 */
#include "app/app_root.h"
#include "pages/response/filter_dialog.h"
#include "pages/response/response_filter.h"
#include "pages/response/response_link_chooser.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "state/comm_settings_store.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/dialog_overlay.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

class TestResponseFilter : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> m_platform;
    // Built over *m_platform, so it is reset before the platform.
    std::unique_ptr<AppRoot> m_root;
    // Owns the filter bar and the window through Qt parenting, so the raw pointers below die with
    // it.
    std::unique_ptr<QWidget> m_host;
    ResponseFilter* m_filter = nullptr;
    ResponseWindow* m_window = nullptr;

    ResponseLog& data() { return m_root->responseLog(); }
    // Waits until the filter's workers have reported every entry.
    bool settled() {
        // Polls for up to 60 seconds; shown() ignores the result and reads whatever state the log
        // has reached.
        return QTest::qWaitFor([this] { return data().isUpToDate(); }, 60000);
    }
    QStringList shown() {
        settled();
        // Makes the view take in the log's current state before its entries are read.
        m_window->view()->refreshNow();
        QStringList texts;
        for (qsizetype i = 0; i < m_window->view()->shownCount(); ++i)
            texts << m_window->view()->entryText(i);
        return texts;
    }
    // The colour of the underline in the middle of the bar.
    QRgb underline() {
        const QImage image = m_filter->grab().toImage();
        // Pixel at the middle of the bar's bottom row, where the underline is drawn.
        return image.pixel(image.width() / 2, image.height() - 1);
    }

    // A second link "PLC" with two lines, and the log showing links.
    void addSecondLinkWithLines() {
        LinkStore& store = m_root->linkStore();
        // Copies the first link's settings under the name "PLC"; a non-zero id means it was added.
        QVERIFY(store.addLink(QStringLiteral("PLC"), *store.link(store.firstId())) != 0);
        QCOMPARE(m_root->links().size(), size_t(2));
        // Two lines arrive on the new link's number, so the log holds seven entries in all.
        data().handleData("OK PLC\nERROR PLC\n", m_root->links()[1]->number());
        // Turns on link display, which makes the chooser appear and prefixes entries with
        // "[name]".
        data().setShowsLinks();
    }
    QAction* menuEntry(const QString& text) {
        // Linear search by entry text; nullptr when none matches.
        for (QAction* action : m_filter->linkChooser()->linkMenu()->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    // Ticks what the menu's entry `text` shows, with a click on it.
    void clickEntry(const QString& text) {
        QMenu* menu = m_filter->linkChooser()->linkMenu();
        QAction* action = menuEntry(text);
        QVERIFY(action);
        // Clicks the centre of the entry's rectangle in the menu instead of triggering the action,
        // so the menu's own click handling runs.
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                          menu->actionGeometry(action).center());
    }

private Q_SLOTS:
    void init() {
        m_platform = std::make_unique<FakePlatform>();
        m_root = std::make_unique<AppRoot>(*m_platform, std::make_shared<PtySerialPortApi>());
        // LF alone ends a line, so each "\n" in the fed data starts a new entry.
        m_root->commSettingsStore().rxLineEnding(LineEnding::lf);
        // No timestamps, so entry texts compare as bare line text.
        m_root->viewSettingsStore().tsFormat(TimestampFormat::none);
        m_host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_host.get());
        m_filter = new ResponseFilter(m_root->holdersFor<ResponseFilter>(), m_host.get());
        m_window = new ResponseWindow(m_root->holdersFor<ResponseWindow>(), m_host.get());
        layout->addWidget(m_filter);
        layout->addWidget(m_window);
        m_host->resize(500, 400);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        // "OK" and "ok" differ only in case, which the case switch in threeSwitches relies on.
        data().handleData("OK\nok\nERROR\nA\nB\n");
    }
    void cleanup() {
        // Reverse of the dependency order: widgets, then the root, then the platform the root
        // refers to.
        m_host.reset();
        m_root.reset();
        m_platform.reset();
    }

    // The chooser shows once the log shows links. Its menu ticks every link
    // at first; unticking one hides its lines and keeps the menu open; the
    // pattern narrows the rest, and the status counts for both; "All links"
    // shows every link again. The last ticked link stays ticked.
    void linkChooserNarrowsTheList() {
        ResponseLinkChooser* chooser = m_filter->linkChooser();
        QVERIFY(chooser->isHidden());
        addSecondLinkWithLines();
        QVERIFY(chooser->isVisible());
        QCOMPARE(chooser->text(), QStringLiteral("All links"));
        // Five Device lines plus two PLC lines.
        QCOMPARE(shown().size(), 7);

        QTest::mouseClick(chooser, Qt::LeftButton);
        QMenu* menu = chooser->linkMenu();
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(menuEntry("All links") && menuEntry("All links")->isChecked());
        QVERIFY(menuEntry("Device") && menuEntry("Device")->isChecked());
        QVERIFY(menuEntry("PLC") && menuEntry("PLC")->isChecked());
        clickEntry(QStringLiteral("Device"));
        // Unticking one link leaves the menu open.
        QVERIFY(menu->isVisible());
        QVERIFY(!menuEntry("Device")->isChecked());
        QVERIFY(!menuEntry("All links")->isChecked());
        // The filter lists the numbers of the ticked links; only PLC's 1 is left.
        QCOMPARE(data().linkFilter(), std::vector<quint8>{1});
        QCOMPARE(chooser->text(), QStringLiteral("PLC"));
        QCOMPARE(shown(), QStringList({"[PLC] OK PLC", "[PLC] ERROR PLC"}));
        // The only link ticked stays ticked.
        clickEntry(QStringLiteral("PLC"));
        QVERIFY(menuEntry("PLC")->isChecked());
        // Clicking the only ticked link leaves it ticked, so at least one link is always shown.
        QCOMPARE(data().linkFilter(), std::vector<quint8>{1});
        menu->close();

        QTest::keyClicks(m_filter->field(), "ERR");
        QCOMPARE(shown(), QStringList({"[PLC] ERROR PLC"}));
        // The total counts every entry, 7, not just those of the chosen links.
        QCOMPARE(m_filter->statusText(), QStringLiteral("1 of 7 lines"));
        // Without the pattern the status counts the choice of links.
        QTest::mouseClick(m_filter->field(), Qt::LeftButton);
        m_filter->clearAction()->trigger();
        QCOMPARE(shown().size(), 2);
        // With no pattern the status still counts, since the link choice alone narrows the list.
        QCOMPARE(m_filter->statusText(), QStringLiteral("2 of 7 lines"));
        QTest::keyClicks(m_filter->field(), "ERR");

        QTest::mouseClick(chooser, Qt::LeftButton);
        QTRY_VERIFY(menu->isVisible());
        clickEntry(QStringLiteral("All links"));
        // Unlike a single link, "All links" closes the menu.
        QTRY_VERIFY(!menu->isVisible());
        // An empty filter stands for every link.
        QVERIFY(data().linkFilter().empty());
        QCOMPARE(chooser->text(), QStringLiteral("All links"));
        // The pattern "ERR" stays in force over both links.
        QCOMPARE(shown(), QStringList({"[Device] ERROR", "[PLC] ERROR PLC"}));
    }

    // From the pattern, Tab reaches the chooser; Space opens its menu, the
    // arrows and Return pick an entry.
    void linkChooserByKeyboard() {
        addSecondLinkWithLines();
        ResponseLinkChooser* chooser = m_filter->linkChooser();
        m_filter->field()->setFocus();
        QTRY_VERIFY(m_filter->field()->hasFocus());
        QTest::keyClick(m_filter->field(), Qt::Key_Tab);
        QTRY_VERIFY(chooser->hasFocus());
        QTest::keyClick(chooser, Qt::Key_Space);
        QMenu* menu = chooser->linkMenu();
        QTRY_VERIFY(menu->isVisible());
        // "All links", then the first link.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), menuEntry("Device"));
        // Return unticks Device as a click would, but it also closes the menu.
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(data().linkFilter(), std::vector<quint8>{1});
        QCOMPARE(shown(), QStringList({"[PLC] OK PLC", "[PLC] ERROR PLC"}));

        // A renamed link is named by its new name.
        LinkStore& store = m_root->linkStore();
        // An empty string from renameLink means the rename succeeded.
        QCOMPARE(store.renameLink(m_root->links()[1]->storeId(), QStringLiteral("Gate")),
                 QString());
        // The chooser names the only ticked link, so it follows the rename at once.
        QCOMPARE(chooser->text(), QStringLiteral("Gate"));
    }

    void typingSequence() {
        QCOMPARE(m_filter->height(), ResponseFilter::barHeight);
        QCOMPARE(m_filter->field()->placeholderText(), QStringLiteral("Filter"));
        // Drawn in the normal state, which must differ from the error colour.
        const QRgb normal = underline();
        const QRgb error = lightTheme().error.rgb();
        QVERIFY(normal != error);

        QTest::keyClick(m_filter->field(), 'O');
        QCOMPARE(data().rxFilter(), QStringLiteral("O"));
        QVERIFY(!m_filter->showsError());
        QTest::keyClick(m_filter->field(), 'K');
        QCOMPARE(data().rxFilter(), QStringLiteral("OK"));
        QVERIFY(!m_filter->showsError());
        // Case-sensitive by default: of OK, ok, ERROR, A and B only "OK" contains "OK".
        QCOMPARE(shown(), QStringList({"OK"}));

        QTest::keyClicks(m_filter->field(), "(");
        QCOMPARE(m_filter->field()->text(), QStringLiteral("OK("));
        // The field keeps "OK(", but the log keeps the last valid pattern in force.
        QCOMPARE(data().rxFilter(), QStringLiteral("OK"));
        QVERIFY(m_filter->showsError());
        QCOMPARE(underline(), error);
        QCOMPARE(shown(), QStringList({"OK"}));
        // Also without the focus.
        m_window->view()->setFocus();
        // The error underline stays after the field loses focus.
        QCOMPARE(underline(), error);

        m_filter->field()->setFocus();
        QTest::keyClick(m_filter->field(), Qt::Key_Backspace);
        // Back to the valid "OK": the error state goes without changing the pattern in force.
        QCOMPARE(data().rxFilter(), QStringLiteral("OK"));
        QVERIFY(!m_filter->showsError());
        QVERIFY(underline() != error);

        // Clearing sets the empty pattern and is not refilled.
        QTest::keyClick(m_filter->field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_filter->field(), Qt::Key_Delete);
        QCOMPARE(data().rxFilter(), QString());
        QCOMPARE(m_filter->field()->text(), QString());
        QVERIFY(!m_filter->showsError());
        // An empty pattern shows all five lines again.
        QCOMPARE(shown().size(), 5);
    }

    void clearButton() {
        // The clear action shows only while the field holds text.
        QVERIFY(!m_filter->clearAction()->isVisible());
        QTest::keyClicks(m_filter->field(), "ERR");
        QCOMPARE(shown(), QStringList({"ERROR"}));
        QVERIFY(m_filter->clearAction()->isVisible());
        QCOMPARE(m_filter->clearAction()->toolTip(), QStringLiteral("Clear filter"));
        m_filter->clearAction()->trigger();
        QCOMPARE(m_filter->field()->text(), QString());
        QCOMPARE(data().rxFilter(), QString());
        QVERIFY(!m_filter->clearAction()->isVisible());
        QCOMPARE(shown().size(), 5);
        // No pattern, so no count is shown.
        QCOMPARE(m_filter->statusText(), QString());
        // Also from an invalid text: the pattern in force goes as well.
        QTest::keyClicks(m_filter->field(), "OK(");
        // "O" and "OK" were valid as typed, so "OK" is in force behind the invalid text.
        QVERIFY(m_filter->showsError());
        m_filter->clearAction()->trigger();
        QVERIFY(!m_filter->showsError());
        // Clearing drops that pattern in force too, not just the typed text.
        QCOMPARE(data().rxFilter(), QString());
        QCOMPARE(shown().size(), 5);
    }

    void invalidPatternSaysWhy_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("unicode");
        QTest::addColumn<QString>("reason");
        // Positions are 0-based offsets into the typed text: in "OK(" the open group is at index
        // 2.
        QTest::newRow("open group") << "OK(" << false << "Unterminated group at position 2";
        QTest::newRow("nothing to repeat") << "*a" << false << "Nothing to repeat at position 0";
        QTest::newRow("open class")
            << "[a" << false << "Unterminated character class at position 0";
        QTest::newRow("unmatched )") << "a)" << false << "Unmatched ')' at position 1";
        QTest::newRow("quantifier order")
            << "a{2,1}" << false << "Numbers out of order in {} quantifier at position 1";
        // Valid without the Unicode option, invalid with it.
        QTest::newRow("property name")
            << "\\p{Foo}" << true << "Invalid property name at position 0";
    }
    void invalidPatternSaysWhy() {
        QFETCH(QString, typed);
        QFETCH(bool, unicode);
        QFETCH(QString, reason);
        // The option is set before typing, so the pattern is checked under it.
        data().isFilterUnicode(unicode);
        QTest::keyClicks(m_filter->field(), typed);
        QVERIFY(m_filter->showsError());
        QCOMPARE(m_filter->statusText(), reason);
        // Shown whole, or elided with the whole text in the label's tooltip.
        const QLabel* label = m_filter->statusLabel();
        QVERIFY2(label->text() == reason ||
                     (label->text().endsWith(QChar(0x2026)) && label->toolTip() == reason),
                 qPrintable(label->text()));
        QVERIFY(m_filter->statusLabel()->isVisible());
        QCOMPARE(m_filter->field()->toolTip(), QStringLiteral("Invalid pattern: ") + reason);
        // Fixed, the reason goes and the count comes.
        m_filter->field()->selectAll();
        QTest::keyClicks(m_filter->field(), "OK");
        QVERIFY(!m_filter->showsError());
        QCOMPARE(m_filter->field()->toolTip(), QString());
        // The count arrives after the workers finish, so it is polled.
        QTRY_COMPARE(m_filter->statusText(), QStringLiteral("1 of 5 lines"));
    }

    void countsShownLines() {
        QCOMPARE(m_filter->statusText(), QString());
        QVERIFY(!m_filter->statusLabel()->isVisible());
        QTest::keyClicks(m_filter->field(), "O");
        // "O" matches OK and ERROR; "ok" fails case-sensitively, and A and B have no O.
        QCOMPARE(shown(), QStringList({"OK", "ERROR"}));
        QCOMPARE(m_filter->statusText(), QStringLiteral("2 of 5 lines"));
        QVERIFY(m_filter->statusLabel()->isVisible());
        // Arriving lines count as they are filtered.
        data().handleData("OO\nx\n");
        QCOMPARE(shown().size(), 3);
        // "OO" matches and "x" does not: 3 of the 5 + 2 = 7 lines.
        QCOMPARE(m_filter->statusText(), QStringLiteral("3 of 7 lines"));
        // With commands shown, the count is of every entry.
        data().addCommand(QStringLiteral("GO"), LineEnding::lf);
        m_root->viewSettingsStore().showCommands(true);
        QCOMPARE(shown().size(), 4);
        // The command "GO" contains an O and now counts as an entry: 4 of 8.
        QCOMPARE(m_filter->statusText(), QStringLiteral("4 of 8 lines"));
    }

    void costlyLinesAreCountedInTheBar() {
        // Three runs of 35 x's and "x1": nine lines in all.
        data().handleData((QByteArray(35, 'x') + '\n').repeated(3) + "x1\n");
        // Nested repetition makes a failed match on a long run of x's costly; those three lines
        // are counted as too costly and shown anyway, and "x1" matches, so 4 are shown.
        QTest::keyClicks(m_filter->field(), "(x+)+\\d");
        QCOMPARE(shown().size(), 4);
        QCOMPARE(m_filter->statusText(),
                 QStringLiteral("4 of 9 lines · 3 lines too costly to check, shown"));
    }

    void progressWhileRefiltering() {
        // Enough costly lines that the scan runs until the pattern changes.
        const QLocale locale;
        // 40000 costly lines plus the five from init() give 40005, written below with the locale's
        // digit grouping.
        data().handleData((QByteArray(35, 'x') + '\n').repeated(40000));
        QTest::keyClicks(m_filter->field(), "(x+)+\\d");
        QVERIFY(data().isFiltering());
        QVERIFY(m_filter->showsProgress());
        // Checks the scan is still running after some progress, so the picture below is taken
        // mid-scan.
        QTRY_VERIFY_WITH_TIMEOUT(data().filterProgress() > 0, 60000);
        QVERIFY(data().isFiltering());
        const QImage during = m_filter->grab().toImage();
        QVERIFY(m_filter->statusText().contains(QStringLiteral("too costly to check, shown")));
        QVERIFY(m_filter->statusText().contains(
            QStringLiteral(" of %1 lines").arg(locale.toString(40005))));
        // A pattern that costs nothing ends it.
        m_filter->field()->selectAll();
        QTest::keyClicks(m_filter->field(), "ERR");
        // A cheap pattern replaces the costly one and the scan ends.
        QCOMPARE(shown(), QStringList({"ERROR"}));
        QVERIFY(!m_filter->showsProgress());
        QCOMPARE(m_filter->statusText(),
                 QStringLiteral("1 of %1 lines").arg(locale.toString(40005)));
        // The thin bar sits just above the underline (the field has the focus
        // in both pictures, so the underline is the same).
        const QImage after = m_filter->grab().toImage();
        const int y = after.height() - 3;
        QVERIFY(during.pixel(during.width() / 2, y) != after.pixel(after.width() / 2, y));
        // After the scan, row y matches the row two above it, so nothing is drawn at y any more.
        QCOMPARE(after.pixel(after.width() / 2, y), after.pixel(after.width() / 2, y - 2));
    }

    void rebuiltBarShowsThePatternInForce() {
        QTest::keyClicks(m_filter->field(), "ERR");
        QCOMPARE(data().rxFilter(), QStringLiteral("ERR"));
        // A bar built anew from the same holders takes the pattern in force from the log.
        ResponseFilter rebuilt(m_root->holdersFor<ResponseFilter>());
        QCOMPARE(rebuilt.field()->text(), QStringLiteral("ERR"));
        QVERIFY(!rebuilt.showsError());
    }

    void hexFormMatches() {
        // The pattern also matches the hex form of each line: 4F4B, the ASCII codes of 'O' and
        // 'K', finds only "OK".
        QTest::keyClicks(m_filter->field(), "4F4B");
        QCOMPARE(shown(), QStringList({"OK"}));
    }

    void threeSwitches() {
        QTest::mouseClick(m_filter->settingsButton(), Qt::LeftButton);
        DialogOverlay* overlay = DialogOverlay::topMost(m_host.get());
        QVERIFY(overlay);
        auto* popup = qobject_cast<FilterDialog*>(overlay->content());
        QVERIFY(popup);
        QStringList labels;
        for (QLabel* label : popup->findChildren<QLabel*>())
            labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("Filter settings")));
        QVERIFY(labels.contains(QStringLiteral("Case sensitive:")));
        QVERIFY(labels.contains(QStringLiteral("Unicode:")));
        QVERIFY(labels.contains(QStringLiteral("Dot all:")));
        // No buttons: each switch applies at once.
        QVERIFY(popup->findChildren<QPushButton*>().isEmpty());

        QVERIFY(popup->caseSensitiveSwitch()->isChecked());
        QVERIFY(!popup->unicodeSwitch()->isChecked());
        QVERIFY(!popup->dotAllSwitch()->isChecked());

        // No pattern yet: an option sets the empty pattern, nothing disappears.
        QTest::mouseClick(popup->unicodeSwitch(), Qt::LeftButton);
        QVERIFY(data().isFilterUnicode());
        QVERIFY(popup->unicodeSwitch()->isChecked());
        // An option on an empty field still sets an expression, an empty pattern that hides
        // nothing.
        QVERIFY(data().filterExpression().has_value());
        QCOMPARE(shown().size(), 5);

        m_filter->field()->setText(QString()); // keep the typed text in sync below
        // Set directly on the log, bypassing the field.
        data().rxFilter(QStringLiteral("ok"));
        QCOMPARE(shown(), QStringList({"ok"}));
        QTest::mouseClick(popup->caseSensitiveSwitch(), Qt::LeftButton);
        QVERIFY(!data().isFilterCaseSensitive());
        QVERIFY(!popup->caseSensitiveSwitch()->isChecked());
        QCOMPARE(shown(), QStringList({"OK", "ok"}));

        // Only LF ends a line, so the CR stays inside one entry; "." skips it until dot-all is on.
        data().handleData("X\rY\n");
        data().rxFilter(QStringLiteral("X.Y"));
        QCOMPARE(shown(), QStringList());
        QTest::mouseClick(popup->dotAllSwitch(), Qt::LeftButton);
        QVERIFY(data().isFilterDotAll());
        QCOMPARE(shown(), QStringList({"X\nY"}));

        // Answers kept with their command: the command's answers show too.
        data().addCommand(QStringLiteral("PING"), LineEnding::cr);
        data().handleData("pong 1\npong 2\n");
        data().rxFilter(QStringLiteral("PING"));
        // The pattern matches the command, but neither the command nor its answers are shown.
        QCOMPARE(shown(), QStringList());
        QVERIFY(labels.contains(QStringLiteral("Keep answers with their command:")));
        QVERIFY(!popup->keepAnswersSwitch()->isChecked());
        QTest::mouseClick(popup->keepAnswersSwitch(), Qt::LeftButton);
        QVERIFY(data().isFilterKeepingAnswers());
        QVERIFY(popup->keepAnswersSwitch()->isChecked());
        QCOMPARE(shown(), QStringList({"pong 1", "pong 2"}));

        // Escape closes it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : overlay,
                        Qt::Key_Escape);
        QTRY_VERIFY(!DialogOverlay::topMost(m_host.get()));

        // A click outside closes it as well.
        QTest::mouseClick(m_filter->settingsButton(), Qt::LeftButton);
        overlay = DialogOverlay::topMost(m_host.get());
        QVERIFY(overlay);
        // A click at (3, 3) of the overlay, outside the popup, closes it.
        QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QTRY_VERIFY(!DialogOverlay::topMost(m_host.get()));
    }
};

// Builds the QApplication and runs each private slot with init() before and cleanup() after.
QTEST_MAIN(TestResponseFilter)
#include "test_response_filter.moc"
