#include "app/app_root.h"
#include "core/notice_queue.h"
#include "pages/command/command_editor.h"
#include "pages/command/command_editor_field.h"
#include "pages/main_page.h"
#include "pages/settings/connection_dialog.h"
#include "pages/status_bar/link_cell.h"
#include "pages/status_bar/status_bar.h"
#include "pages/terminal/terminal_view.h"
#include "pages/terminal/terminal_window.h"
#include "state/command_file_store.h"
#include "state/current_link.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/program_settings_store.h"
#include "support/fake_platform.h"
#include "support/loopback_peer.h"
#include "support/pty_serial_port_api.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>
#include <memory>

using State = DeviceConnectionState;

namespace {
constexpr int waitMs = 20000;

using Peer = LoopbackPeer;

// The action of `menu` with `text`, or null.
QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Opens the chooser's menu as a click would (it fills itself then), picks
// `text` and closes it.
void choose(QToolButton* button, const QString& text) {
    QMenu* menu = button->menu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    QTRY_VERIFY(menu->isVisible());
    QAction* action = actionNamed(menu, text);
    QVERIFY2(action, qPrintable(text));
    menu->close();
    action->trigger();
}
} // namespace

// The window with two links to two devices: each file sends to its own
// link, the status bar has a cell per link, the terminal follows the file in
// front.
class TestMainPageLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filesSendToTheirOwnLink() {
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.noticeQueue().setHostAttached(true);
        MainPage page(root.holdersFor<MainPage>());
        root.start();
        page.resize(1000, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto* editor = static_cast<CommandEditor*>(page.commandEditor());
        CommandFileStore& files = root.commandFileStore();
        QTRY_VERIFY_WITH_TIMEOUT(files.selectedFile() != nullptr, waitMs);

        // One link: no chooser, no cells; the bar looks as it always did.
        QVERIFY(!editor->linkChooser()->isVisible());
        QVERIFY(page.statusBar()->linkCells().empty());

        Peer reader;
        Peer plc;
        QCoro::waitFor(root.deviceConnection().setConnectionSettings(reader.settings(), false));
        LinkStore& links = root.linkStore();
        const quint32 plcId = links.addLink(QStringLiteral("PLC"), *links.link(links.firstId()));
        QVERIFY(plcId);
        links.setConnection(plcId, plc.settings());
        QCOMPARE(root.links().size(), size_t(2));
        LiveLink& plcLink = *root.linkOf(plcId);

        QTRY_VERIFY(editor->linkChooser()->isVisible());
        QCOMPARE(editor->linkChooser()->text(), QStringLiteral("Link: Device \u25BE"));
        QCOMPARE(page.statusBar()->linkCells().size(), size_t(2));
        QCOMPARE(page.statusBar()->linkCells()[1]->text(), QStringLiteral("PLC"));

        // The file in front is bound to the PLC through the chooser: kept in
        // the program settings, and Enter sends there, connecting first.
        const QString firstPath = files.selectedFile()->path;
        choose(editor->linkChooser(), QStringLiteral("PLC"));
        QCOMPARE(&root.currentLink().link(), &plcLink);
        QCOMPARE(editor->linkChooser()->text(), QStringLiteral("Link: PLC \u25BE"));
        QCOMPARE(root.programSettingsStore().value().fileLinks.at(firstPath), plcId);
        auto* terminal = static_cast<TerminalWindow*>(page.terminalWindow());
        QCOMPARE(&terminal->view()->terminal(), &plcLink.terminal());

        CommandEditorField* field = editor->field();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("status"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(plc.got, QByteArray("status\r"), waitMs);
        QCOMPARE(plcLink.connection().connectionState(), State::connected);
        QCOMPARE(root.deviceConnection().connectionState(), State::disconnected);
        QCOMPARE(reader.got, QByteArray());

        // A new file takes the link of the file that was in front.
        QCoro::waitFor(files.addFile(QStringLiteral("second")));
        const QString secondPath = files.selectedFile()->path;
        QVERIFY(secondPath != firstPath);
        QCOMPARE(root.programSettingsStore().value().fileLinks.at(secondPath), plcId);
        QCOMPARE(&root.currentLink().link(), &plcLink);
        // Bound back to the first link, it needs no entry; the terminal follows.
        choose(editor->linkChooser(), QStringLiteral("Device"));
        QCOMPARE(root.programSettingsStore().value().fileLinks.count(secondPath), size_t(0));
        QCOMPARE(&root.currentLink().link(), &root.firstLink());
        QCOMPARE(&terminal->view()->terminal(), &root.firstLink().terminal());
        files.selectFile(0);
        QCOMPARE(&root.currentLink().link(), &plcLink);

        // A click on a link's cell opens its menu.
        LinkCell* plcCell = page.statusBar()->linkCells()[1];
        QTest::mouseClick(plcCell, Qt::LeftButton, Qt::NoModifier, plcCell->rect().center());
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(actionNamed(popup, QStringLiteral("Connect all")));
        popup->close();
        // The status cells: each link's own menu, and all links at once.
        std::unique_ptr<QMenu> menu(page.statusBar()->makeLinkMenu(plcLink, &page));
        QVERIFY(actionNamed(menu.get(), QStringLiteral("Disconnect")));
        QVERIFY(actionNamed(menu.get(), QStringLiteral("Edit…")));
        actionNamed(menu.get(), QStringLiteral("Connect all"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(root.deviceConnection().connectionState(), State::connected,
                                  waitMs);
        QTRY_VERIFY(page.statusBar()->linkCells()[0]->lampColor() ==
                    QColor::fromRgba(ThemeColors::connectedLamp));
        QCOMPARE(page.statusBar()->linkCells()[1]->countersText(), QStringLiteral("Rx: 0 / Tx: 7"));
        actionNamed(menu.get(), QStringLiteral("Disconnect all"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(root.deviceConnection().connectionState(), State::disconnected,
                                  waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(plcLink.connection().connectionState(), State::disconnected,
                                  waitMs);
    }

    // The connection dialog edits any link, adds, renames and removes them;
    // with one link only its menu button is new.
    void theDialogKeepsTheLinks() {
        FakePlatform platform;
        AppRoot root(platform, std::make_shared<PtySerialPortApi>());
        root.noticeQueue().setHostAttached(true);
        MainPage page(root.holdersFor<MainPage>());
        root.start();
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto* dialog = new ConnectionDialog(root.holdersFor<ConnectionDialog>(), 0, &page);
        dialog->show();
        QVERIFY(!dialog->linkList()->isVisible());
        QVERIFY(dialog->linksButton()->isVisible());

        choose(dialog->linksButton(), QStringLiteral("Add link"));
        LinkStore& links = root.linkStore();
        QCOMPARE(links.count(), 2);
        const quint32 added = dialog->linkId();
        QVERIFY(added != links.firstId());
        QVERIFY(dialog->linkList()->isVisible());
        QCOMPARE(dialog->linkNameField()->text(), QStringLiteral("Link"));
        QCOMPARE(QApplication::focusWidget(), dialog->linkNameField());

        // A name another link has is refused, with the reason, nothing saved.
        QSignalSpy closed(dialog, &SettingsCard::closeRequested);
        QTest::keyClicks(dialog->linkNameField(), QStringLiteral("device"));
        dialog->ipAddressField()->setText(QStringLiteral("192.0.2.9"));
        Q_EMIT dialog->ipAddressField()->textEdited(QStringLiteral("192.0.2.9"));
        dialog->ipPortField()->setText(QStringLiteral("4001"));
        Q_EMIT dialog->ipPortField()->textEdited(QStringLiteral("4001"));
        dialog->onSave();
        QCOMPARE(closed.count(), 0);
        QVERIFY(dialog->linkNameMessage()->isVisible());
        QCOMPARE(links.link(added)->name, QStringLiteral("Link"));

        dialog->linkNameField()->selectAll();
        QTest::keyClicks(dialog->linkNameField(), QStringLiteral("PLC"));
        dialog->onSave();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(links.link(added)->name, QStringLiteral("PLC"));
        QTRY_COMPARE(root.linkOf(added)->connection().connectionSettings(),
                     std::optional(ConnectionSettings(ConnectionType::tcp, 115200,
                                                      QStringLiteral("192.0.2.9"), 4001)));
        QCOMPARE(root.linkOf(added)->name(), QStringLiteral("PLC"));
        // The first link's settings are untouched.
        QVERIFY(!root.deviceConnection().connectionSettings() ||
                root.deviceConnection().connectionSettings()->ipPort != 4001);

        // Editing the first link again, then the other from the list.
        dialog->editLink(links.firstId());
        QCOMPARE(dialog->linkNameField()->text(), QStringLiteral("Device"));
        QCOMPARE(dialog->linkList()->currentText(), QStringLiteral("Device"));
        dialog->editLink(added);
        QCOMPARE(dialog->ipPortField()->text(), QStringLiteral("4001"));

        choose(dialog->linksButton(), QStringLiteral("Duplicate link"));
        QCOMPARE(links.count(), 3);
        QCOMPARE(dialog->linkNameField()->text(), QStringLiteral("PLC 2"));
        choose(dialog->linksButton(), QStringLiteral("Remove link"));
        QCOMPARE(links.count(), 2);
        QCOMPARE(dialog->linkId(), added);
        choose(dialog->linksButton(), QStringLiteral("Remove link"));
        QCOMPARE(links.count(), 1);
        QVERIFY(!dialog->linkList()->isVisible());
        QCOMPARE(dialog->linkId(), links.firstId());
        delete dialog;
    }
};

QTEST_MAIN(TestMainPageLinks)
#include "test_main_page_links.moc"
