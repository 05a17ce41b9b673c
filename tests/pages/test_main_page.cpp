/*
 * Builds the whole main page on a full AppRoot with a FakePlatform and a PtySerialPortApi serial
 * layer, then checks it through real key and mouse events. The tests cover the frame's geometry
 * and orientation, and which keys the page takes from text fields and from the editor. They cover
 * how the icon bar and status bar follow a connection, and how dialog overlays hold the keyboard
 * and give the focus back. They also cover exporting, recording and replaying the log, and
 * keyboard control of the file tabs. Asynchronous work is awaited with QCoro::waitFor or polled
 * with the QTRY_ macros. The platform is given queued chooser answers and records each chooser
 * request.
 */
#include "app/app_root.h"
#include "core/notice_queue.h"
#include "model/connection_settings.h"
#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "pages/command/command_tab_bar.h"
#include "pages/command/command_tab_bar_tab.h"
#include "pages/icon_bar/icon_bar.h"
#include "pages/main_page.h"
#include "pages/response/response_filter.h"
#include "pages/response/response_link_chooser.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "pages/settings/comm_settings_dialog.h"
#include "pages/settings/connection_dialog.h"
#include "pages/settings/view_settings_dialog.h"
#include "pages/status_bar/replay_dialog.h"
#include "pages/status_bar/status_bar.h"
#include "pages/terminal/terminal_view.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/program_settings_store.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/run_engine.h"
#include "state/session_recorder.h"
#include "state/session_replay.h"
#include "state/view_settings_store.h"
#include "support/fake_platform.h"
#include "support/pty_serial_port_api.h"
#include "ui/default_splitter.h"
#include "ui/dialog_overlay.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/focus_anchor.h"
#include "ui/icon_button.h"
#include "ui/split_widget.h"
#include "ui/theme.h"
#include "ui/theme_mode.h"
#include "ui/theme_style.h"
#include "ui/toggle_switch.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>
#include <memory>
#include <semaphore>

// Lets ThemeMode travel through QVariant, which a QTest data column of that type needs.
Q_DECLARE_METATYPE(ThemeMode)

namespace {
// Awaits the task and only then sets *done. A caller that does not block can thus start settings
// work and poll done with QTRY_VERIFY while the event loop runs.
QCoro::Task<void> markDone(QCoro::Task<void> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

// A MainPage, 1000 by 700 unless told otherwise, built from the root's holders and shown and
// exposed before a test goes on.
struct PageFixture {
    FakePlatform platform;
    std::unique_ptr<AppRoot> root =
        std::make_unique<AppRoot>(platform, std::make_shared<PtySerialPortApi>());
    std::unique_ptr<MainPage> page;

    // The page is constructed before root->start() and only then sized and shown. The layout and
    // orientation tests rely on that size.
    explicit PageFixture(QSize size = QSize(1000, 700)) {
        root->noticeQueue().setHostAttached(true);
        page = std::make_unique<MainPage>(root->holdersFor<MainPage>());
        root->start();
        page->resize(size);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }
    // The page is destroyed before the root whose holders it was built from.
    ~PageFixture() {
        page.reset();
        root.reset();
    }
    DeviceConnection& connector() { return root->deviceConnection(); }
    IconBar* bar() { return page->iconBar(); }
    StatusBar* status() { return page->statusBar(); }
};

void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}
} // namespace

class TestMainPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void frameLayoutAndMinimumSize();
    void autoOrientation_data();
    void autoOrientation();
    void ctrl1TogglesAlsoFromATextField();
    void editorKeysPassThroughThePage();
    void splitRecreatedWhenRecordReplaced();
    void terminalEmulationSwapsResponseSide();
    void barsAtFirstStart();
    void barsFollowAConnection();
    void settingsDialogsSaveWhenClosed();
    void dialogsKeepTheKeyboard_data();
    void dialogsKeepTheKeyboard();
    void escapeClosesOnlyTheTopDialog();
    void firstStartGuidesTheUser();
    void shortcutsRunTheBarsActions_data();
    void shortcutsRunTheBarsActions();
    void escapeLeavesTheEditor();
    void narrowestWindowHasNoOverlap_data();
    void narrowestWindowHasNoOverlap();
    void exportButtonWritesTheLog();
    void secondOpenLinkShowsLinksInTheLog();
    void linkChooserReadsAndShowsFocus_data();
    void linkChooserReadsAndShowsFocus();
    void exportShowsProgressAndCancels();
    void recordSwitchAndReplayButton();
    void keyboardIsInTheEditor();
    void tabKeysFromTheEditor();
    void tabsAndAutosaveTakeTheKeyboard();
    void statusAndRunShortcuts_data();
    void statusAndRunShortcuts();
};

// At 1000 by 700 the icon bar takes the top 65 pixels and the status bar the bottom 32, so the
// split gets 700 - 65 - 32 = 603 pixels starting at y 65. Inside a pane the tab bar starts at (8,
// 8) and is 30 high, so the editor and the response window begin at y 8 + 30 = 38. The platform is
// given a minimum window size of 400 by 400.
void TestMainPage::frameLayoutAndMinimumSize() {
    PageFixture f;
    QCOMPARE(f.platform.minimumSize, QSizeF(400, 400));
    QCOMPARE(f.bar()->geometry(), QRect(0, 0, 1000, 65));
    QCOMPARE(f.page->split()->geometry(), QRect(0, 65, 1000, 700 - 65 - 32));
    QCOMPARE(f.status()->geometry(), QRect(0, 700 - 32, 1000, 32));
    // Panes keep a margin of 8 and a 30-pixel header row.
    QCOMPARE(f.page->commandTabBar()->geometry(),
             QRect(8, 8, f.page->commandPane()->width() - 16, 30));
    QCOMPARE(f.page->commandEditor()->y(), 38);
    QCOMPARE(f.page->responseWindow()->y(), 38);
    // The filter sits 4 pixels in from the pane's sides.
    QCOMPARE(f.page->responseFilter()->mapTo(f.page->responsePane(), QPoint()).x(), 12);
    // The first pane of the split cannot shrink below 200 pixels.
    QCOMPARE(f.page->split()->minSizeForIndex(0), 200.0);
}

// A window wider than tall gets a horizontal split. A taller or square one gets a vertical split,
// so 800 by 800 counts as portrait.
void TestMainPage::autoOrientation_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("axis");
    QTest::newRow("landscape") << QSize(1000, 700) << int(Qt::Horizontal);
    QTest::newRow("portrait") << QSize(700, 1000) << int(Qt::Vertical);
    QTest::newRow("square counts as portrait") << QSize(800, 800) << int(Qt::Vertical);
}

// Checks the pane order on the chosen axis: stacked with equal x for vertical, side by side with
// equal y for horizontal.
void TestMainPage::autoOrientation() {
    QFETCH(QSize, size);
    QFETCH(int, axis);
    PageFixture f(size);
    QCOMPARE(f.page->effectiveOrientation(), Qt::Orientation(axis));
    QCOMPARE(f.page->split()->axis(), Qt::Orientation(axis));
    const QPoint cmd = f.page->commandPane()->pos();
    const QPoint resp = f.page->responsePane()->pos();
    if (axis == Qt::Vertical)
        QVERIFY(cmd.y() < resp.y() && cmd.x() == resp.x());
    else
        QVERIFY(cmd.x() < resp.x() && cmd.y() == resp.y());
    // Reshaping the window re-arranges the panes.
    f.page->resize(size.height() + 1, size.width());
    // Width and height swap, with one pixel added to the new width. 1000 by 700 becomes 701 by
    // 1000 and turns portrait, while 800 by 800 becomes 801 by 800 and turns landscape.
    QTRY_VERIFY(f.page->split()->axis() != Qt::Orientation(axis) || size.width() == size.height());
}

