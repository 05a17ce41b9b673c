/*
 * Edits the connection settings of one link at a time. open() takes a working copy (m_settings)
 * from the link's live connection. The radio buttons, fields and lists change that copy, and only
 * onSave hands it to the connection. When there are several links, a list and a name field pick
 * and rename the link, and the Links menu adds, duplicates and removes links through LinkStore.
 * refresh() redraws the controls from the copy and the last port scan with signals blocked. The
 * chosen port and baud rate are kept apart from the copy, so a rescan or a type switch can keep
 * them or pick them again.
 */
#include "pages/settings/connection_dialog.h"

#include "core/notice_queue.h"
#include "pages/settings/pattern_validator.h"
#include "state/current_link.h"
#include "state/device_connection.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/state_root.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The parts of one labelled field; box holds the caption, edit and message in one column and is
// what goes into a layout.
struct Field {
    QWidget* box;
    QLineEdit* edit;
    QLabel* message;
};

// A text field with its label always shown above it and its validation
// message below.
Field makeField(const QString& name, const QString& label, const QString& hint, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QLabel(label, box);
    QFont small = caption->font();
    // The caption and the message are drawn at 85% of the normal size, for example 10 pt becomes
    // 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    auto* message = new QLabel(box);
    message->setFont(small);
    message->hide();
    column->addWidget(caption);
    column->addWidget(edit);
    column->addWidget(message);
    return {box, edit, message};
}

void showMessage(QLabel* label, const QString& text) {
    // The theme in force when it shows: it may have changed since the dialog opened.
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(ThemeStyle::themeOf(label).errorText.name()));
    label->setText(text);
    // An empty text hides the label, so passing an empty QString clears a message and frees its
    // space.
    label->setVisible(!text.isEmpty());
}
} // namespace

