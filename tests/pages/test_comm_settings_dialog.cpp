/*
 * Tests the communication settings dialog as a user meets it: each test builds its own Fixture,
 * which is the shell Harness plus the dialog opened in the window's dialog frame. The lists and
 * switches are driven by clicks. Each change is checked in the store at once, and the settings
 * file is read only after the dialog has closed, because the close handler is what calls
 * saveCommSettings. readSettings drains the file worker before it reads, so an empty result means
 * nothing was queued. writeSettings recreates the root, so holders read a seeded file as at a
 * start. One test also reads the bytes a local TCP server receives, to see the chosen transmit
 * line ending on the wire.
 */
#include "dialog_test_helpers.h"
#include "pages/settings/choice_list.h"
#include "pages/settings/comm_settings_dialog.h"
#include "state/comm_settings_store.h"
#include "state/device_connection.h"
#include "ui/toggle_switch.h"

#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

using namespace popup_test;

namespace {
// The same name is used to seed the file through writeSettings and to read it back, both under the
// platform's app directory.
const QString fileName = QString::fromLatin1(CommSettingsStore::fileName);

// The communication dialog opened over the shell; like the icon bar, the
// settings are written once the dialog has closed in whatever way.
struct Fixture : Harness {
    // Null until open() runs; after that it points at the dialog that openDialog placed in the
    // overlay frame.
    CommSettingsDialog* popup = nullptr;
    // Set by the overlay's finished handler only after saveCommSettings has run, so a test that
    // has seen it true can read the written file.
    bool closed = false;

    // The shell is shown only on the first call, so a second open reuses the same window instead
    // of building another.
    void open() {
        if (!app)
            show();
        // Reset before each opening so that waiting on it follows this dialog's close, not an
        // earlier one.
        closed = false;
        popup = new CommSettingsDialog(root->holdersFor<CommSettingsDialog>());
        // Taken before the dialog opens and captured by the close handler, so the only write of
        // the settings file happens once the dialog is gone, whether by OK or by a click outside.
        CommSettingsStore* comm = &root->commSettingsStore();
        openDialog(
            home(), popup, [comm] { comm->saveCommSettings(); }, &closed);
        // The clicks that follow need the dialog mapped on screen; without this wait the list
        // popups may not open.
        QVERIFY(QTest::qWaitForWindowExposed(popup));
    }
    // Looked up through root on each call rather than kept, because writeSettings replaces root
    // and a stored reference would point at the old store.
    CommSettingsStore& comm() { return root->commSettingsStore(); }
};
} // namespace

// Each slot builds its own Fixture, so no settings, files or windows carry over from one test to
// the next.
class TestCommSettingsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsRowsAndCurrentValues();
    void rxTimeoutOnlyWithoutRxLineEnding_data();
    void rxTimeoutOnlyWithoutRxLineEnding();
    void everyChangeAppliesAtOnceFileOnClose_data();
    void everyChangeAppliesAtOnceFileOnClose();
    void crlfReachesTheWireAfterClosing();
    void outOfListValueShownAsItsOwnEntry();
    void redrawsOnOutsideChanges();
    void crAsNewLineFollowsRxEndingUntilSwitched();
};

// Label texts are gathered from every QLabel child, so the check does not depend on the order or
// the layout of the rows.
void TestCommSettingsDialog::showsRowsAndCurrentValues() {
    Fixture f;
    f.open();
    QCOMPARE(f.popup->titleLabel()->text(), QStringLiteral("Communication Settings"));
    QCOMPARE(f.popup->actionButton()->text(), QStringLiteral("OK"));
    QStringList labels;
    for (QLabel* label : f.popup->findChildren<QLabel*>())
        labels << label->text();
    for (const char* text :
         {"Tx Line Ending:", "Rx Line Ending:", "Rx Timeout:", "Auto-Reconnect:",
          "Reconnect Timeout:", "Full Terminal Emulation:", "Treat CR as new line:"})
        QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
    // The order NONE, LF, CR, CRLF matches the numbers in the file: the default CR is written as
    // 2, NONE as 0, and CRLF as 3 in the tests below.
    const QStringList endings{"NONE", "LF", "CR", "CRLF"};
    QCOMPARE(entries(f.popup->txLineEndingList()), endings);
    QCOMPARE(entries(f.popup->rxLineEndingList()), endings);
    QCOMPARE(entries(f.popup->rxTimeoutList()),
             (QStringList{"0 ms", "10 ms", "50 ms", "100 ms", "500 ms", "1000 ms"}));
    QCOMPARE(entries(f.popup->reconnectTimeoutList()),
             (QStringList{"10 ms", "50 ms", "100 ms", "1000 ms"}));
    // A new record's values.
    QCOMPARE(f.popup->txLineEndingList()->currentText(), QStringLiteral("CR"));
    // A fresh record receives on CR, which is why the Rx Timeout list starts disabled in the next
    // test.
    QCOMPARE(f.popup->rxLineEndingList()->currentText(), QStringLiteral("CR"));
    QCOMPARE(f.popup->rxTimeoutList()->currentText(), QStringLiteral("50 ms"));
    QCOMPARE(f.popup->reconnectTimeoutList()->currentText(), QStringLiteral("10 ms"));
    QVERIFY(f.popup->autoReconnectSwitch()->isChecked());
    QVERIFY(!f.popup->terminalEmulationSwitch()->isChecked());
    // The tooltip belongs to the whole row, not to the list inside it.
    QCOMPARE(f.popup->rxTimeoutRow()->toolTip(),
             QStringLiteral("The time between received bytes, in which they are interpreted as "
                            "one line"));
}