// A line edit placed inside the response filter: Ctrl+1 reaches the page from it, while Enter and
// Ctrl+A stay the field's own.
void TestMainPage::ctrl1TogglesAlsoFromATextField() {
    PageFixture f;
    auto* field = new QLineEdit(f.page->responseFilter());
    field->show();
    QSignalSpy returnPressed(field, &QLineEdit::returnPressed);
    field->setFocus();
    // The focus can arrive after setFocus returns, so it is polled.
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(f.page->split()->axis(), Qt::Horizontal);

    // From auto in a landscape window: the opposite of what auto shows.
    QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier);
    // The first Ctrl+1 stores an explicit vertical orientation in the view settings; the second
    // goes back to horizontal.
    QCOMPARE(f.root->viewSettingsStore().viewSettings().orientation,
             MainWindowOrientation::vertical);
    QCOMPARE(f.page->split()->axis(), Qt::Vertical);
    QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(f.page->split()->axis(), Qt::Horizontal);
    // Neither Ctrl+1 typed a 1 into the field.
    QVERIFY(field->text().isEmpty());

    // Enter in the field keeps its ordinary meaning; select-all stays the field's.
    field->setText(QStringLiteral("abc"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(returnPressed.count(), 1);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(field->selectedText(), QStringLiteral("abc"));
}

// Checks which editor keys become signals. Plain and keypad Enter both mean enter, Ctrl+S means
// save, and the Shift variants mean neither, giving the list enter, enter, save. The auto-repeat
// events of a held key count as further presses.
void TestMainPage::editorKeysPassThroughThePage() {
    PageFixture f;
    auto* editor = static_cast<CommandEditor*>(f.page->commandEditor());
    CommandEditorField* field = editor->field();
    // Start-up opens a file, which enables the field.
    QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), 10000);
    QStringList received;
    connect(field, &CommandEditorField::enterPressed, field,
            [&] { received << QStringLiteral("enter"); });
    connect(field, &CommandEditorField::savePressed, field,
            [&] { received << QStringLiteral("save"); });
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
    // With Shift these are no shortcuts.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(received, (QStringList{QStringLiteral("enter"), QStringLiteral("enter"),
                                    QStringLiteral("save")}));
    // Auto-repeat repeats the key.
    QTest::keyPress(field, Qt::Key_Return);
    // The last argument marks the event as auto-repeat. Together with the keyPress before it, this
    // takes the enter count from 2 to 4.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(field, &repeat);
    QCOMPARE(received.count(QStringLiteral("enter")), 4);
    // Ctrl+1 in the editor belongs to the page and types nothing.
    const QString before = field->toPlainText();
    QTest::keyClick(field, Qt::Key_1, Qt::ControlModifier);
    // From the default horizontal split, Ctrl+1 switches to vertical.
    QCOMPARE(f.page->split()->axis(), Qt::Vertical);
    QCOMPARE(field->toPlainText(), before);

    // Leaving the editor gives the focus back to the page, whose Ctrl+1 keeps working.
    field->clearFocus();
    // Clearing the editor's focus leaves the page itself focused; this is polled because it can
    // land late.
    QTRY_VERIFY(f.page->hasFocus());
    QTest::keyClick(f.page.get(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(f.page->split()->axis(), Qt::Horizontal);
    // The keypad's 1 is no shortcut.
    QTest::keyClick(f.page.get(), Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier);
    QCOMPARE(f.page->split()->axis(), Qt::Horizontal);
}

// A splitter drag changes the stored fractions without replacing the SplitWidget, whose
// replacements splitGeneration counts. Replacing the whole settings record builds a new split from
// the record's fractions and moves the panes into it.
void TestMainPage::splitRecreatedWhenRecordReplaced() {
    PageFixture f;
    ProgramSettingsStore& settings = f.root->programSettingsStore();
    SplitWidget* first = f.page->split();
    const int generation = f.page->splitGeneration();

    // A finished drag reports its fractions but keeps the split.
    QWidget* handle = first->splitter(0);
    const QPoint start = handle->mapToGlobal(handle->rect().center());
    // Press, a move 100 pixels to the left, and release, each sent to the handle with local and
    // global positions. The release reports no button held.
    for (auto [type, dx] : {std::pair{QEvent::MouseButtonPress, 0},
                            {QEvent::MouseMove, -100},
                            {QEvent::MouseButtonRelease, -100}}) {
        const QPoint g = start + QPoint(dx, 0);
        QMouseEvent e(type, QPointF(handle->mapFromGlobal(g)), QPointF(g), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(handle, &e);
    }
    QCOMPARE(f.page->splitGeneration(), generation);
    // After the drag, the first stored fraction is 0.4 to within 1e-9.
    QCOMPARE_LE(std::abs(settings.value().windowSplit[0] - 0.4), 1e-9);
    // The write goes through the file worker; it is on disk once the worker is idle.
    f.root->fileWorker().waitUntilIdle();
    QVERIFY(QFile::exists(f.platform.appDir() + "program_settings.json"));

    // A new record (after loading, after an autosave switch) starts the split over.
    ProgramSettings record = settings.value();
    record.windowSplit = {0.3, 0.7};
    settings.setValue(record);
    // Exactly one new split is built for the replaced record.
    QCOMPARE(f.page->splitGeneration(), generation + 1);
    QCOMPARE_LE(std::abs(f.page->split()->fractions()[0] - 0.3), 1e-9);
    // The command pane now lives in the new split and is shown, not left behind in the old one.
    QCOMPARE(f.page->commandPane()->parentWidget(), f.page->split());
    QVERIFY(f.page->commandPane()->isVisible());
}

// Turning terminal emulation on shows the terminal window in place of the response window and its
// filter. The terminal sits at the same y of 38, below the header row. Turning it off brings both
// back.
void TestMainPage::terminalEmulationSwapsResponseSide() {
    PageFixture f;
    QVERIFY(f.page->responseWindow()->isVisible());
    QVERIFY(!f.page->terminalWindow()->isVisible());
    f.root->commSettingsStore().terminalEmulation(true);
    QVERIFY(f.page->terminalWindow()->isVisible());
    QVERIFY(!f.page->responseWindow()->isVisible());
    QVERIFY(!f.page->responseFilter()->isVisible());
    QCOMPARE(f.page->terminalWindow()->y(), 38);
    f.root->commSettingsStore().terminalEmulation(false);
    QVERIFY(f.page->responseWindow()->isVisible());
    QVERIFY(f.page->responseFilter()->isVisible());
}

// Before any settings exist, Connect is disabled while the other icons work, and each tooltip puts
// the shortcut in parentheses. The status bar shows the cable icon, the no-link text, the
// disconnected lamp colour and zero counters. Export and clear stay enabled even with an empty
// log.
void TestMainPage::barsAtFirstStart() {
    PageFixture f;
    QCOMPARE(f.bar()->connectButton()->text(), QStringLiteral("Connect"));
    QVERIFY(!f.bar()->connectButton()->isEnabled());
    QVERIFY(f.bar()->connectionSettingsButton()->isEnabled());
    QVERIFY(f.bar()->openFileButton()->isEnabled());
    QVERIFY(f.bar()->viewSettingsButton()->isEnabled());
    QVERIFY(f.bar()->commSettingsButton()->isEnabled());
    // Each tooltip names the button and its shortcut.
    QCOMPARE(f.bar()->connectionSettingsButton()->toolTip(),
             QStringLiteral("Connection settings (Ctrl+Shift+L)"));
    QCOMPARE(f.bar()->openFileButton()->toolTip(), QStringLiteral("Open file (Ctrl+O)"));
    QCOMPARE(f.bar()->saveFileAsButton()->toolTip(), QStringLiteral("Save file as (Ctrl+Shift+S)"));
    QCOMPARE(f.bar()->viewSettingsButton()->toolTip(), QStringLiteral("View settings (Ctrl+.)"));
    QCOMPARE(f.bar()->commSettingsButton()->toolTip(),
             QStringLiteral("Communication settings (Ctrl+,)"));
    QCOMPARE(f.bar()->openFileButton()->accessibleDescription(), QStringLiteral("Open file"));

    QCOMPARE(f.status()->linkIcon(), QStringLiteral("cable"));
    // Before any link is chosen the bar says so, on screen too.
    QCOMPARE(f.status()->targetText(), QStringLiteral("No link chosen"));
    QCOMPARE(f.status()->findChild<ElidedLabel*>(QStringLiteral("target"))->shownText(),
             QStringLiteral("No link chosen"));
    // The lamp colour with no connection; the connected colour in the next test differs from it.
    QCOMPARE(f.status()->lampColor(), QColor::fromRgba(0xFFFF667A));
    QVERIFY(f.status()->connectedSinceText().isEmpty());
    QCOMPARE(f.status()->countersText(), QStringLiteral("Rx: 0 byte / Tx: 0 byte"));
    QVERIFY(f.status()->exportButton()->isEnabled());
    QVERIFY(f.status()->clearButton()->isEnabled());
    QCOMPARE(f.status()->exportButton()->toolTip(),
             QStringLiteral("Export the responses (Ctrl+E)"));

    // A serial link shows its port name behind the USB symbol.
    bool done = false;
    // done turns true only after the settings task has finished, so the checks below see its
    // result.
    markDone(f.connector().setConnectionSettings(ConnectionSettings(ConnectionType::serial, 115200,
                                                                    std::nullopt, std::nullopt,
                                                                    QStringLiteral("COM3")),
                                                 false),
             &done);
    QTRY_VERIFY(done);
    QCOMPARE(f.status()->linkIcon(), QStringLiteral("usb"));
    QCOMPARE(f.status()->targetText(), QStringLiteral("COM3"));
}

// A local TCP server plays the device. Settings pointing at it enable Connect. Clicking connects,
// turns the button into a red Disconnect, disables the settings button, and makes the status bar
// show the connected lamp and time. Bytes written by the server raise the Rx counter, and Clear
// zeroes the counters but keeps the time. A second click disconnects and restores the first state.
void TestMainPage::barsFollowAConnection() {
    PageFixture f;
    QTcpServer server;
    // Listens on a port the system picks; the settings below read it back from serverPort().
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> peers;
    // Collects each accepted socket so the test can write from the device side.
    connect(&server, &QTcpServer::newConnection, &server,
            [&] { peers << server.nextPendingConnection(); });

    bool done = false;
    markDone(f.connector().setConnectionSettings(ConnectionSettings(ConnectionType::tcp, 115200,
                                                                    QStringLiteral("127.0.0.1"),
                                                                    server.serverPort()),
                                                 false),
             &done);
    QTRY_VERIFY(done);
    QTRY_VERIFY(f.bar()->connectButton()->isEnabled());
    QCOMPARE(f.status()->targetText(), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));

    click(f.bar()->connectButton());
    QTRY_COMPARE_WITH_TIMEOUT(f.connector().connectionState(), DeviceConnectionState::connected,
                              10000);
    QCOMPARE(f.bar()->connectButton()->text(), QStringLiteral("Disconnect"));
    QVERIFY(f.bar()->connectButtonIsRed());
    QVERIFY(f.bar()->connectButton()->isEnabled());
    QVERIFY(!f.bar()->connectionSettingsButton()->isEnabled());
    QCOMPARE(f.status()->lampColor(), QColor::fromRgba(0xFF33FF0F));
    QVERIFY(f.status()->connectedSinceText().startsWith(QStringLiteral("Connected since: ")));
    // The time after the prefix is eight characters long.
    QCOMPARE(f.status()->connectedSinceText().size(),
             QStringLiteral("Connected since: ").size() + 8);

    // Bytes from the device reach the counters.
    QTRY_VERIFY(!peers.isEmpty());
    peers.first()->write("hello\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(f.connector().rxCount() > 0, 10000);
    // The expected text uses the connection's own rx count, however many bytes have been read by
    // then.
    QCOMPARE(f.status()->countersText(),
             QStringLiteral("Rx: %1 byte / Tx: 0 byte").arg(f.connector().rxCount()));
    // Clearing keeps the connect time and zeroes the counters.
    click(f.status()->clearButton());
    QCOMPARE(f.status()->countersText(), QStringLiteral("Rx: 0 byte / Tx: 0 byte"));
    QVERIFY(!f.status()->connectedSinceText().isEmpty());

    click(f.bar()->connectButton());
    QTRY_COMPARE_WITH_TIMEOUT(f.connector().connectionState(), DeviceConnectionState::disconnected,
                              10000);
    QCOMPARE(f.bar()->connectButton()->text(), QStringLiteral("Connect"));
    QVERIFY(!f.bar()->connectButtonIsRed());
    QVERIFY(f.bar()->connectionSettingsButton()->isEnabled());
    QCOMPARE(f.status()->lampColor(), QColor::fromRgba(0xFFFF667A));
    QVERIFY(f.status()->connectedSinceText().isEmpty());
}

// Each settings dialog is written to its file when it closes: the view settings after a click
// outside, the communication settings after Escape. The connection dialog stays open after a click
// on its content at (5, 5) and closes after a click on the overlay at (3, 3).
void TestMainPage::settingsDialogsSaveWhenClosed() {
    PageFixture f;
    const QString viewFile = f.platform.appDir() + "view_settings.json";
    const QString commFile = f.platform.appDir() + "comm_settings.json";
    // The view settings file is absent before the dialog closes, so its appearance below comes
    // from that close.
    QVERIFY(!QFile::exists(viewFile));

    click(f.bar()->viewSettingsButton());
    DialogOverlay* overlay = DialogOverlay::topMost(f.page.get());
    QVERIFY(overlay);
    // Ctrl+1 belongs to the page, not to an open dialog.
    QTest::keyClick(overlay, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(f.page->split()->axis(), Qt::Horizontal);
    // A click outside closes it and the view settings are written.
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTRY_VERIFY(QFile::exists(viewFile));

    click(f.bar()->commSettingsButton());
    overlay = DialogOverlay::topMost(f.page.get());
    QVERIFY(overlay);
    // Escape goes to the focused widget if there is one, else to the overlay.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : overlay,
                    Qt::Key_Escape);
    QTRY_VERIFY(QFile::exists(commFile));

    click(f.bar()->connectionSettingsButton());
    overlay = DialogOverlay::topMost(f.page.get());
    QVERIFY(overlay);
    QVERIFY(overlay->content());
    QTest::mouseClick(overlay->content(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::qWait(50);
    // The same overlay is still on top after the click on the content.
    QCOMPARE(DialogOverlay::topMost(f.page.get()), overlay);
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // Closing the connection dialog leaves no overlay behind.
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
}

namespace {
// The command editor with a few unsaved characters and the focus, the way a
// user leaves it before opening a dialog.
CommandEditorField* editWithFocus(PageFixture& f) {
    // With autosave off, the typed text stays as unsaved changes, which the close question in the
    // tests depends on.
    f.root->commandFileStore().setAutoSave(false);
    auto* field = static_cast<CommandEditor*>(f.page->commandEditor())->field();
    // Without a selected file there is nothing to type into, so nullptr is returned; callers
    // QVERIFY the result.
    if (!f.root->commandFileStore().selectedFile())
        return nullptr;
    click(field);
    QTest::keyClicks(field, QStringLiteral("ver"));
    // Returns the field only if the click left the focus in it, otherwise nullptr.
    return QApplication::focusWidget() == field ? field : nullptr;
}

// The widget that had the focus when a dialog opened: a click on a button
// that takes no focus itself passes it to the nearest parent that does.
struct FocusBeforeDialog {
    // The focus at construction time; the QPointer becomes null if that widget is deleted.
    QPointer<QWidget> widget = QApplication::focusWidget();
    QMetaObject::Connection watch =
        QObject::connect(qApp, &QApplication::focusChanged, [this](QWidget*, QWidget* now) {
            if (now && !DialogOverlay::topMost(now))
                widget = now;
        });
    // Disconnects because the handler captures this, which must not be used after destruction.
    ~FocusBeforeDialog() { QObject::disconnect(watch); }
};

// True when the focus is the dialog itself or any widget inside it; false when nothing has the
// focus.
bool focusInside(const QWidget* dialog) {
    const QWidget* focused = QApplication::focusWidget();
    return focused && (focused == dialog || dialog->isAncestorOf(focused));
}
} // namespace

// One row per dialog: three opened from icon bar buttons, one from the response filter's settings
// button, and the question shown when a file with unsaved changes is closed.
void TestMainPage::dialogsKeepTheKeyboard_data() {
    QTest::addColumn<QString>("dialog");
    for (const char* name : {"view settings", "communication settings", "connection settings",
                             "filter settings", "close question"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// For each dialog: it takes the focus away from the edited editor, and Tab and Shift+Tab go round
// inside it. Nothing behind it accepts focus, keys or clicks. Escape closes it and puts the focus
// back. The editor's text and the single file survive throughout.
void TestMainPage::dialogsKeepTheKeyboard() {
    QFETCH(QString, dialog);
    PageFixture f;
    CommandEditorField* field = editWithFocus(f);
    QVERIFY(field);
    const QString text = field->toPlainText();
    // The unsaved flag can be set after the typing, so it is polled.
    QTRY_VERIFY(f.root->commandFileStore().selectedFile()->hasUnsavedChanges);

    FocusBeforeDialog before;
    // Opens the chosen dialog the way a user would. For the close question, the test asks to close
    // the selected file, which has unsaved changes, so the question opens instead.
    if (dialog == "view settings")
        click(f.bar()->viewSettingsButton());
    else if (dialog == "communication settings")
        click(f.bar()->commSettingsButton());
    else if (dialog == "connection settings")
        click(f.bar()->connectionSettingsButton());
    else if (dialog == "filter settings")
        click(static_cast<ResponseFilter*>(f.page->responseFilter())->settingsButton());
    else
        static_cast<CommandTabBar*>(f.page->commandTabBar())
            ->onTabClosePressed(f.root->commandFileStore().selectedFile());
    DialogOverlay* overlay = DialogOverlay::topMost(f.page.get());
    QVERIFY(overlay);
    // The recorded widget lies outside the dialog, so it is where the focus must return to.
    QVERIFY(before.widget && !overlay->isAncestorOf(before.widget));
    QWidget* restore = before.widget;
    QVERIFY(focusInside(overlay));
    QWindow* window = f.page->windowHandle();

    // Tab goes round inside the dialog and comes back to where it started;
    // Shift+Tab goes the same round backwards.
    QList<QWidget*> forward{QApplication::focusWidget()};
    // Up to 40 Tabs, recording each stop until the focus comes back to the first one. The 40
    // bounds the loop should the focus never return, and the compare after the loop then fails.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY2(focusInside(overlay), qPrintable(QString("after %1 Tab").arg(i + 1)));
        if (QApplication::focusWidget() == forward.first())
            break;
        forward << QApplication::focusWidget();
    }
    QCOMPARE(QApplication::focusWidget(), forward.first());
    QList<QWidget*> backward;
    // As many Shift+Tabs as stops were found, each stop prepended. For stops a, b, c the keys
    // visit c, b, a and the list becomes a, b, c again, equal to forward.
    for (qsizetype i = 0; i < forward.size(); ++i) {
        QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(focusInside(overlay));
        backward.prepend(QApplication::focusWidget());
    }
    QCOMPARE(backward, forward);

    // Nothing behind takes the focus or the keys, even when asked directly.
    field->setFocus(Qt::OtherFocusReason);
    QVERIFY(focusInside(overlay));
    // The keys are sent straight to the field, yet its text is unchanged below.
    QTest::keyClicks(field, QStringLiteral("xyz"));
    QTest::keyClick(field, Qt::Key_Return);
    // A click on the editor's place lands on the dialog, never behind it.
    const QPoint onEditor = field->mapTo(f.page.get(), field->rect().center());
    // childAt at the editor's centre finds the overlay or one of its children, so a click there
    // does not reach the editor.
    QWidget* hit = f.page->childAt(onEditor);
    QVERIFY(hit == overlay || overlay->isAncestorOf(hit));
    QCOMPARE(field->toPlainText(), text);
    QCOMPARE(DialogOverlay::topMost(f.page.get()), overlay);

    // Escape closes it and the focus is back where it was (the editor when
    // that was the page itself); the editor still has just what was typed before.
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    // If the page itself had the focus before the dialog, the focus passes on to the editor.
    QCOMPARE(QApplication::focusWidget(), restore == f.page.get() ? field : restore);
    QCOMPARE(field->toPlainText(), text);
    // Escape on the close question keeps the file, so there is still exactly one.
    QCOMPARE(f.root->commandFileStore().files().size(), size_t(1));
}

// Two stacked overlays: a scaffold dialog holding a single line edit opens over the communication
// settings. The lower dialog counts as behind, so it cannot take the focus, and Tab stays on the
// only field of the top one. Each Escape closes one overlay. The focus returns first to the widget
// that was focused inside the lower dialog, then to where it was before either opened.
void TestMainPage::escapeClosesOnlyTheTopDialog() {
    PageFixture f;
    CommandEditorField* field = editWithFocus(f);
    QVERIFY(field);
    FocusBeforeDialog before;
    click(f.bar()->commSettingsButton());
    QWidget* restore = before.widget;
    DialogOverlay* settings = DialogOverlay::topMost(f.page.get());
    QVERIFY(settings);
    QWindow* window = f.page->windowHandle();
    // One Tab puts the focus on a widget inside the settings dialog; the focus must return to that
    // widget once the top dialog closes.
    QTest::keyClick(window, Qt::Key_Tab);
    QWidget* inSettings = QApplication::focusWidget();
    QVERIFY(focusInside(settings));

    auto* answer = new QLineEdit;
    [[maybe_unused]] auto shown = showScaffoldDialog(f.page.get(), answer);
    DialogOverlay* top = DialogOverlay::topMost(f.page.get());
    QVERIFY(top && top != settings);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(answer));
    // The dialog below is as much behind as the page is.
    inSettings->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(answer));
    // The line edit is the top dialog's only stop, so Tab leaves the focus where it is.
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(answer));

    QTest::keyClick(window, Qt::Key_Escape);
    // After the scaffold dialog closes, the settings overlay is on top again.
    QTRY_COMPARE(DialogOverlay::topMost(f.page.get()), settings);
    QCOMPARE(QApplication::focusWidget(), inSettings);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    QCOMPARE(QApplication::focusWidget(), restore == f.page.get() ? field : restore);
}

// With carriage return as the received line ending and no timestamps, OK followed by CR becomes a
// single entry. The directory chooser is answered with a folder under the documents path. The
// export raises one success notice naming that folder and writes one file whose whole content is
// the line shown, with no trailing line break.
void TestMainPage::exportButtonWritesTheLog() {
    PageFixture f;
    f.root->commSettingsStore().rxLineEnding(LineEnding::cr);
    f.root->viewSettingsStore().tsFormat(TimestampFormat::none);
    f.root->responseLog().handleData("OK\r");
    const QString folder = f.platform.documentsPath() + "/exported";
    QDir().mkpath(folder);
    // The answer the platform gives to the next directory choice.
    f.platform.pickDirectoryAnswers.push_back(folder);
    QSignalSpy notices(&f.root->noticeQueue(), &NoticeQueue::noticeRaised);
    click(f.status()->exportButton());
    QTRY_COMPARE(notices.count(), 1);
    QVERIFY(notices.at(0).at(0).value<Notice>().text.startsWith("Successfully exported data to " +
                                                                folder + "/"));
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile file(folder + "/" + files[0]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Response: OK"));
}

// Two links to two devices over loopback TCP: once the second one opens,
// the list's entries carry chips, the chooser stands beside the filter and
// the export names each line's link by its current name.
void TestMainPage::secondOpenLinkShowsLinksInTheLog() {
    PageFixture f;
    f.root->commSettingsStore().rxLineEnding(LineEnding::lf);
    f.root->viewSettingsStore().tsFormat(TimestampFormat::none);
    QTcpServer reader;
    QTcpServer plc;
    // Port 0 lets the system pick a free port for each server.
    QVERIFY(reader.listen(QHostAddress::LocalHost, 0));
    QVERIFY(plc.listen(QHostAddress::LocalHost, 0));
    auto settingsOf = [](const QTcpServer& server) {
        return ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"),
                                  server.serverPort());
    };
    CommSettings comm;
    comm.rxLineEnding = LineEnding::lf;
    // A second link named PLC with its own settings, not yet opened.
    LiveLink* second = f.root->addLink(QStringLiteral("PLC"), settingsOf(plc), comm);
    QVERIFY(second);
    // The first link is pointed at the other server; waitFor returns once the settings are
    // applied.
    QCoro::waitFor(f.connector().setConnectionSettings(settingsOf(reader), false));
    auto* filter = f.page->findChild<ResponseFilter*>();
    QVERIFY(filter);
    auto* window = static_cast<ResponseWindow*>(f.page->responseWindow());

    QCoro::waitFor(f.connector().open());
    QTRY_VERIFY(reader.hasPendingConnections());
    reader.nextPendingConnection()->write("READY\n");
    QTRY_COMPARE(f.root->responseLog().fullCollection().size(), 1);
    window->view()->refreshNow();
    // While only one link has been open, the chooser stays hidden and entries carry no link chip.
    QVERIFY(filter->linkChooser()->isHidden());
    QVERIFY(window->view()->entryChipRect(0).isNull());

    QCoro::waitFor(second->connection().open());
    QTRY_VERIFY(plc.hasPendingConnections());
    plc.nextPendingConnection()->write("PLC READY\n");
    QTRY_COMPARE(f.root->responseLog().fullCollection().size(), 2);
    // The chooser appears once a second link has been open; this is polled.
    QTRY_VERIFY(filter->linkChooser()->isVisible());
    window->view()->refreshNow();
    // Each entry names its link in brackets: the first link as Device, the second as PLC.
    QCOMPARE(window->view()->entryText(0), QStringLiteral("[Device] READY"));
    QCOMPARE(window->view()->entryText(1), QStringLiteral("[PLC] PLC READY"));
    QVERIFY(!window->view()->entryChipRect(1).isNull());

    LinkStore& store = f.root->linkStore();
    // The rename returns an empty string here. The export below then labels the earlier line with
    // the new name, Gate.
    QCOMPARE(store.renameLink(store.firstId(), QStringLiteral("Gate")), QString());
    const QString folder = f.platform.documentsPath() + "/exported";
    QDir().mkpath(folder);
    f.platform.pickDirectoryAnswers.push_back(folder);
    click(f.status()->exportButton());
    QTRY_COMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    QFile file(folder + "/" + QDir(folder).entryList(QDir::Files).first());
    // The file can exist before its content is written, so its size is polled as well.
    QTRY_VERIFY(file.size() > 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Response: [Gate] READY\nResponse: [PLC] PLC READY"));
    // Both links are closed before the fixture goes away.
    QCoro::waitFor(second->connection().close());
    QCoro::waitFor(f.connector().close());
}

void TestMainPage::linkChooserReadsAndShowsFocus_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The chooser's text reads on the page in either theme (measured on the
// drawn pixels: the most common colour is the background, the one farthest
// from it the text), and keyboard focus rings it like the other buttons.
void TestMainPage::linkChooserReadsAndShowsFocus() {
    QFETCH(bool, dark);
    PageFixture f;
    const AppTheme& theme = dark ? darkTheme() : lightTheme();
    ThemeStyle::apply(f.page.get(), theme);
    // Makes the log show links, which brings out the chooser without opening a second link.
    f.root->responseLog().setShowsLinks();
    ResponseLinkChooser* chooser = f.page->findChild<ResponseFilter*>()->linkChooser();
    QTRY_VERIFY(chooser->isVisible());
    QCOMPARE(chooser->text(), QStringLiteral("All links"));
    // On the page: the button itself is transparent.
    auto drawn = [&f, chooser] {
        // Grabs the page over the chooser's area, so the colour behind the transparent button is
        // included. The image is converted to RGB32 so that pixels compare by value.
        const QRect area(chooser->mapTo(f.page.get(), QPoint(0, 0)), chooser->size());
        return f.page->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage image = drawn();
    // Counts each pixel colour; the most frequent one is taken as the background.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Starts at 1 and keeps the highest contrast ratio of any counted colour against the
    // background, which must reach 4.5.
    qreal best = 1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        best = qMax(best, contrastRatio(QColor(it.key()), QColor(background)));
    QVERIFY2(best >= 4.5, qPrintable(QString::number(best)));

    // The ring: the left edge's middle is the ring's colour only with focus.
    const QPoint edge(1, image.height() / 2);
    // Without focus, the pixel one in from the left edge at half height is not the ring colour.
    QVERIFY(QColor(image.pixel(edge)) != theme.focusRing);
    chooser->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(chooser->hasFocus());
    // After focus with the Tab reason, the same pixel in a fresh grab takes the ring colour. This
    // is polled because repainting can lag.
    QTRY_COMPARE(QColor(drawn().pixel(edge)), theme.focusRing);
}

// While the worker writes, the status bar shows a thin progress bar and a
// cancel button, and the export button waits; cancelling leaves no file.
void TestMainPage::exportShowsProgressAndCancels() {
    PageFixture f;
    f.root->commSettingsStore().rxLineEnding(LineEnding::cr);
    QByteArray lines;
    // 60000 short lines, each ended by CR, become 60000 entries, the count the progress tooltip
    // shows.
    for (int i = 0; i < 60000; ++i)
        lines += "EPC " + QByteArray::number(i) + "\r";
    f.root->responseLog().handleData(lines);
    // held is released by the worker when it reaches its first slice, and proceed keeps the worker
    // there until the test lets it go. Both start at zero, so each acquire waits for its release.
    std::binary_semaphore held{0};
    std::binary_semaphore proceed{0};
    ResponseExport& exporter = f.root->responseExport();
    // Only the first call blocks: the mutable first flag is cleared on that call, and later slices
    // pass straight through.
    exporter.setSliceObserver([&, first = true](qsizetype) mutable {
        if (!first)
            return;
        first = false;
        held.release();
        proceed.acquire();
    });
    const QString folder = f.platform.documentsPath() + "/exported";
    QDir().mkpath(folder);
    f.platform.pickDirectoryAnswers.push_back(folder);
    StatusBar* status = f.status();
    QVERIFY(!status->jobProgress()->isVisible());
    QVERIFY(!status->cancelButton()->isVisible());
    click(status->exportButton());
    // try_acquire does not block, so qWaitFor keeps the event loop running while it polls, for up
    // to 10 seconds, until the worker is parked in the observer.
    QVERIFY(QTest::qWaitFor([&] { return held.try_acquire(); }, 10000));
    // While the worker is parked, the export button is disabled.
    QVERIFY(!status->exportButton()->isEnabled());
    // From the first progress report on.
    QTRY_VERIFY(status->jobProgress()->isVisible());
    QVERIFY(status->cancelButton()->isVisible());
    QCOMPARE(status->cancelButton()->toolTip(), QStringLiteral("Cancel export"));
    QCOMPARE(status->cancelButton()->accessibleName(), QStringLiteral("Cancel export"));
    QCOMPARE(status->jobProgress()->accessibleName(), QStringLiteral("Export progress"));
    // The entry count is shown with a thousands separator.
    QTRY_VERIFY(status->jobProgress()->toolTip().startsWith("Exporting 60,000 entries: "));
    // The window stays responsive: the page repaints and takes input meanwhile.
    f.page->repaint();
    // Notices are counted from here on, so only those raised by the cancel and what follows it are
    // seen.
    QSignalSpy notices(&f.root->noticeQueue(), &NoticeQueue::noticeRaised);
    // Cancel is clicked while the worker is still parked and only then released, so the worker
    // resumes into a cancelled export.
    click(status->cancelButton());
    proceed.release();
    QTRY_VERIFY(!exporter.isBusy());
    QVERIFY(!status->jobProgress()->isVisible());
    QVERIFY(!status->cancelButton()->isVisible());
    QVERIFY(status->exportButton()->isEnabled());
    // Hidden files are listed too, so no partial file is left behind either.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    // A cancelled export raises no notice.
    QCOMPARE(notices.count(), 0);
}

// The Record switch starts and stops a recording; the replay button plays
// one through the real chooser seam and the pace dialog.
void TestMainPage::recordSwitchAndReplayButton() {
    PageFixture f;
    SessionRecorder& recorder = f.root->sessionRecorder();
    ToggleSwitch* record = f.status()->recordSwitch();
    QVERIFY(!record->isChecked());
    // The first click starts a recording whose file exists at once and whose path appears in the
    // switch's tooltip; the second click stops it.
    click(record);
    QVERIFY(recorder.isRecording());
    QVERIFY(record->isChecked());
    QVERIFY(QFile::exists(recorder.filePath()));
    QVERIFY(record->toolTip().contains(recorder.filePath()));
    click(record);
    QVERIFY(!recorder.isRecording());
    QVERIFY(!record->isChecked());

    const QString path = f.platform.documentsPath() + "/session.jsonl";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(CaptureWriter::headerLine(1, QDateTime::currentDateTime()));
    file.write(CaptureWriter::dataLine(2, CaptureDirection::tx, "ver\r", LineEnding::cr));
    file.write(CaptureWriter::dataLine(3, CaptureDirection::rx, "1.0\r"));
    file.close();
    // The file chooser answers with this path. The request is recorded in chooserCalls with the
    // title and the recorder's folder.
    f.platform.pickFilesAnswers.push_back({path});
    click(f.status()->replayButton());
    ReplayDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = f.page->findChild<ReplayDialog*>()));
    QCOMPARE(f.platform.chooserCalls.last(),
             QStringLiteral("pickFiles:Open recording:") + recorder.folder());
    // The fastest pace is picked; the checks below poll until the replay has ended.
    click(dialog->fastestButton());
    const ResponseLog& log = f.root->responseLog();
    // Into an empty log without a question, between two separators.
    QTRY_COMPARE(log.fullCollection().size(), 4);
    QVERIFY(!f.root->sessionReplay().isPlaying());
    // The entries in order: the opening separator, the sent command, the received 1.0 without its
    // CR, and the closing separator naming the file.
    QVERIFY(log.fullCollection().entry(0).isSeparator);
    QVERIFY(log.fullCollection().entry(1).isCommand);
    QCOMPARE(log.fullCollection().entry(2).bytes.toByteArray(), QByteArray("1.0"));
    QCOMPARE(log.fullCollection().entry(3).bytes.toByteArray(),
             QByteArrayLiteral("End of replay of session.jsonl"));
    QCOMPARE(f.status()->replayButton()->iconName(), QStringLiteral("play_circle"));
    // The bar tells the replayed bytes apart from the link's.
    QCOMPARE(f.status()->countersText(),
             QStringLiteral("Rx: 0 byte / Tx: 0 byte / Replayed: 4 byte"));

    // Into a log that holds entries: asked whether to clear it first.
    for (const bool clear : {false, true}) {
        // Each pass queues the same file again. The log now holds entries, so the replay waits on
        // a question instead of starting.
        f.platform.pickFilesAnswers.push_back({path});
        click(f.status()->replayButton());
        QTRY_VERIFY((dialog = f.page->findChild<ReplayDialog*>()));
        click(dialog->fastestButton());
        ClearLogDialog* question = nullptr;
        QTRY_VERIFY((question = f.page->findChild<ClearLogDialog*>()));
        QCOMPARE(question->findChild<QLabel*>(QStringLiteral("clearLogText"))->text(),
                 QStringLiteral("The log holds %1 entries. Keep them to see the replay after "
                                "them, or clear the log to see the replay alone.")
                     .arg(log.fullCollection().size()));
        // The count named in the question, and the count kept when the log is not cleared.
        const qsizetype before = log.fullCollection().size();
        QVERIFY(!f.root->sessionReplay().isPlaying());
        click(clear ? question->clearButton() : question->keepButton());
        // Keeping adds the four replay entries after the old ones; clearing leaves only those
        // four.
        QTRY_COMPARE(log.fullCollection().size(), clear ? 4 : before + 4);
        QTRY_VERIFY(!f.root->sessionReplay().isPlaying());
        // Four entries from the end is this replay's opening separator.
        QCOMPARE(log.fullCollection().entry(log.fullCollection().size() - 4).bytes.toByteArray(),
                 QByteArrayLiteral("Replay of session.jsonl"));
    }
}

// The keyboard is in the editor after start-up, after the add button and
// after a dialog opened from the page by a click has closed.
void TestMainPage::keyboardIsInTheEditor() {
    PageFixture f;
    auto* field = static_cast<CommandEditor*>(f.page->commandEditor())->field();
    // Start-up selects a file and then puts the focus in its editor; both are polled.
    QTRY_VERIFY(f.root->commandFileStore().selectedFile());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));

    auto* tabs = static_cast<CommandTabBar*>(f.page->commandTabBar());
    // The add button creates a second file, shows it in the editor and gives the focus back to the
    // editor.
    click(tabs->addButton());
    QTRY_COMPARE(f.root->commandFileStore().files().size(), size_t(2));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
    QCOMPARE(static_cast<CommandEditor*>(f.page->commandEditor())->shownFile(),
             f.root->commandFileStore().files().back());

    // An icon takes no focus: the click hands it to the page.
    click(f.bar()->viewSettingsButton());
    QVERIFY(DialogOverlay::topMost(f.page.get()));
    QTest::keyClick(f.page->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    // Escape closes the dialog, and the focus goes back to the editor rather than stopping on the
    // page.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ver"));
    // The new file was empty, so its text is just what was typed.
    QCOMPARE(field->toPlainText(), QStringLiteral("ver"));
}

// From the editor: Ctrl+T adds a file, Ctrl+Tab / Ctrl+Shift+Tab and
// Ctrl+PgDn / Ctrl+PgUp go round the files, Ctrl+W closes the current one
// (asking about unsaved changes); the editor keeps the keyboard and types nothing.
void TestMainPage::tabKeysFromTheEditor() {
    PageFixture f;
    CommandFileStore& store = f.root->commandFileStore();
    CommandEditorField* field = editWithFocus(f);
    QVERIFY(field);
    QWindow* window = f.page->windowHandle();
    // Two Ctrl+T from the editor add two files, and the last one added is selected: index 2 of 3.
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    QTRY_COMPARE(store.files().size(), size_t(3));
    QTRY_COMPARE(store.selectedIndex(), 2);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));

    // A key, its modifiers, and the index that must be selected after it.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int selected;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Starting at index 2 of 3: Ctrl+Tab wraps to 0 and then goes to 1, and Ctrl+Shift+Tab goes to
    // 0 and then wraps to 2. Ctrl+PgDn wraps to 0, and Ctrl+PgUp wraps to 2 and then goes to 1.
    // After each step the store, the tab bar and the focus agree.
    for (const Step& step : {Step{Qt::Key_Tab, ctrl, 0}, Step{Qt::Key_Tab, ctrl, 1},
                             Step{Qt::Key_Backtab, ctrlShift, 0},
                             Step{Qt::Key_Backtab, ctrlShift, 2}, Step{Qt::Key_PageDown, ctrl, 0},
                             Step{Qt::Key_PageUp, ctrl, 2}, Step{Qt::Key_PageUp, ctrl, 1}}) {
        QTest::keyClick(window, step.key, step.mods);
        QCOMPARE(store.selectedIndex(), step.selected);
        auto* tabs = static_cast<CommandTabBar*>(f.page->commandTabBar());
        QCOMPARE(tabs->currentIndex(), step.selected);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
    }
    // The first file still holds ver as its first command line, so none of the keys typed into it.
    QCOMPARE(store.files()[0]->cmdLines->front().payload, QByteArray("ver"));

    // The first file has unsaved changes: Ctrl+W asks; Escape keeps it.
    QTest::keyClick(window, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(store.selectedIndex(), 0);
    QTRY_VERIFY(store.files()[0]->hasUnsavedChanges);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(DialogOverlay::topMost(f.page.get()));
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    QCOMPARE(store.files().size(), size_t(3));
    // A saved one closes at once.
    QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
    // Kept to check that exactly this file is gone after Ctrl+W.
    const CommandFilePtr second = store.selectedFile();
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QTRY_COMPARE(store.files().size(), size_t(2));
    QVERIFY(std::find(store.files().begin(), store.files().end(), second) == store.files().end());
    // No question was asked for the saved file.
    QVERIFY(!DialogOverlay::topMost(f.page.get()));
}

// Tab from the add button reaches the current tab, which shows a focus ring;
// Left and Right move to the neighbouring file with the focus; the next stop
// is the Autosave switch, also with a ring.
void TestMainPage::tabsAndAutosaveTakeTheKeyboard() {
    PageFixture f;
    CommandFileStore& store = f.root->commandFileStore();
    QTRY_COMPARE(store.files().size(), size_t(1));
    auto* tabs = static_cast<CommandTabBar*>(f.page->commandTabBar());
    // Two more files; the last one, index 2, is selected and the editor has the focus.
    click(tabs->addButton());
    click(tabs->addButton());
    QTRY_COMPARE(store.selectedIndex(), 2);
    auto* field = static_cast<CommandEditor*>(f.page->commandEditor())->field();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
    QWindow* window = f.page->windowHandle();
    // A picture of the current tab before it has the focus, to compare with its focused look.
    const QImage unfocused = tabs->tab(2)->grab().toImage();
    // Starts from the add button, as if it had been reached by Tab.
    tabs->addButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->tab(2)));
    QVERIFY(tabs->tab(2)->grab().toImage() != unfocused);
    // Left selects the previous file and moves the focus with it; Home then selects the first file
    // and Right the next one.
    QTest::keyClick(window, Qt::Key_Left);
    QCOMPARE(store.selectedIndex(), 1);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->tab(1)));
    QTest::keyClick(window, Qt::Key_Home);
    QCOMPARE(store.selectedIndex(), 0);
    QTest::keyClick(window, Qt::Key_Right);
    QCOMPARE(store.selectedIndex(), 1);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->tab(1)));
    // Back round with Shift+Tab: one stop for all the tabs.
    QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->addButton()));
    QTest::keyClick(window, Qt::Key_Tab);
    // Tab from the add button comes back onto the current tab, index 1, not onto the first tab.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->tab(1)));
    ToggleSwitch* autosave = tabs->autosaveSwitch();
    // A picture of the switch without focus; its focused look must differ.
    const QImage plain = autosave->grab().toImage();
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(autosave));
    QVERIFY(autosave->grab().toImage() != plain);
    // Delete on the focused tab closes its file, and the focus stays on the tabs.
    QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->tab(1)));
    QTest::keyClick(window, Qt::Key_Delete);
    QTRY_COMPARE(store.files().size(), size_t(2));
    // With tab 1 closed, the focus moves to tab 0.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->tab(0)));
    // Enter hands the keyboard to the file's text.
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));

    // Delete on a tab with unsaved changes asks; kept, the tab has the focus
    // back, and once the keyboard is in the text again it stays there.
    store.changeFileCmdLines(store.selectedFile(), {CommandLine{1, "X"}});
    tabs->tab(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Delete);
    QTRY_VERIFY(DialogOverlay::topMost(f.page.get()));
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    QCOMPARE(store.files().size(), size_t(2));
    // Escape keeps the file and gives the focus back to the tab that asked.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tabs->tab(0)));
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("yz"));
    // The typed text reaches the store, which tells the strip.
    QSignalSpy changes(&store, &CommandFileStore::changed);
    QTRY_VERIFY(!changes.isEmpty());
    QTest::qWait(20);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
}

