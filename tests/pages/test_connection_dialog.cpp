/*
 * Drives the connection dialog with real key and mouse events and checks three things: what the
 * dialog shows, the settings copy it edits (settings()), and what reaches the device connection
 * and the settings file once it is saved. Each test builds a Fixture, which can first put settings
 * in force and then opens a fresh dialog over the shell. Saving goes through the action button or
 * Return, while a click outside discards the copy. Serial ports come from the harness's port list
 * (f.serial), whose scans the tests count and whose ports they add and remove between clicks.
 */
#include "dialog_test_helpers.h"
#include "pages/settings/connection_dialog.h"
#include "state/connection_settings_store.h"
#include "state/device_connection.h"
#include "state/serial_port_list.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <optional>

using namespace popup_test;

namespace {
// The one notice a failed save raises. Tests compare the whole notice list against exactly this
// text, so a second notice or another wording fails them.
const QString invalidNotice = QString::fromLatin1(ConnectionDialog::invalidNotice);

// The connection dialog opened over the shell the way the icon bar opens it.
struct Fixture : Harness {
    // Set only by the constructor; tests reach the dialog's widgets through its accessors.
    ConnectionDialog* popup = nullptr;
    // Set through the pointer handed to openDialog. Tests poll it with QTRY_VERIFY, since the
    // close can finish after the click that causes it returns.
    bool closed = false;

    // ports seeds the harness's port list. inForce, when given, is applied to the device
    // connection before the dialog is built, so the dialog opens from those settings rather than
    // from an empty state.
    explicit Fixture(const QStringList& ports = {},
                     std::optional<ConnectionSettings> inForce = std::nullopt)
        : Harness(ports) {
        root->noticeQueue();
        // Given settings are put in force before show() and before the dialog is constructed, so
        // the dialog opens from them. QCoro::waitFor runs the event loop until the coroutine has
        // finished.
        if (inForce)
            QCoro::waitFor(root->deviceConnection().setConnectionSettings(*inForce, false));
        show();
        // Built only after the settings are in force, because the tests expect its fields and its
        // port choice to reflect them as soon as it opens.
        popup = new ConnectionDialog(root->holdersFor<ConnectionDialog>());
        openDialog(home(), popup, nullptr, &closed);
        // Waits until the dialog's window is exposed, so the visibility checks and synthetic input
        // in the tests act on a shown dialog.
        QVERIFY(QTest::qWaitForWindowExposed(popup));
    }
    DeviceConnection& connector() { return root->deviceConnection(); }
    // Reads the connection settings file through the harness. nullopt stands for no file or an
    // empty one, which lets tests tell "not saved" apart and poll with QTRY_VERIFY until a write
    // lands.
    std::optional<nlohmann::json> storedFile() const {
        const QByteArray bytes =
            readSettings(QString::fromLatin1(ConnectionSettingsStore::fileName));
        if (bytes.isEmpty())
            return std::nullopt;
        return parse(bytes);
    }
};

// Gives the field the focus before typing, as a user's click would. keyClicks then sends each
// character as its own key event, so the field's input filtering judges them one by one.
void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
}
} // namespace

// QTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot of
// the same name without the suffix.
class TestConnectionDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openingWithoutSettingsShowsEmptyTcpForm();
    void addressValidation_data();
    void addressValidation();
    void emptyFieldsShowTheirMessages();
    void portFieldFilter_data();
    void portFieldFilter();
    void deletingPortDigitsLeavesNoPort();
    void enterSavesAndCloses();
    void keypadEnterAndModifiersDoNotSave();
    void clickOutsideDiscardsTheCopy();
    void serialPreselection_data();
    void serialPreselection();
    void openingDoesNotRescanAndStoresReplacement();
    void scanPortsKeepsChosenPortOrTakesLast();
    void choosingPortAndBaudrateIsSaved();
    void serialWithoutPortsCanBeSaved();
};