// Only NONE, which gives no receive line ending, leaves the timeout list enabled, because received
// bytes are then grouped into lines by time.
void TestCommSettingsDialog::rxTimeoutOnlyWithoutRxLineEnding_data() {
    QTest::addColumn<QString>("rxEnding");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("NONE") << "NONE" << true;
    QTest::newRow("LF") << "LF" << false;
    QTest::newRow("CR") << "CR" << false;
    QTest::newRow("CRLF") << "CRLF" << false;
}

void TestCommSettingsDialog::rxTimeoutOnlyWithoutRxLineEnding() {
    QFETCH(QString, rxEnding);
    QFETCH(bool, enabled);
    Fixture f;
    f.open();
    // With the default CR ending the timeout list starts disabled.
    QVERIFY(!f.popup->rxTimeoutList()->isEnabled());
    // Going through NONE first makes each row check the move from enabled to its own state, not
    // only the start state.
    choose(f.popup->rxLineEndingList(), QStringLiteral("NONE"));
    QVERIFY(f.popup->rxTimeoutList()->isEnabled());
    choose(f.popup->rxLineEndingList(), rxEnding);
    QCOMPARE(f.popup->rxTimeoutList()->isEnabled(), enabled);
    if (!enabled) {
        // A disabled list cannot be opened by a click.
        click(f.popup->rxTimeoutList());
        // Gives a popup time to appear if the disabled list had opened.
        QTest::qWait(50);
        QVERIFY(!f.popup->rxTimeoutList()->view()->isVisible());
    }
}

// Both ways of closing must lead to the same file content.
void TestCommSettingsDialog::everyChangeAppliesAtOnceFileOnClose_data() {
    QTest::addColumn<bool>("byOk");
    QTest::newRow("OK") << true;
    QTest::newRow("click outside") << false;
}

// Each choice is in the store as soon as it is made; only the file waits for the close.
void TestCommSettingsDialog::everyChangeAppliesAtOnceFileOnClose() {
    QFETCH(bool, byOk);
    Fixture f;
    f.open();
    choose(f.popup->rxLineEndingList(), QStringLiteral("NONE"));
    QCOMPARE(f.comm().settings().rxLineEnding, LineEnding::none);
    choose(f.popup->rxTimeoutList(), QStringLiteral("500 ms"));
    QCOMPARE(f.comm().settings().rxTimeout, 500);
    choose(f.popup->reconnectTimeoutList(), QStringLiteral("1000 ms"));
    QCOMPARE(f.comm().settings().reconnectTimeout, 1000);
    click(f.popup->autoReconnectSwitch());
    QCOMPARE(f.comm().settings().autoReconnect, false);
    QVERIFY(!f.popup->autoReconnectSwitch()->isChecked());
    click(f.popup->terminalEmulationSwitch());
    QCOMPARE(f.comm().settings().terminalEmulation, true);
    // Nothing is written while the dialog is open.
    QVERIFY(f.readSettings(fileName).isEmpty());

    if (byOk)
        click(f.popup->actionButton());
    else
        clickOutside(f.overlay());
    QTRY_VERIFY(f.closed);
    // Bytes are compared exactly, so key order and compact spacing matter. tx_line_ending 2 is the
    // untouched default CR, rx_line_ending 0 is the NONE chosen above, and ctrl_chars keeps its
    // default.
    QCOMPARE(f.readSettings(fileName),
             QByteArray(R"({"auto_reconnect":false,"tx_line_ending":2,"rx_line_ending":0,)"
                        R"("rx_timeout":500,"ctrl_chars":false,"recon_timeout":1000,)"
                        R"("term_emu":true})"));
}

// The server listens on port 0, so the system picks a free port, and the connection settings are
// pointed at serverPort().
void TestCommSettingsDialog::crlfReachesTheWireAfterClosing() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    DeviceConnection& connector = f.root->deviceConnection();
    QCoro::waitFor(connector.setConnectionSettings(ConnectionSettings(ConnectionType::tcp, 115200,
                                                                      QStringLiteral("127.0.0.1"),
                                                                      server.serverPort()),
                                                   false));
    f.open();
    choose(f.popup->txLineEndingList(), QStringLiteral("CRLF"));
    click(f.popup->actionButton());
    QTRY_VERIFY(f.closed);
    // CRLF is stored as 3, its place in the NONE, LF, CR, CRLF list.
    QCOMPARE(parse(f.readSettings(fileName)).at("tx_line_ending").get<int>(), 3);

    // The result of the send is not awaited; the test waits for the server to see a connection
    // only after the send has been issued.
    [[maybe_unused]] auto sending = connector.sendCommand({QStringLiteral("ver")});
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray received;
    // readAll may return the bytes in pieces across retries, so they are gathered until exactly
    // "ver\r\n" has arrived, the CRLF ending chosen in the dialog.
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()) == QByteArray("ver\r\n"), 10000);
}