ConnectionDialog::ConnectionDialog(Holders holders, quint32 linkId, QWidget* parent)
    : SettingsCard(QStringLiteral("Connection Settings"), QStringLiteral("Save"), parent),
      m_holders(holders), m_ipAddressPattern(QString::fromLatin1(ipAddressPatternText)),
      m_ipPortPattern(QString::fromLatin1(ipPortPatternText)) {
    setObjectName(QStringLiteral("ConnectionDialog"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(400);
    // A zero id means the current link. An id the store does not know falls back to the store's
    // first link.
    m_linkId = linkId ? linkId : holders.currentLink.link().storeId();
    if (!holders.linkStore.link(m_linkId))
        m_linkId = holders.linkStore.firstId();

    m_linksButton = new QToolButton(this);
    m_linksButton->setObjectName(QStringLiteral("linksButton"));
    m_linksButton->setText(QStringLiteral("Links"));
    m_linksButton->setToolTip(QStringLiteral("Add, duplicate or remove a link"));
    m_linksButton->setPopupMode(QToolButton::InstantPopup);
    auto* linksMenu = new QMenu(m_linksButton);
    linksMenu->addAction(QStringLiteral("Add link"), this, &ConnectionDialog::addLink);
    linksMenu->addAction(QStringLiteral("Duplicate link"), this, &ConnectionDialog::duplicateLink);
    QAction* remove =
        linksMenu->addAction(QStringLiteral("Remove link"), this, &ConnectionDialog::removeLink);
    // Remove is enabled only while more than one link exists, checked each time the menu opens
    // because the count can change while the dialog is up; removeLink also refuses below two.
    connect(linksMenu, &QMenu::aboutToShow, this,
            [this, remove] { remove->setEnabled(m_holders.linkStore.count() > 1); });
    m_linksButton->setMenu(linksMenu);
    setTitleTrailing(m_linksButton);

    m_linkSection = new QWidget(this);
    m_linkSection->setObjectName(QStringLiteral("linkSection"));
    auto* linkColumn = new QVBoxLayout(m_linkSection);
    linkColumn->setContentsMargins(0, 0, 0, 4);
    linkColumn->setSpacing(10);
    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(new QLabel(QStringLiteral("Link:"), m_linkSection));
    m_linkList = new QComboBox(m_linkSection);
    m_linkList->setObjectName(QStringLiteral("linkList"));
    m_linkList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    linkRow->addWidget(m_linkList, 1);
    linkColumn->addLayout(linkRow);
    const Field linkName = makeField(QStringLiteral("linkName"), QStringLiteral("Name"),
                                     QStringLiteral("Please enter a name"), m_linkSection);
    m_linkName = linkName.edit;
    m_linkNameMessage = linkName.message;
    m_linkName->setMaxLength(LinkList::maxNameLength);
    linkColumn->addWidget(linkName.box);
    content()->addWidget(m_linkSection);
    connect(m_linkList, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            editLink(m_linkList->itemData(index).toUInt());
    });
    // Additions, renames and removals in the store rebuild the list; if the edited link is gone,
    // refreshLinks switches to the first one.
    connect(&holders.linkStore, &LinkStore::changed, this, &ConnectionDialog::refreshLinks);

    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(16);
    typeRow->addWidget(new QLabel(QStringLiteral("Connection Type:"), this));
    m_serialRadio = new QRadioButton(QStringLiteral("Serial"), this);
    m_tcpRadio = new QRadioButton(QStringLiteral("TCP"), this);
    auto* group = new QButtonGroup(this);
    group->addButton(m_serialRadio);
    group->addButton(m_tcpRadio);
    typeRow->addWidget(m_serialRadio);
    typeRow->addWidget(m_tcpRadio);
    typeRow->addStretch(1);
    content()->addLayout(typeRow);

    m_tcpForm = new QWidget(this);
    m_tcpForm->setObjectName(QStringLiteral("tcpForm"));
    auto* form = new QVBoxLayout(m_tcpForm);
    form->setContentsMargins(0, 4, 0, 0);
    form->setSpacing(10);
    const Field address = makeField(QStringLiteral("ipAddress"), QStringLiteral("IP Address/URL"),
                                    QStringLiteral("Please enter an IP address or URL"), m_tcpForm);
    const Field port = makeField(QStringLiteral("ipPort"), QStringLiteral("IP Port"),
                                 QStringLiteral("Please enter a port"), m_tcpForm);
    m_ipAddress = address.edit;
    m_ipAddressMessage = address.message;
    m_ipPort = port.edit;
    m_ipPortMessage = port.message;
    // Typing in the port field is held to the port pattern; the address is checked only on save,
    // by validateForm.
    m_ipPort->setValidator(new PatternValidator(m_ipPortPattern, m_ipPort));
    m_ipPort->setInputMethodHints(Qt::ImhDigitsOnly);
    form->addWidget(address.box);
    form->addWidget(port.box);
    content()->addWidget(m_tcpForm);

    m_serialSection = new QWidget(this);
    m_serialSection->setObjectName(QStringLiteral("serialSection"));
    auto* serial = new QVBoxLayout(m_serialSection);
    serial->setContentsMargins(0, 4, 0, 0);
    serial->setSpacing(10);
    auto* portRow = new QHBoxLayout;
    portRow->setSpacing(12);
    m_portList = new QComboBox(m_serialSection);
    m_portList->setPlaceholderText(QStringLiteral("Select a serial port"));
    // Long port names are elided instead of widening the dialog.
    m_portList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_portList->setMinimumContentsLength(12);
    m_portList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_noPort = new QLabel(QStringLiteral("no serial port"), m_serialSection);
    m_noPort->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_scan = new QPushButton(QStringLiteral("Scan Ports"), m_serialSection);
    m_scan->setAutoDefault(false);
    portRow->addWidget(m_portList, 1);
    portRow->addWidget(m_noPort, 1);
    portRow->addWidget(m_scan);
    serial->addLayout(portRow);
    auto* baudRow = new QHBoxLayout;
    baudRow->addWidget(new QLabel(QStringLiteral("Baudrate: "), m_serialSection));
    m_baudrateList = new QComboBox(m_serialSection);
    for (int i = 0; i < baudrateCount; ++i)
        m_baudrateList->addItem(QString::number(rate(static_cast<Baudrate>(i))), i);
    // No baud rate is selected until refresh applies m_selectedBaudrate. Items are added in
    // ordinal order with the ordinal as data, so each index equals its Baudrate value.
    m_baudrateList->setCurrentIndex(-1);
    baudRow->addWidget(m_baudrateList);
    baudRow->addStretch(1);
    serial->addLayout(baudRow);
    content()->addWidget(m_serialSection);
    content()->addStretch(1);

    // Switching to serial rescans and picks the port and baud rate again; switching to TCP only
    // changes the type and redraws.
    connect(m_serialRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            chooseSerial();
    });
    connect(m_tcpRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on && m_settings) {
            m_settings->connType = ConnectionType::tcp;
            refresh();
        }
    });
    // textEdited fires for user edits only, so the setText calls in open() do not write back into
    // m_settings.
    connect(m_ipAddress, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_settings)
            return;
        if (!text.isEmpty()) {
            m_settings->ipAddr = text;
        } else {
            // An emptied field falls back to the address in force; the field stays empty.
            const auto& inForce = editedConnection().connectionSettings();
            m_settings->ipAddr = inForce ? inForce->ipAddr : std::nullopt;
        }
    });
    connect(m_ipPort, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_settings)
            return;
        // An emptied port field leaves the port unset, and validateForm reports it on save.
        m_settings->ipPort = text.isEmpty() ? std::nullopt : std::optional<int>(text.toInt());
    });
    connect(m_portList, &QComboBox::activated, this, [this](int index) {
        if (!m_settings || index < 0)
            return;
        m_selectedSerialPort = m_portList->itemText(index);
        m_settings->serialPort = m_selectedSerialPort;
    });
    connect(m_baudrateList, &QComboBox::activated, this, [this](int index) {
        if (!m_settings)
            return;
        // An activation with no index falls back to 115200. Otherwise the item data holds the
        // Baudrate ordinal, which rate() turns into the number stored in the copy.
        m_selectedBaudrate = index < 0
                                 ? Baudrate::b115200
                                 : static_cast<Baudrate>(m_baudrateList->itemData(index).toInt());
        m_settings->baudrate = rate(*m_selectedBaudrate);
    });
    connect(m_scan, &QPushButton::clicked, this, &ConnectionDialog::scanPorts);
    connect(actionButton(), &QPushButton::clicked, this, &ConnectionDialog::onSave);
    connect(&holders.serialPortList, &SerialPortList::changed, this, &ConnectionDialog::refresh);

    // refresh first draws with no working copy, which hides both forms. open then loads the link's
    // settings and redraws. refreshLinks fills the link list once m_linkId is settled.
    refresh();
    open();
    refreshLinks();
    if (const LinkProfile* link = holders.linkStore.link(m_linkId))
        m_linkName->setText(link->name);
}

