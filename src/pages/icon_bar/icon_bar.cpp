/*
 * Lays out the top bar as a row: the connect button in its own margined box, five icon buttons of
 * fixed size, a stretch, and the logo in a box of its own. Nothing is stored about the connection
 * or the file. refresh derives the button text, enabling, tooltip and colour from CurrentLink and
 * CommandFileStore each time either signals a change. Clicks and runShortcut lead to the same
 * private actions. The dialog coroutines copy the holders before they wait, so nothing of the bar
 * is read afterwards.
 */
#include "pages/icon_bar/icon_bar.h"

#include "core/logger.h"
#include "pages/settings/comm_settings_dialog.h"
#include "pages/settings/connection_dialog.h"
#include "pages/settings/view_settings_dialog.h"
#include "state/comm_settings_store.h"
#include "state/command_file_store.h"
#include "state/current_link.h"
#include "state/device_connection.h"
#include "state/view_settings_store.h"
#include "ui/app_logo.h"
#include "ui/dialogs.h"
#include "ui/icon_button.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {
// Sizes shared by the layout and by the width test in resizeEvent; they must stay in step with the
// margins and the number of buttons set in the constructor.
constexpr int iconSize = 24;
constexpr int iconRippleRadius = 15;
constexpr int iconButtonSide = 40;
constexpr int connectButtonMinimumWidth = 140;
// The left and right margins of the connect box below (12 each).
constexpr int connectBoxMargins = 12 + 12;
constexpr int iconButtonCount = 5;
constexpr int logoMinimumWidth = 48;
// The logo box's left and right margins (8 each), applied as half on each side.
constexpr int logoMargins = 8 + 8;

// For example "Open file (Ctrl+O)" where the platform's native text for the key reads Ctrl+O.
QString withShortcut(const QString& text, const QKeySequence& key) {
    return QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText));
}

// The accessible description holds the plain text, without the shortcut shown in the tooltip.
IconButton* iconButton(const QString& icon, const QString& text, const QKeySequence& key,
                       QWidget* parent) {
    auto* button = new IconButton(icon, iconSize, iconRippleRadius, parent);
    button->setToolTip(withShortcut(text, key));
    button->setAccessibleDescription(text);
    return button;
}
} // namespace

IconBar::IconBar(Holders holders, QWidget* parent) : QWidget(parent), m_holders(holders) {
    setObjectName(QStringLiteral("iconBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* connectBox = new QHBoxLayout;
    // The bottom margin of 18 is larger than the top margin of 12.
    connectBox->setContentsMargins(12, 12, 12, 18);
    m_connect = new QPushButton(QStringLiteral("Connect"), this);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setCursor(Qt::PointingHandCursor);
    m_connect->setMinimumWidth(connectButtonMinimumWidth);
    connectBox->addWidget(m_connect);
    row->addLayout(connectBox);

    m_connectionSettings = iconButton(QStringLiteral("cable"), "Connection settings",
                                      connectionSettingsShortcut(), this);
    m_openFile = iconButton(QStringLiteral("file_open"), "Open file", openFileShortcut(), this);
    m_saveFileAs = iconButton(QStringLiteral("save"), "Save file as", saveFileAsShortcut(), this);
    m_viewSettings =
        iconButton(QStringLiteral("visibility"), "View settings", viewSettingsShortcut(), this);
    m_commSettings = iconButton(QStringLiteral("settings"), "Communication settings",
                                commSettingsShortcut(), this);
    for (IconButton* b :
         {m_connectionSettings, m_openFile, m_saveFileAs, m_viewSettings, m_commSettings}) {
        b->setFixedSize(iconButtonSide, iconButtonSide);
        row->addWidget(b, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);

    m_logo = new AppLogo(holders.themeModeSetting, this);
    m_logo->setMinimumWidth(logoMinimumWidth);
    auto* logoBox = new QHBoxLayout;
    logoBox->setContentsMargins(logoMargins / 2, 8, logoMargins / 2, 8);
    logoBox->addWidget(m_logo);
    row->addLayout(logoBox, 0);

    connect(m_connect, &QPushButton::clicked, this, &IconBar::onConnectPressed);
    connect(m_connectionSettings, &IconButton::clicked, this, [this] { openConnectionSettings(); });
    connect(m_openFile, &IconButton::clicked, this, [this] { openFile(); });
    connect(m_saveFileAs, &IconButton::clicked, this, [this] { saveFileAs(); });
    connect(m_viewSettings, &IconButton::clicked, this, [this] { openViewSettings(); });
    connect(m_commSettings, &IconButton::clicked, this, [this] { openCommSettings(); });

    // Both notifications and the first call below go through refresh, so the bar shows the current
    // state from the start.
    connect(&holders.currentLink, &CurrentLink::changed, this, &IconBar::refresh);
    connect(&holders.commandFileStore, &CommandFileStore::changed, this, &IconBar::refresh);
    refresh();
}

// The controls take 24 + 140 + 5 * 40 = 364 pixels, so the logo shows from 364 + 48 + 16 = 428
// pixels wide; at 427 it is hidden.
void IconBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // In a narrow window the logo gives way, so that no button overlaps another.
    constexpr int controls =
        connectBoxMargins + connectButtonMinimumWidth + iconButtonCount * iconButtonSide;
    m_logo->setVisible(width() >= controls + logoMinimumWidth + logoMargins);
}

// The height is fixed at barHeight and the width comes from the layout.
QSize IconBar::sizeHint() const {
    return {QWidget::sizeHint().width(), barHeight};
}

// The same test refresh uses to give the button the disconnect colour.
bool IconBar::connectButtonIsRed() const {
    return m_holders.currentLink.connection().connectionState() == DeviceConnectionState::connected;
}

// The label follows the four connection states. The button is enabled only when the connector
// offers an action and has an interface. Connection settings are locked only while connected, not
// while connecting, and Save as needs a selected file.
void IconBar::refresh() {
    const DeviceConnectionState state = m_holders.currentLink.connection().connectionState();
    QString label;
    switch (state) {
    case DeviceConnectionState::connecting:
        label = QStringLiteral("Connecting...");
        break;
    case DeviceConnectionState::connected:
        label = QStringLiteral("Disconnect");
        break;
    case DeviceConnectionState::disconnecting:
        label = QStringLiteral("Disconnecting...");
        break;
    case DeviceConnectionState::disconnected:
        label = QStringLiteral("Connect");
        break;
    }
    m_connect->setText(label);
    // An empty action counts as no possible action.
    const bool canAct = static_cast<bool>(m_holders.currentLink.connection().getPossibleAction()) &&
                        connectorHasInterface();
    m_connect->setEnabled(canAct);
    // A greyed button says why; tooltips show on disabled widgets too.
    if (!connectorHasInterface())
        m_connect->setToolTip(
            QStringLiteral("Choose a serial port or a TCP address in "
                           "Connection settings (%1) first")
                .arg(connectionSettingsShortcut().toString(QKeySequence::NativeText)));
    else
        m_connect->setToolTip(withShortcut(label, connectShortcut()));
    // The disconnect action is drawn in the themes' error colour.
    const QString red =
        state == DeviceConnectionState::connected
            ? QStringLiteral("QPushButton#connectButton { background-color: %1; }")
                  .arg(ThemeStyle::css(QColor::fromRgba(ThemeColors::disconnectButton)))
            : QString();
    // Set only when the text changes. The empty sheet clears the colour once the state is no
    // longer connected.
    if (m_connect->styleSheet() != red)
        m_connect->setStyleSheet(red);

    m_connectionSettings->setEnabled(state != DeviceConnectionState::connected);
    m_saveFileAs->setEnabled(commandFileSelected());
}

QKeySequence IconBar::connectShortcut() {
    return QKeySequence(Qt::Key_F5);
}
QKeySequence IconBar::connectionSettingsShortcut() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L);
}
QKeySequence IconBar::openFileShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_O);
}
QKeySequence IconBar::saveFileAsShortcut() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
}
QKeySequence IconBar::viewSettingsShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_Period);
}
QKeySequence IconBar::commSettingsShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

