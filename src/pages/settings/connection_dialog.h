#pragma once

#include "model/connection_settings.h"
#include "pages/settings/settings_card.h"
#include "shared/ecma_regexp.h"
#include "state/serial_port_list.h"

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class CurrentLink;
class DeviceConnection;
class LinkStore;
class QToolButton;
class StateRoot;
class NoticeQueue;
class SerialPortList;

// "Connection Settings": edits a working copy of one link's connection
// settings in force and, on "Save" (or Enter), hands it to the link's
// connector, which applies and stores it. Closing it any other way discards
// the copy. It also adds, duplicates, renames and removes links; with one
// link only its menu button shows.
class ConnectionDialog : public SettingsCard {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        CurrentLink& currentLink;
        LinkStore& linkStore;
        StateRoot& stateRoot;
        NoticeQueue& noticeQueue;
        SerialPortList& serialPortList;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.currentLink, all.linkStore, all.stateRoot, all.noticeQueue,
                    all.serialPortList};
        }
    };

    // Edits the stored link `linkId` (0: the link of the file in front).
    explicit ConnectionDialog(Holders holders, quint32 linkId = 0, QWidget* parent = nullptr);

    static constexpr const char* ipAddressPatternText =
        "^(http://www.|https://www.|http://|https://)?[a-z0-9]+([-.]{1}[a-z0-9]+)*.[a-z]{2,5}(:[0-"
        "9]{1,5})?(/.*)?|^((http://www.|https://www.|http://|https://)?([0-9]|[1-9][0-9]|1[0-9]{2}|"
        "2[0-4][0-9]|25[0-5]).){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$";
    static constexpr const char* ipPortPatternText =
        "^((6553[0-5])|(655[0-2][0-9])|(65[0-4][0-9]{2})|(6[0-4][0-9]{3})|([1-5][0-9]{4})|([0-5]{0,"
        "5})|([0-9]{1,4}))$";
    static constexpr const char* invalidNotice =
        "Can not save because IP address or URL is invalid";

    // The working copy; none until the dialog has finished opening.
    const std::optional<ConnectionSettings>& settings() const { return m_settings; }
    const std::optional<QString>& selectedSerialPort() const { return m_selectedSerialPort; }
    std::optional<Baudrate> selectedBaudrate() const { return m_selectedBaudrate; }

    QRadioButton* serialRadio() const { return m_serialRadio; }
    QRadioButton* tcpRadio() const { return m_tcpRadio; }
    QWidget* tcpForm() const { return m_tcpForm; }
    QLineEdit* ipAddressField() const { return m_ipAddress; }
    QLineEdit* ipPortField() const { return m_ipPort; }
    QLabel* ipAddressMessage() const { return m_ipAddressMessage; }
    QLabel* ipPortMessage() const { return m_ipPortMessage; }
    QWidget* serialSection() const { return m_serialSection; }
    QComboBox* serialPortList() const { return m_portList; }
    QLabel* noSerialPortLabel() const { return m_noPort; }
    QPushButton* scanPortsButton() const { return m_scan; }
    QComboBox* baudrateList() const { return m_baudrateList; }
    // The links: a menu (add, duplicate, remove) always; the list to pick
    // the link to edit and its name only while there are several.
    QToolButton* linksButton() const { return m_linksButton; }
    QComboBox* linkList() const { return m_linkList; }
    QLineEdit* linkNameField() const { return m_linkName; }
    QLabel* linkNameMessage() const { return m_linkNameMessage; }
    // The stored link being edited.
    quint32 linkId() const { return m_linkId; }
    // Drops the working copy and edits link `id` instead.
    void editLink(quint32 id);
    void addLink();
    void duplicateLink();
    void removeLink();

    // Validates the form when it is shown, then applies and stores the copy
    // and asks to close; with an invalid TCP form it raises a notice and stays.
    void onSave();
    void initSelectedSerialPort();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void open();
    void chooseSerial();
    void scanPorts();
    // Runs the field rules; shows the messages under the failing fields.
    bool validateForm();
    void refresh();
    void refreshLinks();
    void focusFirstField();
    // The connection of the link being edited.
    DeviceConnection& editedConnection() const;

    Holders m_holders;
    quint32 m_linkId = 0;
    std::optional<ConnectionSettings> m_settings;
    std::optional<QString> m_selectedSerialPort;
    std::optional<Baudrate> m_selectedBaudrate;
    EcmaRegExp m_ipAddressPattern;
    EcmaRegExp m_ipPortPattern;

    QRadioButton* m_serialRadio;
    QRadioButton* m_tcpRadio;
    QWidget* m_tcpForm;
    QLineEdit* m_ipAddress;
    QLineEdit* m_ipPort;
    QLabel* m_ipAddressMessage;
    QLabel* m_ipPortMessage;
    QWidget* m_serialSection;
    QComboBox* m_portList;
    QLabel* m_noPort;
    QPushButton* m_scan;
    QComboBox* m_baudrateList;
    QToolButton* m_linksButton;
    QWidget* m_linkSection;
    QComboBox* m_linkList;
    QLineEdit* m_linkName;
    QLabel* m_linkNameMessage;
};