// With ports ttyA and ttyB and nothing in force, the dialog starts on TCP with empty fields, yet
// the settings copy already exists. Switching to serial preselects the last port, ttyB, and
// 115200. Each radio click rewrites connType in the copy at once, before any save.
void TestConnectionDialog::openingWithoutSettingsShowsEmptyTcpForm() {
    Fixture f({QStringLiteral("ttyA"), QStringLiteral("ttyB")});
    QVERIFY(f.popup->settings());
    QVERIFY(f.popup->tcpRadio()->isChecked());
    QVERIFY(!f.popup->serialRadio()->isChecked());
    QVERIFY(f.popup->tcpForm()->isVisible());
    QVERIFY(!f.popup->serialSection()->isVisible());
    QCOMPARE(f.popup->ipAddressField()->text(), QString());
    QCOMPARE(f.popup->ipPortField()->text(), QString());
    QCOMPARE(f.popup->ipAddressField()->placeholderText(),
             QStringLiteral("Please enter an IP address or URL"));
    QCOMPARE(f.popup->ipPortField()->placeholderText(), QStringLiteral("Please enter a port"));
    QCOMPARE(f.popup->ipAddressField()->objectName(), QStringLiteral("ipAddress"));
    QCOMPARE(f.popup->ipPortField()->objectName(), QStringLiteral("ipPort"));
    QVERIFY(!f.popup->ipAddressMessage()->isVisible());

    // The radio decides which section is shown: at every step here exactly one of tcpForm and
    // serialSection is visible.
    click(f.popup->serialRadio());
    QVERIFY(f.popup->serialSection()->isVisible());
    QVERIFY(!f.popup->tcpForm()->isVisible());
    QCOMPARE(entries(f.popup->serialPortList()),
             (QStringList{QStringLiteral("ttyA"), QStringLiteral("ttyB")}));
    QCOMPARE(f.popup->serialPortList()->currentText(), QStringLiteral("ttyB"));
    QCOMPARE(entries(f.popup->baudrateList()),
             (QStringList{"9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600",
                          "1000000"}));
    // 115200 is the rate chosen when no settings in force name one.
    QCOMPARE(f.popup->baudrateList()->currentText(), QStringLiteral("115200"));
    QCOMPARE(f.popup->settings()->connType, ConnectionType::serial);
    QCOMPARE(f.popup->settings()->serialPort, QStringLiteral("ttyB"));

    click(f.popup->tcpRadio());
    QVERIFY(f.popup->tcpForm()->isVisible());
    QCOMPARE(f.popup->settings()->connType, ConnectionType::tcp);
}

// Each row types an address, with port 10001, and says whether saving must accept it. Accepted: a
// dotted IPv4 address, localhost, a name whose beginning matches even though more follows, and a
// URL with scheme and port. Rejected: an octet of 256, the three letters abc, a capital first
// letter, and a trailing blank.
void TestConnectionDialog::addressValidation_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("IPv4 address") << "192.0.2.7" << true;
    QTest::newRow("octet above 255") << "192.0.2.256" << false;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("only the beginning must match") << "reader-1.example" << true;
    QTest::newRow("too short for a name") << "abc" << false;
    QTest::newRow("capital first letter") << "Reader.local" << false;
    QTest::newRow("trailing blank") << "192.0.2.7 " << false;
    QTest::newRow("URL with scheme and port") << "http://reader.example.com:8080" << true;
}