// Each row pairs a shortcut with what it must cause: a run starting, the recording switching, or
// the start of the chooser request it must make.
void TestMainPage::statusAndRunShortcuts_data() {
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("expected"); // the chooser asked, or what changed
    QTest::newRow("run F9") << QKeySequence("F9") << "run";
    QTest::newRow("run Ctrl+R") << QKeySequence("Ctrl+R") << "run";
    QTest::newRow("record") << QKeySequence("Ctrl+Shift+R") << "record";
    QTest::newRow("export") << QKeySequence("Ctrl+E") << "pickDirectory";
    QTest::newRow("replay") << QKeySequence("Ctrl+Shift+P") << "pickFiles:Open recording";
}

// The keys of Run/Stop, Record, Export and Replay do from the editor what a
// click does, type nothing, wait while a dialog is open, and are named in
// the tooltips.
void TestMainPage::statusAndRunShortcuts() {
    QFETCH(QKeySequence, key);
    QFETCH(QString, expected);
    PageFixture f;
    auto* editor = static_cast<CommandEditor*>(f.page->commandEditor());
    RunEngine& runs = f.root->runEngine();
    // Hands the editor the root's run engine, so its run shortcut has an engine to start.
    editor->setRunEngine(runs);
    CommandEditorField* field = editWithFocus(f);
    QVERIFY(field);
    QCOMPARE(editor->runButton()->toolTip(),
             QStringLiteral("Run the file, or the selected lines, as a check (F9, Ctrl+R)"));
    QVERIFY(f.status()->recordSwitch()->toolTip().endsWith(QStringLiteral(" (Ctrl+Shift+R)")));
    QCOMPARE(f.status()->replayButton()->toolTip(),
             QStringLiteral("Replay a recording (Ctrl+Shift+P)"));
    QSignalSpy running(&runs, &RunEngine::runningChanged);
    // Each sequence here holds a single key combination, taken as the first.
    const QKeyCombination combination = key[0];
    QWindow* window = f.page->windowHandle();

    // With a dialog open the key waits.
    click(f.bar()->viewSettingsButton());
    QVERIFY(DialogOverlay::topMost(f.page.get()));
    QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
    // With the dialog open there is no chooser request, no run and no recording.
    QVERIFY(f.platform.chooserCalls.isEmpty());
    QVERIFY(running.isEmpty());
    QVERIFY(!f.root->sessionRecorder().isRecording());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));

    // After Escape the same key takes effect.
    QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
    if (expected == "run") {
        QTRY_VERIFY(!running.isEmpty());
        // The first runningChanged signal carries true: a run has started.
        QCOMPARE(running.first().first().toBool(), true);
    } else if (expected == "record") {
        QVERIFY(f.root->sessionRecorder().isRecording());
        QVERIFY(f.status()->recordSwitch()->isChecked());
        // Pressed again, the same key stops the recording.
        QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
        QVERIFY(!f.root->sessionRecorder().isRecording());
    } else {
        QTRY_COMPARE(f.platform.chooserCalls.size(), 1);
        QVERIFY2(f.platform.chooserCalls.first().startsWith(expected),
                 qPrintable(f.platform.chooserCalls.first()));
    }
    // None of these keys typed anything into the editor.
    QCOMPARE(field->toPlainText(), QStringLiteral("ver"));
}