DeviceConnection& ConnectionDialog::editedConnection() const {
    // A link with no live counterpart edits the first live link's connection instead.
    LiveLink* link = m_holders.stateRoot.linkOf(m_linkId);
    return link ? link->connection() : m_holders.stateRoot.firstLink().connection();
}

void ConnectionDialog::editLink(quint32 id) {
    if (!m_holders.linkStore.link(id))
        return;
    m_linkId = id;
    // Choices made for the previous link are dropped, so open picks the port and baud rate from
    // the new link's settings.
    m_selectedSerialPort.reset();
    m_selectedBaudrate.reset();
    showMessage(m_ipAddressMessage, QString());
    showMessage(m_ipPortMessage, QString());
    showMessage(m_linkNameMessage, QString());
    open();
    m_linkName->setText(m_holders.linkStore.link(id)->name);
    refreshLinks();
}

void ConnectionDialog::addLink() {
    LinkStore& store = m_holders.linkStore;
    const LinkProfile* from = store.link(m_linkId);
    if (!from)
        return;
    // The new link copies the profile being edited, under a name made unique among the store's
    // names; an id of 0 means the store did not add it.
    const quint32 id =
        store.addLink(uniqueLinkName(QStringLiteral("Link"), store.namesBeside()), *from);
    if (!id)
        return;
    editLink(id);
    // A new link is there to be named.
    m_linkName->setFocus(Qt::OtherFocusReason);
    m_linkName->selectAll();
}

void ConnectionDialog::duplicateLink() {
    if (const quint32 id = m_holders.linkStore.duplicateLink(m_linkId))
        editLink(id);
}