// A matching key is always consumed (true) even when its button is disabled or hidden; then
// nothing runs. For example Ctrl+Shift+S with no file selected returns true and saves nothing.
bool IconBar::runShortcut(QKeyCombination key) {
    const QKeySequence typed(key);
    auto press = [&](QWidget* button, auto action) {
        if (button->isEnabled() && button->isVisible())
            action();
        return true;
    };
    if (typed == connectShortcut())
        return press(m_connect, [this] { runConnectAction(); });
    if (typed == connectionSettingsShortcut())
        return press(m_connectionSettings, [this] { openConnectionSettings(); });
    if (typed == openFileShortcut())
        return press(m_openFile, [this] { openFile(); });
    if (typed == saveFileAsShortcut())
        return press(m_saveFileAs, [this] { saveFileAs(); });
    if (typed == viewSettingsShortcut())
        return press(m_viewSettings, [this] { openViewSettings(); });
    if (typed == commSettingsShortcut())
        return press(m_commSettings, [this] { openCommSettings(); });
    return false;
}

void IconBar::onConnectPressed() {
    runConnectAction();
}

QCoro::Task<void> IconBar::openConnectionSettings() {
    co_await showScaffoldDialog(this,
                                new ConnectionDialog(ConnectionDialog::Holders::from(m_holders)));
}

// The dialogs below may end with the window (the bar gone before them), so
// nothing of the bar is touched after the wait; the holders outlive windows.
QCoro::Task<void> IconBar::openViewSettings() {
    // A copy of the references, held in the coroutine frame, so the stores can still be reached
    // after the wait even if the bar is gone.
    const Holders holders = m_holders;
    co_await showModalDialog(this,
                             new ViewSettingsDialog(ViewSettingsDialog::Holders::from(holders)));
    // Closed in whatever way: the choices made are kept.
    holders.viewSettingsStore.saveViewSettings();
}

QCoro::Task<void> IconBar::openCommSettings() {
    const Holders holders = m_holders;
    co_await showModalDialog(this,
                             new CommSettingsDialog(CommSettingsDialog::Holders::from(holders)));
    // Saved in whatever way the dialog closed, as with the view settings above.
    holders.commSettingsStore.saveCommSettings();
}

bool IconBar::connectorHasInterface() const {
    return m_holders.currentLink.connection().commInterface() != nullptr;
}

bool IconBar::commandFileSelected() const {
    return m_holders.commandFileStore.selectedFile() != nullptr;
}

// Does nothing without an interface or without a possible action, the same two conditions refresh
// uses to enable the button.
void IconBar::runConnectAction() {
    DeviceConnection& connector = m_holders.currentLink.connection();
    if (!connector.commInterface())
        return;
    if (auto action = connector.getPossibleAction())
        action();
}

QCoro::Task<void> IconBar::openFile() {
    co_await m_holders.commandFileStore.loadFile();
}

// Saves only the file selected at the moment of the call; with none selected nothing happens.
QCoro::Task<void> IconBar::saveFileAs() {
    CommandFileStore& store = m_holders.commandFileStore;
    if (CommandFilePtr file = store.selectedFile())
        co_await store.saveFile(file, true);
}