QTEST_MAIN(TestMainPage)
#include "test_main_page.moc"

// What a first start tells the user without a manual: why Connect is grey, what
// the empty editor does, and a connection dialog that takes the address at once.
void TestMainPage::firstStartGuidesTheUser() {
    PageFixture f;
    QPushButton* connect = f.bar()->connectButton();
    QVERIFY(!connect->isEnabled());
    // While Connect is disabled, its tooltip says what to do first and names the settings
    // shortcut.
    QCOMPARE(connect->toolTip(), QStringLiteral("Choose a serial port or a TCP address in "
                                                "Connection settings (Ctrl+Shift+L) first"));
    auto* field = static_cast<CommandEditor*>(f.page->commandEditor())->field();
    QCOMPARE(
        field->placeholderText(),
        QString::fromUtf8("Type a command \u2014 Enter sends it, Shift+Enter starts a new line"));
    QVERIFY(field->toolTip().contains(QStringLiteral("Esc moves to the responses")));

    // The dialog opens with the caret in the address field: type, Tab, type, Enter.
    click(f.bar()->connectionSettingsButton());
    DialogOverlay* overlay = DialogOverlay::topMost(f.page.get());
    QVERIFY(overlay);
    auto* dialog = qobject_cast<ConnectionDialog*>(overlay->content());
    QVERIFY(dialog);
    // The address field has the focus as soon as the dialog opens.
    QCOMPARE(QApplication::focusWidget(), dialog->ipAddressField());
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    QWindow* window = f.page->windowHandle();
    // Typed into whichever widget has the focus, which the check above shows is the address field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("127.0.0.1"));
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog->ipPortField());
    QTest::keyClicks(QApplication::focusWidget(), QString::number(device.serverPort()));
    // Return from the port field saves and closes. The new settings then enable Connect and change
    // its tooltip to name F5.
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    QTRY_VERIFY(connect->isEnabled());
    QCOMPARE(connect->toolTip(), QStringLiteral("Connect (F5)"));
    // F5 connects and disconnects, as the button does.
    QTest::keyClick(window, Qt::Key_F5);
    QTRY_COMPARE(f.connector().connectionState(), DeviceConnectionState::connected);
    QCOMPARE(connect->toolTip(), QStringLiteral("Disconnect (F5)"));
    QTest::keyClick(window, Qt::Key_F5);
    QTRY_COMPARE(f.connector().connectionState(), DeviceConnectionState::disconnected);

    // A serial link in force: the port list is where the dialog starts.
    bool done = false;
    markDone(f.connector().setConnectionSettings(ConnectionSettings(ConnectionType::serial, 115200,
                                                                    std::nullopt, std::nullopt,
                                                                    QStringLiteral("COM3"))),
             &done);
    QTRY_VERIFY(done);
    click(f.bar()->connectionSettingsButton());
    overlay = DialogOverlay::topMost(f.page.get());
    QVERIFY(overlay);
    dialog = qobject_cast<ConnectionDialog*>(overlay->content());
    QVERIFY(dialog);
    // The dialog starts on the port list if it is shown, otherwise on the scan button, depending
    // on whether any port was found.
    QWidget* first = dialog->serialPortList();
    if (!first->isVisibleTo(dialog))
        first = dialog->scanPortsButton();
    // On failure, the message names the class of the widget that has the focus.
    QVERIFY2(QApplication::focusWidget() == first,
             qPrintable(QApplication::focusWidget()->metaObject()->className()));
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
}