void TestCommSettingsDialog::outOfListValueShownAsItsOwnEntry() {
    Fixture f;
    // rx_line_ending 0 (NONE) enables the timeout list, which choose() requires. 75 and 5 are not
    // in the lists.
    f.writeSettings(fileName, R"({"rx_line_ending":0,"rx_timeout":75,"recon_timeout":5})");
    f.open();
    QCOMPARE(f.comm().settings().rxTimeout, 75);
    // The stored 75 gets an entry of its own in sorted place, between 50 and 100; the reconnect
    // list likewise gains 5 ms at its head.
    QCOMPARE(entries(f.popup->rxTimeoutList()),
             (QStringList{"0 ms", "10 ms", "50 ms", "75 ms", "100 ms", "500 ms", "1000 ms"}));
    QCOMPARE(f.popup->rxTimeoutList()->currentText(), QStringLiteral("75 ms"));
    QCOMPARE(entries(f.popup->reconnectTimeoutList()),
             (QStringList{"5 ms", "10 ms", "50 ms", "100 ms", "1000 ms"}));
    // Choosing the odd entry keeps the value; choosing a listed one drops the entry.
    choose(f.popup->rxTimeoutList(), QStringLiteral("75 ms"));
    QCOMPARE(f.comm().settings().rxTimeout, 75);
    // Moving to a listed value drops the extra entry, so the list goes back to its six values.
    choose(f.popup->rxTimeoutList(), QStringLiteral("100 ms"));
    QCOMPARE(f.comm().settings().rxTimeout, 100);
    QCOMPARE(f.popup->rxTimeoutList()->count(), 6);
    QCOMPARE(f.popup->rxTimeoutList()->currentText(), QStringLiteral("100 ms"));
}

// Setting the store directly, without the dialog, redraws the open dialog; choosing NONE there
// also enables the timeout list, as a click would.
void TestCommSettingsDialog::redrawsOnOutsideChanges() {
    Fixture f;
    f.open();
    f.comm().rxLineEnding(LineEnding::none);
    f.comm().autoReconnect(false);
    QCOMPARE(f.popup->rxLineEndingList()->currentText(), QStringLiteral("NONE"));
    QVERIFY(f.popup->rxTimeoutList()->isEnabled());
    QVERIFY(!f.popup->autoReconnectSwitch()->isChecked());
}

// The switch shows the option as it applies: following the receive line
// ending until the user sets it; set, it stays and is written to the file.
void TestCommSettingsDialog::crAsNewLineFollowsRxEndingUntilSwitched() {
    // rx_line_ending 2 is CR, and the unknown "later" key must be kept when the store writes the
    // file again.
    Fixture f;
    // A later version's key in the file survives.
    f.writeSettings(fileName, R"({"rx_line_ending":2,"later":{"x":1}})");
    f.open();
    ToggleSwitch* option = f.popup->crAsNewLineSwitch();
    QVERIFY(option->isChecked()); // rx CR
    QCOMPARE(f.popup->crAsNewLineRow()->toolTip(),
             QStringLiteral("In the terminal, a CR received on its own also starts a new line"));
    choose(f.popup->rxLineEndingList(), QStringLiteral("LF"));
    QVERIFY(!option->isChecked());
    choose(f.popup->rxLineEndingList(), QStringLiteral("CR"));
    QVERIFY(option->isChecked());

    // Once the user clicks it, the option is fixed: the LF-then-CR round trip below no longer
    // changes it.
    click(option);
    QVERIFY(!option->isChecked());
    QVERIFY(!f.comm().settings().treatsCrAsNewLine());
    choose(f.popup->rxLineEndingList(), QStringLiteral("LF"));
    choose(f.popup->rxLineEndingList(), QStringLiteral("CR"));
    QVERIFY(!option->isChecked());
    click(f.popup->actionButton());
    QTRY_VERIFY(f.closed);
    const auto written = parse(f.readSettings(fileName));
    // cr_as_new_line appears only after it has been set; the file written by
    // everyChangeAppliesAtOnceFileOnClose has no such key.
    QCOMPARE(written.at("cr_as_new_line").get<bool>(), false);
    QCOMPARE(written.at("later").at("x").get<int>(), 1);
}

// QTEST_MAIN creates the application object that the shell and the dialog widgets need.
QTEST_MAIN(TestCommSettingsDialog)
#include "test_comm_settings_dialog.moc"
