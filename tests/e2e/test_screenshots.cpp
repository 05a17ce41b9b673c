// Pictures of the program at work for the README: the main page against the
// simulated reader in list, chat, hex and terminal form, the three settings
// dialogs and the dark theme. Written to $OSTRILO_SCREENSHOTS when set (e.g.
// docs/screenshots), else to a temporary folder; either way each picture must
// show more than a blank page.
#include "app/app_root.h"
#include "app/main_window.h"
#include "core/notice_queue.h"
#include "model/connection_settings.h"
#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "pages/icon_bar/icon_bar.h"
#include "pages/main_page.h"
#include "pages/response/response_window.h"
#include "pages/response/response_window_view.h"
#include "state/comm_settings_store.h"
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
#include "ui/theme_mode.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

namespace {
// Awaits the task and then sets the flag, so the test can poll until the asynchronous operation
// has finished.
QCoro::Task<void> markDone(QCoro::Task<void> task, bool* done) {
    co_await std::move(task);
    *done = true;
}
} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT

    QTemporaryDir m_temp;
    // Output folder, always ending in '/', so picture names are appended directly.
    QString m_folder;

    void save(QWidget* page, const QString& name) {
        // The views redraw once per frame after a change.
        QTest::qWait(100);
        const QImage image = page->grab().toImage();
        std::set<QRgb> colours;
        // Samples every seventh pixel in both directions; more than 8 distinct colours counts as
        // more than a blank page, and the failure names the picture.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 8, qPrintable(name));
        QVERIFY(image.save(m_folder + name + QStringLiteral(".png")));
    }

private Q_SLOTS:
    void initTestCase() {
        // Uses OSTRILO_SCREENSHOTS when set, else the temporary folder, which is removed with the
        // test object.
        m_folder = qEnvironmentVariable("OSTRILO_SCREENSHOTS", m_temp.path());
        QDir().mkpath(m_folder);
        if (!m_folder.endsWith(QLatin1Char('/')))
            m_folder += QLatin1Char('/');
    }

    void pictures() {
        ReaderSimProcess sim;
        QVERIFY(sim.start());
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.start();
        root.noticeQueue().setHostAttached(true);
        // The shell around the page, as the program shows it: it owns the theme.
        QTemporaryDir logs;
        MainWindow app(root, logs.path() + '/');
        app.resize(1100, 640);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // ensureHome makes the main page the window's home; the test waits for it to appear and
        // then for program settings to load.
        app.ensureHome();
        QTRY_VERIFY(qobject_cast<MainPage*>(app.home()));
        MainPage& page = *qobject_cast<MainPage*>(app.home());
        QTRY_VERIFY_WITH_TIMEOUT(root.programSettingsStore().isLoaded(), 20000);
        bool done = false;
        markDone(root.deviceConnection().setConnectionSettings(ConnectionSettings(
                     ConnectionType::tcp, 115200, QStringLiteral("127.0.0.1"), sim.port())),
                 &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        ViewSettingsStore& view = root.viewSettingsStore();
        view.showCommands(true);

        auto* field = static_cast<CommandEditor*>(page.commandEditor())->field();
        field->setFocus();
        const QStringList lines{QStringLiteral("ver  // firmware version"),
                                QStringLiteral("inv  # an inventory"),
                                QStringLiteral("echo Hello, reader"), QStringLiteral("ansi")};
        // Builds a four-line editor: Shift+Return between lines adds a line without sending
        // anything.
        for (int i = 0; i < lines.size(); ++i) {
            if (i)
                QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(field, lines[i]);
        }
        // Send the first three.
        for (int i = 0; i < 3; ++i) {
            // Puts the cursor on line i, 0 to 2, and presses Return, which sends that line; "ansi"
            // on the fourth line is kept for the terminal picture.
            QTextCursor c = field->textCursor();
            c.movePosition(QTextCursor::Start);
            c.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, i);
            field->setTextCursor(c);
            QTest::keyClick(field, Qt::Key_Return);
        }
        ResponseLog& data = root.responseLog();
        // Worked count: three command entries, one version line, six for the inventory (five tags
        // and "OK 5") and one echo make 11; on timeout the message shows the editor text.
        QTRY_VERIFY2_WITH_TIMEOUT(data.fullCollection().size() >= 3 + 1 + 6 + 1,
                                  qPrintable(field->rawText()), 20000);
        auto* list = static_cast<ResponseWindow*>(page.responseWindow())->view();
        // Makes the view take up the log before the first picture.
        list->refreshNow();
        save(&app, QStringLiteral("list"));
        view.chatStyle(true);
        save(&app, QStringLiteral("chat"));
        view.chatStyle(false);
        view.rxAsHex(true);
        save(&app, QStringLiteral("hex"));
        view.rxAsHex(false);

        root.commSettingsStore().terminalEmulation(true);
        // The demo screen places its text with cursor moves: its CRs only return.
        root.commSettingsStore().crAsNewLine(false);
        QTextCursor c = field->textCursor();
        // The end of the editor is on the "ansi" line, which this Return sends.
        c.movePosition(QTextCursor::End);
        field->setTextCursor(c);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(
            root.terminalScreen().lineText(0).startsWith(QStringLiteral("red")), 20000);
        QTest::qWait(100); // the terminal repaints once per frame
        save(&app, QStringLiteral("terminal"));
        root.commSettingsStore().terminalEmulation(false);

        const std::pair<QWidget*, QString> dialogs[] = {
            {page.iconBar()->connectionSettingsButton(), QStringLiteral("dialog_connection")},
            {page.iconBar()->commSettingsButton(), QStringLiteral("dialog_comm")},
            {page.iconBar()->viewSettingsButton(), QStringLiteral("dialog_view")}};
        for (const auto& [button, name] : dialogs) {
            // The connection dialog is not offered while connected.
            if (!button->isEnabled()) {
                // Resets done and passes its address in one expression, reusing the flag to wait
                // for the close.
                markDone(root.deviceConnection().close(), &(done = false));
                QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
            }
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
            QTRY_VERIFY(DialogOverlay::topMost(&page));
            QTest::qWait(100);
            save(&app, name);
            // Each dialog is closed and its overlay gone before the next button is clicked, so
            // every picture holds one dialog.
            closeDialog(&page);
            QTRY_VERIFY(!DialogOverlay::topMost(&page));
        }

        root.themeModeSetting().setValue(ThemeMode::dark);
        // Waiting two cross-fade periods lets the theme change finish before the dark pictures are
        // taken.
        QTest::qWait(2 * MainWindow::crossFadeMs);
        view.chatStyle(true);
        save(&app, QStringLiteral("dark"));
        view.chatStyle(false);
        save(&app, QStringLiteral("dark_list"));
    }
};

QTEST_MAIN(TestScreenshots)
#include "test_screenshots.moc"