// An accepted address closes the dialog, raises no notice and reaches both the connection and the
// file. A rejected one raises the single invalid notice and marks only the address field, because
// port 10001 is valid.
void TestConnectionDialog::addressValidation() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    Fixture f;
    typeInto(f.popup->ipAddressField(), address);
    typeInto(f.popup->ipPortField(), QStringLiteral("10001"));
    // The copy holds exactly what was typed, trailing blank included, so validation happens when
    // saving, not while typing.
    QCOMPARE(f.popup->settings()->ipAddr, address);
    click(f.popup->actionButton());

    if (valid) {
        QTRY_VERIFY(f.closed);
        QVERIFY(f.notices.isEmpty());
        // The connection and the file are updated after the close, so both are polled rather than
        // read once.
        QTRY_VERIFY(f.connector().connectionSettings().has_value());
        QCOMPARE(f.connector().connectionSettings()->ipAddr, address);
        QCOMPARE(f.connector().connectionSettings()->ipPort, 10001);
        QTRY_VERIFY(f.storedFile().has_value());
        QCOMPARE(f.storedFile()->at("ipAddr").get<std::string>(), address.toStdString());
    } else {
        QCOMPARE(f.notices, QStringList{invalidNotice});
        QVERIFY(f.popup->ipAddressMessage()->isVisible());
        QCOMPARE(f.popup->ipAddressMessage()->text(),
                 QStringLiteral("Please enter a valid IP address or URL"));
        QVERIFY(!f.popup->ipPortMessage()->isVisible());
        // A short wait gives a close scheduled by mistake the chance to happen before the negative
        // checks below.
        QTest::qWait(50);
        QVERIFY(!f.closed);
        QVERIFY(!f.connector().connectionSettings().has_value());
        // Nothing is written on a rejected save: the file stays absent, not merely unchanged.
        QVERIFY(!f.storedFile().has_value());
    }
}

// With both fields empty, a save raises one invalid notice and each field shows its own
// empty-field text. That text differs from the invalid-address text checked above.
void TestConnectionDialog::emptyFieldsShowTheirMessages() {
    Fixture f;
    click(f.popup->actionButton());
    QCOMPARE(f.notices, QStringList{invalidNotice});
    QCOMPARE(f.popup->ipAddressMessage()->text(),
             QStringLiteral("Please enter an IP address or URL"));
    QCOMPARE(f.popup->ipPortMessage()->text(), QStringLiteral("Please enter a port"));
    QVERIFY(f.popup->ipPortMessage()->isVisible());
    QVERIFY(!f.closed);
}

// Rows give what is typed, what the field then shows and the port the copy holds. In 10x01 the x
// is dropped, leaving 1001. In 65536 the last 6 is refused because it would exceed 65535, leaving
// 6553. In 123456 the sixth digit is refused, leaving 12345. 00042 keeps its zeros on screen but
// stores 42, and in -1 the minus is dropped. Letters alone leave the field empty and no port.
void TestConnectionDialog::portFieldFilter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<std::optional<int>>("port");
    QTest::newRow("letters only") << "abc"
                                  << "" << std::optional<int>();
    QTest::newRow("letter between digits") << "10x01"
                                           << "1001" << std::optional<int>(1001);
    QTest::newRow("highest port") << "65535"
                                  << "65535" << std::optional<int>(65535);
    QTest::newRow("one above the highest") << "65536"
                                           << "6553" << std::optional<int>(6553);
    QTest::newRow("sixth digit") << "123456"
                                 << "12345" << std::optional<int>(12345);
    QTest::newRow("leading zeros") << "00042"
                                   << "00042" << std::optional<int>(42);
    QTest::newRow("minus sign") << "-1"
                                << "1" << std::optional<int>(1);
}

// Typing goes key by key, so the filter decides character by character. An empty field compares as
// a port of nullopt, not zero.
void TestConnectionDialog::portFieldFilter() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(std::optional<int>, port);
    Fixture f;
    typeInto(f.popup->ipPortField(), typed);
    QCOMPARE(f.popup->ipPortField()->text(), shown);
    QCOMPARE(f.popup->settings()->ipPort, port);
}

