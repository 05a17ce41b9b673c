/*
 * Drives the view settings dialog through its widgets and checks two things. Each change reaches
 * ViewSettingsStore at once, and the settings file is written only after the dialog has closed.
 * Each test builds its own Fixture, which shows the shell when needed and opens the dialog with a
 * close callback that saves the view settings and sets a flag. Shared helpers pick list entries,
 * click switches, and read or write the settings file by name. retype replaces a line edit's text
 * with real key presses, so the field's own input filtering decides what is kept.
 */
#include "dialog_test_helpers.h"
#include "pages/settings/choice_list.h"
#include "pages/settings/view_settings_dialog.h"
#include "state/view_settings_store.h"
#include "ui/theme_selector.h"
#include "ui/toggle_switch.h"

#include <QLineEdit>
#include <QPushButton>

using namespace popup_test;

namespace {
// The name the store saves its settings under, as a QString for the helpers that read and write
// files by name.
const QString fileName = QString::fromLatin1(ViewSettingsStore::fileName);

// The view dialog opened over the shell; like the icon bar, the settings are
// written once the dialog has closed in whatever way.
struct Fixture : Harness {
    // The dialog under test, set by open.
    ViewSettingsDialog* popup = nullptr;
    // Set by openDialog once the dialog has closed in any way; tests wait for it with QTRY_VERIFY
    // before reading the file.
    bool closed = false;

    // Calls show only while app is not yet set, so a second open reuses the shown shell. Resets
    // closed so that a later wait sees only this dialog's close. Saving runs in the close
    // callback, which is why the file stays empty while the dialog is open.
    void open() {
        if (!app)
            show();
        closed = false;
        popup = new ViewSettingsDialog(root->holdersFor<ViewSettingsDialog>());
        ViewSettingsStore* view = &root->viewSettingsStore();
        openDialog(
            home(), popup, [view] { view->saveViewSettings(); }, &closed);
        QVERIFY(QTest::qWaitForWindowExposed(popup));
    }
    ViewSettingsStore& view() { return root->viewSettingsStore(); }
    const ViewSettings& settings() { return view().viewSettings(); }
};

// Select all and then Delete clears the field through the keyboard, so an empty text leaves an
// empty field. Each character of text then passes through the field's key handling one at a time;
// for example, "5a0b" ends as "50" because both letters are refused.
void retype(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}
} // namespace

// Each slot opens its own Fixture, so no dialog or store state carries over from one test to the
// next.
class TestViewSettingsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsRowsAndStoredValues();
    void switchesAndListsApplyAtOnce();
    void chatStyleFollowsShowCommands();
    void responseLimitField_data();
    void responseLimitField();
    void closingWritesTheFile_data();
    void closingWritesTheFile();
    void oddFontSizeShownAsItsOwnEntry();
    void themeSelectorInTitleRow();
};

// A fresh fixture shows the defaults: hhmmss timestamps, 13.0 pt, auto orientation and a limit of
// 1000. Chat style is disabled because show commands starts off.
void TestViewSettingsDialog::showsRowsAndStoredValues() {
    Fixture f;
    f.open();
    QCOMPARE(f.popup->titleLabel()->text(), QStringLiteral("View Settings"));
    QCOMPARE(f.popup->actionButton()->text(), QStringLiteral("OK"));
    QStringList labels;
    // Gathers the text of every label in the dialog, so each row is found by its caption wherever
    // it sits in the layout.
    for (QLabel* label : f.popup->findChildren<QLabel*>())
        labels << label->text();
    for (const char* text :
         {"Timestamp:", "Rx as Hex:", "Commands as Hex:", "Show commands:", "Show line endings:",
          "Chat Style:", "Line numbers:", "Font Size:", "Orientation:", "Response Limit:"})
        QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
    QCOMPARE(
        entries(f.popup->timestampList()),
        (QStringList{"none", "hhmmss", "hhmmssSSS", "ms", "since command", "since previous line"}));
    QCOMPARE(entries(f.popup->fontSizeList()),
             (QStringList{"13.0 pt", "16.0 pt", "26.0 pt", "36.0 pt", "48.0 pt"}));
    QCOMPARE(entries(f.popup->orientationList()), (QStringList{"horizontal", "vertical", "auto"}));
    QCOMPARE(f.popup->orientationRow()->toolTip(), QStringLiteral("CTRL+1 to toggle"));
    QCOMPARE(f.popup->timestampList()->currentText(), QStringLiteral("hhmmss"));
    QCOMPARE(f.popup->fontSizeList()->currentText(), QStringLiteral("13.0 pt"));
    QCOMPARE(f.popup->orientationList()->currentText(), QStringLiteral("auto"));
    QCOMPARE(f.popup->responseLimitField()->text(), QStringLiteral("1000"));
    QCOMPARE(f.popup->responseLimitField()->width(), 100);
    QVERIFY(!f.popup->chatStyleSwitch()->isEnabled());
}