void ConnectionDialog::removeLink() {
    LinkStore& store = m_holders.linkStore;
    if (store.count() < 2)
        return;
    // A removed link does not stay open behind the user's back.
    if (LiveLink* live = m_holders.stateRoot.linkOf(m_linkId))
        live->connection().close();
    // Editing continues on the link listed just before the removed one. For links 3, 7, 9,
    // removing 7 gives next = 3; removing 3 leaves next at 0, so the store's first link is used.
    const quint32 removed = m_linkId;
    quint32 next = 0;
    for (const LinkProfile& link : store.links()) {
        if (link.id == removed)
            break;
        next = link.id;
    }
    // If the store refuses the removal, the dialog stays on the same link.
    if (!store.removeLink(removed))
        return;
    editLink(next ? next : store.firstId());
}

void ConnectionDialog::refreshLinks() {
    const LinkStore& store = m_holders.linkStore;
    // The edited link may have been removed elsewhere; editLink then switches to the first link
    // and calls back here with a known id.
    if (!store.link(m_linkId)) {
        editLink(store.firstId());
        return;
    }
    const bool several = store.count() > 1;
    // The list and name field appear only when there is more than one link; with one link, onSave
    // also skips the name check and the rename.
    m_linkSection->setVisible(several);
    // The list is rebuilt under a blocker, and the item whose id is m_linkId is selected as it is
    // added.
    const QSignalBlocker block(m_linkList);
    m_linkList->clear();
    for (const LinkProfile& link : store.links()) {
        m_linkList->addItem(link.name, link.id);
        if (link.id == m_linkId)
            m_linkList->setCurrentIndex(m_linkList->count() - 1);
    }
}

void ConnectionDialog::open() {
    const auto& inForce = editedConnection().connectionSettings();
    // With no settings in force, the copy starts as TCP at 115200 baud.
    m_settings = inForce ? *inForce : ConnectionSettings(ConnectionType::tcp, 115200);
    m_ipAddress->setText(m_settings->ipAddr.value_or(QString()));
    m_ipPort->setText(m_settings->ipPort ? QString::number(*m_settings->ipPort) : QString());
    // Opening does not rescan: the list as last scanned decides.
    initSelectedSerialPort();
}

void ConnectionDialog::initSelectedSerialPort() {
    if (!m_settings)
        return;
    const SerialPortList& list = m_holders.serialPortList;
    if (!m_selectedSerialPort) {
        // The port is chosen as follows: a kept m_selectedSerialPort wins; else the copy's port if
        // the last scan still lists it; else the last port scanned; else none.
        if (auto port = list.getPortByName(m_settings->serialPort))
            m_selectedSerialPort = port->name;
        else if (!list.ports().empty())
            m_selectedSerialPort = list.ports().back().name;
    }
    // The copy always takes the selected port, so a stored port missing from the scan is replaced,
    // or cleared when no port is listed.
    m_settings->serialPort = m_selectedSerialPort;
    if (!m_selectedBaudrate) {
        m_selectedBaudrate = Baudrate::b115200;
        // The baud rate is the enum value whose rate equals the copy's baudrate; a rate that
        // matches none falls back to 115200.
        for (int i = 0; i < baudrateCount; ++i) {
            if (rate(static_cast<Baudrate>(i)) == m_settings->baudrate) {
                m_selectedBaudrate = static_cast<Baudrate>(i);
                break;
            }
        }
    }
    m_settings->baudrate = rate(*m_selectedBaudrate);
    refresh();
}

void ConnectionDialog::chooseSerial() {
    if (!m_settings)
        return;
    m_selectedSerialPort.reset();
    // Switching to serial rescans first, so a port is picked from the current list.
    m_holders.serialPortList.scan();
    m_settings->connType = ConnectionType::serial;
    initSelectedSerialPort();
}

void ConnectionDialog::scanPorts() {
    if (!m_settings)
        return;
    m_selectedSerialPort.reset();
    m_holders.serialPortList.scan();
    initSelectedSerialPort();
    if (!m_settings->serialPort)
        m_settings->serialPort = m_selectedSerialPort;
}

bool ConnectionDialog::validateForm() {
    QString addressMessage;
    const QString address = m_ipAddress->text();
    if (address.isEmpty())
        addressMessage = QStringLiteral("Please enter an IP address or URL");
    else if (!m_ipAddressPattern.search(address))
        addressMessage = QStringLiteral("Please enter a valid IP address or URL");
    // Only whether the port is empty is checked here; its content was held to the pattern while
    // typing.
    const QString portMessage =
        m_ipPort->text().isEmpty() ? QStringLiteral("Please enter a port") : QString();
    showMessage(m_ipAddressMessage, addressMessage);
    showMessage(m_ipPortMessage, portMessage);
    return addressMessage.isEmpty() && portMessage.isEmpty();
}