void TestConnectionDialog::deletingPortDigitsLeavesNoPort() {
    Fixture f({},
              ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("192.0.2.10"), 10001));
    QCOMPARE(f.popup->ipAddressField()->text(), QStringLiteral("192.0.2.10"));
    QCOMPARE(f.popup->ipPortField()->text(), QStringLiteral("10001"));
    f.popup->ipPortField()->setFocus();
    // End and then five Backspaces remove the five digits of 10001, one per key.
    QTest::keyClick(f.popup->ipPortField(), Qt::Key_End);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(f.popup->ipPortField(), Qt::Key_Backspace);
    QCOMPARE(f.popup->ipPortField()->text(), QString());
    // An empty port field means no port in the copy, not port 0.
    QCOMPARE(f.popup->settings()->ipPort, std::nullopt);

    // An emptied address falls back to the address in force; the field stays empty.
    f.popup->ipAddressField()->setFocus();
    f.popup->ipAddressField()->selectAll();
    QTest::keyClick(f.popup->ipAddressField(), Qt::Key_Delete);
    QCOMPARE(f.popup->ipAddressField()->text(), QString());
    QCOMPARE(f.popup->settings()->ipAddr, QStringLiteral("192.0.2.10"));
}

// Return in the port field saves and closes. The stored settings equal a full TCP value whose
// baudrate is the 115200 default, since the serial side was never touched.
void TestConnectionDialog::enterSavesAndCloses() {
    Fixture f;
    // The dialog takes the focus when it opens.
    QTRY_VERIFY(f.popup->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == f.popup);
    typeInto(f.popup->ipAddressField(), QStringLiteral("192.0.2.7"));
    typeInto(f.popup->ipPortField(), QStringLiteral("10001"));
    // The port field still holds the focus from typeInto, so Return goes there.
    QTest::keyClick(f.popup->ipPortField(), Qt::Key_Return);
    QTRY_VERIFY(f.closed);
    QTRY_VERIFY(f.connector().connectionSettings().has_value());
    QCOMPARE(*f.connector().connectionSettings(),
             ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("192.0.2.7"), 10001));
    QTRY_VERIFY(f.storedFile().has_value());
}