// Each list choice or switch click writes into the store at once and emits changed. The count of
// changes is checked only as a lower bound.
void TestViewSettingsDialog::switchesAndListsApplyAtOnce() {
    Fixture f;
    f.open();
    QSignalSpy changes(&f.view(), &ViewSettingsStore::changed);
    choose(f.popup->timestampList(), QStringLiteral("ms"));
    QCOMPARE(f.settings().tsFormat, TimestampFormat::ms);
    click(f.popup->rxAsHexSwitch());
    QCOMPARE(f.settings().rxAsHex, true);
    click(f.popup->txAsHexSwitch());
    QCOMPARE(f.settings().txAsHex, true);
    click(f.popup->showLineEndingsSwitch());
    QCOMPARE(f.settings().showLineEndings, true);
    QCOMPARE(f.settings().showLineNumbers, false);
    click(f.popup->lineNumbersSwitch());
    QCOMPARE(f.settings().showLineNumbers, true);
    choose(f.popup->fontSizeList(), QStringLiteral("26.0 pt"));
    QCOMPARE(f.settings().fontSize, 26.0);
    choose(f.popup->orientationList(), QStringLiteral("vertical"));
    QCOMPARE(f.settings().orientation, MainWindowOrientation::vertical);
    QVERIFY(changes.count() >= 6);
    // The shortcut changes the orientation behind the dialog; the list follows.
    f.view().toggleOrientation(QSizeF(900, 700));
    QCOMPARE(f.popup->orientationList()->currentText(), QStringLiteral("horizontal"));
    // Nothing is saved yet; the file is written only when the dialog closes.
    QVERIFY(f.readSettings(fileName).isEmpty());
}

// Chat style depends on show commands. Turning show commands off clears chat style, unchecks its
// switch and disables it. Turning show commands on again re-enables the switch but leaves chat
// style off.
void TestViewSettingsDialog::chatStyleFollowsShowCommands() {
    Fixture f;
    f.open();
    ToggleSwitch* show = f.popup->showCommandsSwitch();
    ToggleSwitch* chat = f.popup->chatStyleSwitch();
    click(show);
    QVERIFY(f.settings().showCommands);
    QVERIFY(chat->isEnabled());
    click(chat);
    QVERIFY(f.settings().chatStyle);
    QVERIFY(chat->isChecked());

    click(show);
    QVERIFY(!f.settings().showCommands);
    QVERIFY(!f.settings().chatStyle);
    QVERIFY(!chat->isChecked());
    QVERIFY(!chat->isEnabled());
    // A click on the disabled switch changes nothing.
    QTest::mouseClick(chat, Qt::LeftButton, Qt::NoModifier, chat->rect().center());
    QVERIFY(!f.settings().chatStyle);

    click(show);
    QVERIFY(f.settings().showCommands);
    QVERIFY(!f.settings().chatStyle);
    QVERIFY(chat->isEnabled());
}

// The typed text is filtered before the limit is parsed: letters, minus signs and blanks never
// appear, and an empty field stores 0. A value just past the 64-bit maximum, 9223372036854775808,
// stays on screen but stores 0, while 9223372036854775807 is stored as typed. Leading zeros are
// shown but parse as 7.
void TestViewSettingsDialog::responseLimitField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<long long>("limit");
    QTest::newRow("number") << "250"
                            << "250" << 250LL;
    QTest::newRow("empty") << ""
                           << "" << 0LL;
    QTest::newRow("letters are refused") << "5a0b"
                                         << "50" << 50LL;
    QTest::newRow("minus and blank refused") << "-7 "
                                             << "7" << 7LL;
    QTest::newRow("largest 64-bit") << "9223372036854775807"
                                    << "9223372036854775807" << 9223372036854775807LL;
    QTest::newRow("too large for 64 bits") << "9223372036854775808"
                                           << "9223372036854775808" << 0LL;
    QTest::newRow("leading zeros") << "007"
                                   << "007" << 7LL;
}