void ConnectionDialog::onSave() {
    if (!m_settings)
        return;
    LinkStore& store = m_holders.linkStore;
    // With several links, the name must pass validLinkName against the other links' names; a
    // non-empty reason is shown and stops the save.
    if (store.count() > 1) {
        const QString reason = validLinkName(m_linkName->text(), store.namesBeside(m_linkId));
        showMessage(m_linkNameMessage, reason);
        if (!reason.isEmpty()) {
            m_linkName->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // A TCP copy must pass validateForm, and a serial copy is saved as it is; any other type shows
    // the invalid notice.
    const bool formShown = m_settings->connType == ConnectionType::tcp;
    const bool valid = formShown ? validateForm() : false;
    if (!valid && m_settings->connType != ConnectionType::serial) {
        m_holders.noticeQueue.showError(QString::fromLatin1(invalidNotice));
        return;
    }
    // The rename happens only after validation has passed, so a failed save leaves the name
    // unchanged.
    if (store.count() > 1)
        store.renameLink(m_linkId, m_linkName->text());
    // The connector applies, stores and reports on its own; nothing waits for it.
    editedConnection().setConnectionSettings(*m_settings);
    Q_EMIT closeRequested();
}

void ConnectionDialog::keyPressEvent(QKeyEvent* event) {
    // Only the main Enter key without modifiers; the keypad's Enter is not bound.
    if (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) {
        onSave();
        event->accept();
        return;
    }
    SettingsCard::keyPressEvent(event);
}

void ConnectionDialog::showEvent(QShowEvent* event) {
    SettingsCard::showEvent(event);
    // On show, focus goes to the first field unless a widget inside the dialog already has it.
    if (!isAncestorOf(QApplication::focusWidget()))
        focusFirstField();
}

void ConnectionDialog::focusInEvent(QFocusEvent* event) {
    SettingsCard::focusInEvent(event);
    // The dialog that opens over the page hands its focus on to the first field.
    if (event->reason() == Qt::PopupFocusReason)
        focusFirstField();
}

void ConnectionDialog::focusFirstField() {
    // The caret goes where typing starts: the address of a TCP link, the port
    // list of a serial one. Enter in either still saves.
    for (QWidget* first : {static_cast<QWidget*>(m_ipAddress), static_cast<QWidget*>(m_portList),
                           static_cast<QWidget*>(m_scan)}) {
        // Only a visible, enabled widget takes focus. The scan button gets it when no port is
        // listed, because the port list is hidden then. With neither form shown, the dialog itself
        // takes focus.
        if (first->isVisibleTo(this) && first->isEnabled()) {
            first->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void ConnectionDialog::refresh() {
    const bool known = m_settings.has_value();
    const bool serial = known && m_settings->connType == ConnectionType::serial;
    const bool tcp = known && m_settings->connType == ConnectionType::tcp;
    {
        const QSignalBlocker a(m_serialRadio);
        const QSignalBlocker b(m_tcpRadio);
        m_serialRadio->setChecked(serial);
        m_tcpRadio->setChecked(tcp);
    }
    m_tcpForm->setVisible(tcp);
    m_serialSection->setVisible(serial);

    const SerialPortList& list = m_holders.serialPortList;
    {
        const QSignalBlocker block(m_portList);
        m_portList->clear();
        int selected = -1;
        for (const SerialPortEntry& port : list.ports()) {
            // Only the first port with the selected name is selected. A selected name missing from
            // the scan leaves index -1, so the placeholder shows.
            if (m_selectedSerialPort && port.name == *m_selectedSerialPort && selected < 0)
                selected = m_portList->count();
            m_portList->addItem(port.name);
        }
        m_portList->setCurrentIndex(selected);
    }
    // With an empty scan, the "no serial port" label takes the list's place.
    m_portList->setVisible(!list.ports().empty());
    m_noPort->setVisible(list.ports().empty());
    {
        const QSignalBlocker block(m_baudrateList);
        // The index equals the Baudrate ordinal, because the items were added in ordinal order.
        m_baudrateList->setCurrentIndex(m_selectedBaudrate ? static_cast<int>(*m_selectedBaudrate)
                                                           : -1);
    }
}