// Rows pair a shortcut with the dialog class it must open, or with the start of the chooser
// request it must make.
void TestMainPage::shortcutsRunTheBarsActions_data() {
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("expected"); // the dialog opened, or the chooser asked
    QTest::newRow("connection settings") << QKeySequence("Ctrl+Shift+L") << "ConnectionDialog";
    QTest::newRow("view settings") << QKeySequence("Ctrl+.") << "ViewSettingsDialog";
    QTest::newRow("communication settings") << QKeySequence("Ctrl+,") << "CommSettingsDialog";
    QTest::newRow("open file") << QKeySequence("Ctrl+O") << "pickFiles";
    QTest::newRow("save file as") << QKeySequence("Ctrl+Shift+S") << "pickSaveFile";
}

// From the editor, a shortcut runs what its button runs; with a dialog open
// the shortcuts wait, and none of them takes the editor's own keys.
void TestMainPage::shortcutsRunTheBarsActions() {
    QFETCH(QKeySequence, key);
    QFETCH(QString, expected);
    PageFixture f;
    CommandEditorField* field = editWithFocus(f);
    QVERIFY(field);
    const QKeyCombination combination = key[0];
    QTest::keyClick(f.page->windowHandle(), combination.key(), combination.keyboardModifiers());
    // Chooser rows end here, after one request starting with the expected text.
    if (expected.startsWith("pick")) {
        QTRY_COMPARE(f.platform.chooserCalls.size(), 1);
        QVERIFY2(f.platform.chooserCalls.first().startsWith(expected),
                 qPrintable(f.platform.chooserCalls.first()));
        return;
    }
    DialogOverlay* overlay = DialogOverlay::topMost(f.page.get());
    QVERIFY(overlay);
    // The opened dialog is identified by its class name.
    QCOMPARE(overlay->content()->metaObject()->className(), expected.toLatin1());
    // The same key again, with the dialog open: nothing more opens.
    QTest::keyClick(f.page->windowHandle(), combination.key(), combination.keyboardModifiers());
    // Repeating the shortcut with its dialog open neither stacks a second overlay nor asks a
    // chooser.
    QCOMPARE(DialogOverlay::topMost(f.page.get()), overlay);
    QVERIFY(f.platform.chooserCalls.isEmpty());
    QTest::keyClick(f.page->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!DialogOverlay::topMost(f.page.get()));
    // Escape hands the focus back to the editor, whose text is still just ver.
    QCOMPARE(QApplication::focusWidget(), field);
    QCOMPARE(field->toPlainText(), QStringLiteral("ver"));
}