// Both fields are valid, so a save would succeed if keypad Enter or Shift+Return triggered one.
// Only a plain Return does.
void TestConnectionDialog::keypadEnterAndModifiersDoNotSave() {
    Fixture f;
    typeInto(f.popup->ipAddressField(), QStringLiteral("192.0.2.7"));
    typeInto(f.popup->ipPortField(), QStringLiteral("10001"));
    QTest::keyClick(f.popup->ipPortField(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(f.popup->ipPortField(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::qWait(50);
    // After those two keys the dialog is still open and nothing has reached the connection.
    QVERIFY(!f.closed);
    QVERIFY(!f.connector().connectionSettings().has_value());
    // Enter with the focus on a radio button or a list saves as well.
    f.popup->tcpRadio()->setFocus();
    QTest::keyClick(f.popup->tcpRadio(), Qt::Key_Return);
    QTRY_VERIFY(f.closed);
}

// Valid values are typed first, so the outside click is the only reason nothing is saved.
void TestConnectionDialog::clickOutsideDiscardsTheCopy() {
    Fixture f;
    typeInto(f.popup->ipAddressField(), QStringLiteral("192.0.2.7"));
    typeInto(f.popup->ipPortField(), QStringLiteral("10001"));
    // A click on the card itself does not close it.
    QTest::mouseClick(f.popup, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::qWait(50);
    QVERIFY(!f.closed);
    // Closing this way discards the edited copy: neither the connection nor the file receives the
    // typed address.
    clickOutside(f.overlay());
    QTRY_VERIFY(f.closed);
    QVERIFY(!f.connector().connectionSettings().has_value());
    QVERIFY(!f.storedFile().has_value());
}

// Rows give the available ports and the port and rate in force, then the port and rate the dialog
// must show. ttyA, when present, is kept. The missing ttyGONE falls back to the last port, ttyC.
// With no ports nothing is selected and a label replaces the list. A rate of 250000, which is not
// offered, shows as 115200.
void TestConnectionDialog::serialPreselection_data() {
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<int>("baudrate");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("shownRate");
    const QStringList three{"ttyA", "ttyB", "ttyC"};
    QTest::newRow("remembered port present") << three << "ttyA" << 57600 << "ttyA"
                                             << "57600";
    QTest::newRow("remembered port missing: last port") << three << "ttyGONE" << 9600 << "ttyC"
                                                        << "9600";
    QTest::newRow("no ports at all") << QStringList{} << "ttyA" << 115200 << ""
                                     << "115200";
    QTest::newRow("rate not offered: 115200") << three << "ttyB" << 250000 << "ttyB"
                                              << "115200";
}

// Serial settings in force open the dialog on the serial side. The port list and the no-port label
// swap visibility depending on whether any port exists. The copy's port and rate are rewritten to
// what is shown rather than kept as they were in force.
void TestConnectionDialog::serialPreselection() {
    QFETCH(QStringList, ports);
    QFETCH(QString, remembered);
    QFETCH(int, baudrate);
    QFETCH(QString, selected);
    QFETCH(QString, shownRate);
    // An empty remembered name becomes nullopt rather than an empty port name.
    Fixture f(ports,
              ConnectionSettings(ConnectionType::serial, baudrate, std::nullopt, std::nullopt,
                                 remembered.isEmpty() ? std::nullopt : std::optional(remembered)));
    ConnectionDialog* popup = f.popup;
    QVERIFY(popup->serialRadio()->isChecked());
    QVERIFY(popup->serialSection()->isVisible());
    QCOMPARE(popup->serialPortList()->isVisible(), !ports.isEmpty());
    QCOMPARE(popup->noSerialPortLabel()->isVisible(), ports.isEmpty());
    if (ports.isEmpty())
        QCOMPARE(popup->noSerialPortLabel()->text(), QStringLiteral("no serial port"));
    QCOMPARE(popup->serialPortList()->currentText(), selected);
    // value_or turns a missing port into an empty string, so the no-ports row can compare with the
    // empty selection.
    QCOMPARE(popup->settings()->serialPort.value_or(QString()), selected);
    QCOMPARE(popup->baudrateList()->currentText(), shownRate);
    // The copy's rate follows the shown rate, so 250000 also becomes 115200 in the copy.
    QCOMPARE(popup->settings()->baudrate, shownRate.toInt());
}

// TCP settings that remember a vanished ttyGONE are put in force. The first dialog is closed, a
// port ttyZ appears and a second dialog opens. The scan count stays the same, so the dialog works
// from the earlier scan (ttyA, ttyB) and replaces ttyGONE by its last port, ttyB. Saving writes
// that replacement even though TCP stays chosen, stored as connType 0.
void TestConnectionDialog::openingDoesNotRescanAndStoresReplacement() {
    Fixture f({QStringLiteral("ttyA"), QStringLiteral("ttyB")},
              ConnectionSettings(ConnectionType::tcp, 115200, QStringLiteral("192.0.2.10"), 10001,
                                 QStringLiteral("ttyGONE")));
    // Closes the dialog the Fixture opened, so the next one opens on a shell without a dialog.
    closeDialog(f.home());
    QTRY_VERIFY(f.closed);
    // A port plugged in after the last scan is not seen by opening.
    f.serial->addPort(QStringLiteral("ttyZ"));
    // A snapshot of the port list's recorded calls; any scan by the new dialog would add to it.
    const QStringList callsBefore = f.serial->calls();

    auto* popup = new ConnectionDialog(f.root->holdersFor<ConnectionDialog>());
    bool closed = false;
    openDialog(f.home(), popup, nullptr, &closed);
    // Compared right after openDialog, so a scan made while opening would show up here.
    QCOMPARE(f.serial->calls(), callsBefore);
    QVERIFY(popup->tcpRadio()->isChecked());
    QCOMPARE(popup->settings()->serialPort, QStringLiteral("ttyB"));
    click(popup->actionButton());
    QTRY_VERIFY(closed);
    QTRY_VERIFY(f.storedFile().has_value());
    QCOMPARE(f.storedFile()->at("serialPort").get<std::string>(), "ttyB");
    // connType is stored as 0 for TCP here and as 1 for serial in the tests below.
    QCOMPARE(f.storedFile()->at("connType").get<int>(), 0);
}

// Rescans through the scan button while ports come and go. A chosen port that survives a rescan
// stays selected. Once it is gone, the last listed port takes over. Once no port remains, the list
// hides, the no-port label shows and the copy has no port.
void TestConnectionDialog::scanPortsKeepsChosenPortOrTakesLast() {
    Fixture f({QStringLiteral("ttyA"), QStringLiteral("ttyB")});
    click(f.popup->serialRadio());
    choose(f.popup->serialPortList(), QStringLiteral("ttyA"));
    QCOMPARE(f.popup->settings()->serialPort, QStringLiteral("ttyA"));

    f.serial->addPort(QStringLiteral("ttyC"));
    click(f.popup->scanPortsButton());
    QCOMPARE(entries(f.popup->serialPortList()),
             (QStringList{QStringLiteral("ttyA"), QStringLiteral("ttyB"), QStringLiteral("ttyC")}));
    QCOMPARE(f.popup->serialPortList()->currentText(), QStringLiteral("ttyA"));

    f.serial->removePort(QStringLiteral("ttyA"));
    click(f.popup->scanPortsButton());
    // Without ttyA the list is ttyB, ttyC, so the last one, ttyC, is selected and written to the
    // copy.
    QCOMPARE(f.popup->serialPortList()->currentText(), QStringLiteral("ttyC"));
    QCOMPARE(f.popup->settings()->serialPort, QStringLiteral("ttyC"));

    f.serial->removePort(QStringLiteral("ttyB"));
    f.serial->removePort(QStringLiteral("ttyC"));
    click(f.popup->scanPortsButton());
    QVERIFY(f.popup->noSerialPortLabel()->isVisible());
    QVERIFY(!f.popup->serialPortList()->isVisible());
    QCOMPARE(f.popup->settings()->serialPort, std::nullopt);
}

// Comparing the file's exact bytes pins the key order. It also shows that the TCP fields are
// stored as null for a serial link.
void TestConnectionDialog::choosingPortAndBaudrateIsSaved() {
    Fixture f({QStringLiteral("ttyA"), QStringLiteral("ttyB")});
    click(f.popup->serialRadio());
    choose(f.popup->serialPortList(), QStringLiteral("ttyA"));
    choose(f.popup->baudrateList(), QStringLiteral("921600"));
    click(f.popup->actionButton());
    QTRY_VERIFY(f.closed);
    QTRY_VERIFY(f.storedFile().has_value());
    QCOMPARE(
        f.readSettings(QString::fromLatin1(ConnectionSettingsStore::fileName)),
        QByteArray(
            R"({"connType":1,"ipAddr":null,"ipPort":null,"serialPort":"ttyA","baudrate":921600})"));
    QTRY_VERIFY(f.connector().connectionSettings().has_value());
    QCOMPARE(f.connector().connectionSettings()->serialPort, QStringLiteral("ttyA"));
    // No serial port was opened by choosing and saving.
    QCOMPARE(f.serial->openPorts(), 0);
}

// There are no ports and the address fields are empty, yet saving succeeds, because the address
// fields are checked only for TCP. The file records serial with a null port.
void TestConnectionDialog::serialWithoutPortsCanBeSaved() {
    Fixture f;
    click(f.popup->serialRadio());
    QVERIFY(f.popup->noSerialPortLabel()->isVisible());
    // Address fields are not checked for a serial link.
    click(f.popup->actionButton());
    QTRY_VERIFY(f.closed);
    // Other notices may be raised; only the invalid notice is ruled out.
    QVERIFY(f.notices.isEmpty() || !f.notices.contains(invalidNotice));
    QTRY_VERIFY(f.storedFile().has_value());
    QCOMPARE(f.storedFile()->at("connType").get<int>(), 1);
    QVERIFY(f.storedFile()->at("serialPort").is_null());
}

QTEST_MAIN(TestConnectionDialog)
#include "test_connection_dialog.moc"