void TestViewSettingsDialog::responseLimitField() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(long long, limit);
    Fixture f;
    f.open();
    retype(f.popup->responseLimitField(), typed);
    QCOMPARE(f.popup->responseLimitField()->text(), shown);
    QCOMPARE(f.settings().responseLimit, limit);
}

// Three ways of closing, given as a number to the switch in the test: 0 is the OK button, 1 is a
// click on the overlay outside the dialog, and 2 is Escape in the response field.
void TestViewSettingsDialog::closingWritesTheFile_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("OK") << 0;
    QTest::newRow("click outside") << 1;
    QTest::newRow("Escape") << 2;
}

// The comparison is byte for byte. Key order, the 16.0 spelling and the default value of every
// other key are all checked, and each closing path must produce the same bytes.
void TestViewSettingsDialog::closingWritesTheFile() {
    QFETCH(int, how);
    Fixture f;
    f.open();
    choose(f.popup->fontSizeList(), QStringLiteral("16.0 pt"));
    retype(f.popup->responseLimitField(), QStringLiteral("42"));
    QVERIFY(f.readSettings(fileName).isEmpty());
    switch (how) {
    case 0:
        click(f.popup->actionButton());
        break;
    case 1:
        clickOutside(f.overlay());
        break;
    default:
        QTest::keyClick(f.popup->responseLimitField(), Qt::Key_Escape);
        break;
    }
    QTRY_VERIFY(f.closed);
    QCOMPARE(f.readSettings(fileName),
             QByteArray(R"({"chat_style":false,"ts_format":1,"rx_hex":false,"tx_hex":false,)"
                        R"("show_cmd":false,"show_line_endings":false,"font_size":16.0,)"
                        R"("orientation":2,"response_limit":42,"show_line_numbers":false})"));
}

// A stored size that is not in the fixed list is inserted in sorted position and selected.
// Choosing a listed size drops it again, leaving the five fixed entries.
void TestViewSettingsDialog::oddFontSizeShownAsItsOwnEntry() {
    Fixture f;
    f.writeSettings(fileName, R"({"font_size":20.5,"response_limit":77})");
    f.open();
    QCOMPARE(f.settings().fontSize, 20.5);
    QCOMPARE(entries(f.popup->fontSizeList()),
             (QStringList{"13.0 pt", "16.0 pt", "20.5 pt", "26.0 pt", "36.0 pt", "48.0 pt"}));
    QCOMPARE(f.popup->fontSizeList()->currentText(), QStringLiteral("20.5 pt"));
    QCOMPARE(f.popup->responseLimitField()->text(), QStringLiteral("77"));
    choose(f.popup->fontSizeList(), QStringLiteral("48.0 pt"));
    QCOMPARE(f.settings().fontSize, 48.0);
    QCOMPARE(f.popup->fontSizeList()->count(), 5);
}

// The theme selector sits in the title row and switches the theme without closing the dialog.
void TestViewSettingsDialog::themeSelectorInTitleRow() {
    Fixture f;
    f.open();
    ThemeSelector* selector = f.popup->themeSelector();
    QVERIFY(selector->isVisible());
    // At the right end of the title row.
    const QRect title = f.popup->titleLabel()->geometry();
    QVERIFY(selector->geometry().left() >= title.right());
    // A difference of less than 12 pixels between the two centres counts as the same row.
    QVERIFY(qAbs(selector->geometry().center().y() - title.center().y()) < 12);
    QCOMPARE(selector->toolTip(), QStringLiteral("Switch to dark theme"));
    click(selector);
    QCOMPARE(f.root->themeModeSetting().value(), ThemeMode::dark);
    // The tooltip and the stylesheet are polled with QTRY, since they may update after the click
    // returns.
    QTRY_COMPARE(selector->toolTip(), QStringLiteral("Switch to light theme"));
    // The open dialog takes on the dark colours at once.
    QTRY_VERIFY(f.popup->styleSheet().contains(ThemeStyle::css(darkTheme().surface)));
    QVERIFY(!f.closed);
}

QTEST_MAIN(TestViewSettingsDialog)
#include "test_view_settings_dialog.moc"