// Tab types blanks in the editor; Escape moves the keyboard to the responses
// (or to the terminal, for its copy keys), from where Tab comes back round.
void TestMainPage::escapeLeavesTheEditor() {
    PageFixture f;
    CommandEditorField* field = editWithFocus(f);
    QVERIFY(field);
    QWindow* window = f.page->windowHandle();
    // Tab in the editor keeps the focus there and inserts two blanks, which gives ver followed by
    // two spaces.
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), field);
    // Escape moves the focus to a widget inside the response window.
    QTest::keyClick(window, Qt::Key_Escape);
    QWidget* now = QApplication::focusWidget();
    QVERIFY(now && f.page->responseWindow()->isAncestorOf(now));
    QCOMPARE(field->toPlainText(), QStringLiteral("ver  "));

    // With terminal emulation on, the response side is the terminal, so Escape now focuses a
    // TerminalView inside the terminal window.
    f.root->commSettingsStore().terminalEmulation(true);
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(window, Qt::Key_Escape);
    QWidget* terminal = QApplication::focusWidget();
    QVERIFY(qobject_cast<TerminalView*>(terminal));
    QVERIFY(f.page->terminalWindow()->isAncestorOf(terminal));
    // The page's keys still work from there.
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY(DialogOverlay::topMost(f.page.get()));
}

// The same checks run once with the light theme and once with the dark one.
void TestMainPage::narrowestWindowHasNoOverlap_data() {
    QTest::addColumn<ThemeMode>("theme");
    QTest::newRow("light") << ThemeMode::light;
    QTest::newRow("dark") << ThemeMode::dark;
}

// At the smallest window size, connected and with long counters, no two
// controls of the bars overlap and every text is whole or cut with "…".
void TestMainPage::narrowestWindowHasNoOverlap() {
    QFETCH(ThemeMode, theme);
    // 400 by 400 is the minimum window size checked in the first test.
    PageFixture f(QSize(400, 400));
    f.root->themeModeSetting().setValue(theme);
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    bool done = false;
    markDone(f.connector().setConnectionSettings(ConnectionSettings(
                 ConnectionType::tcp, 115200, QStringLiteral("localhost"), device.serverPort())),
             &done);
    QTRY_VERIFY(done);
    click(f.bar()->connectButton());
    QTRY_COMPARE(f.connector().connectionState(), DeviceConnectionState::connected);
    // Large counts lengthen the counter text; the connection's changed signal is emitted
    // afterwards so that the bars can refresh from them.
    f.root->byteCounters().addRx(987654321012);
    f.root->byteCounters().addTx(123456789);
    Q_EMIT f.connector().changed();
    QCOMPARE(f.bar()->connectButton()->text(), QStringLiteral("Disconnect"));
    QVERIFY(!f.status()->connectedSinceText().isEmpty());
    QVERIFY(!f.page->grab().isNull());

    // For each bar, every visible direct child must lie inside the bar, and no two of them may
    // intersect; each pair is checked once, i before j.
    for (QWidget* bar : {static_cast<QWidget*>(f.bar()), static_cast<QWidget*>(f.status())}) {
        QList<QWidget*> shown;
        for (QWidget* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                shown << w;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QVERIFY2(bar->rect().contains(shown[i]->geometry()),
                     qPrintable(shown[i]->objectName() + " leaves its bar"));
            for (qsizetype j = i + 1; j < shown.size(); ++j)
                QVERIFY2(!shown[i]->geometry().intersects(shown[j]->geometry()),
                         qPrintable(QStringLiteral("%1 overlaps %2")
                                        .arg(shown[i]->metaObject()->className(),
                                             shown[j]->metaObject()->className())));
        }
    }
    QPushButton* connect = f.bar()->connectButton();
    // The Disconnect text fits inside its button.
    QVERIFY(connect->fontMetrics().horizontalAdvance(connect->text()) < connect->width());
    // Each visible elided label's shown text fits its contents rect and is either the whole text
    // or ends with an ellipsis. When the text is cut, the tooltip carries the full text.
    for (ElidedLabel* label : f.status()->findChildren<ElidedLabel*>()) {
        if (!label->isVisible())
            continue;
        const QString shown = label->shownText();
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
        QVERIFY2(shown == label->text() || shown.endsWith(QChar(0x2026)), qPrintable(shown));
        if (shown != label->text())
            QCOMPARE(label->toolTip(), label->text());
    }
}
