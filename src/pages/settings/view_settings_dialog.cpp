/*
 * Builds the "View Settings" card: each control writes its value to the view settings store as
 * soon as the user acts, and every change the store reports is copied back into the lists and
 * switches by refresh. The response-limit field is the exception: its text is set once at
 * construction and then only written to the store, never re-read. Closing is left to the action
 * button's close request.
 */
#include "pages/settings/view_settings_dialog.h"

#include "pages/settings/choice_list.h"
#include "pages/settings/digits_validator.h"
#include "state/view_settings_store.h"
#include "ui/theme_selector.h"
#include "ui/toggle_switch.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// Turns a ChoiceList value, an enum index carried as a double, into its label; an index matching
// no case reads "ms".
QString timestampName(double index) {
    switch (static_cast<TimestampFormat>(static_cast<int>(index))) {
    case TimestampFormat::none:
        return QStringLiteral("none");
    case TimestampFormat::hhmmss:
        return QStringLiteral("hhmmss");
    case TimestampFormat::hhmmssSSS:
        return QStringLiteral("hhmmssSSS");
    case TimestampFormat::ms:
        return QStringLiteral("ms");
    case TimestampFormat::sinceCommand:
        return QStringLiteral("since command");
    case TimestampFormat::sincePrevious:
        return QStringLiteral("since previous line");
    }
    return QStringLiteral("ms");
}

// The auto case and any index matching no case both read "auto".
QString orientationName(double index) {
    switch (static_cast<MainWindowOrientation>(static_cast<int>(index))) {
    case MainWindowOrientation::horizontal:
        return QStringLiteral("horizontal");
    case MainWindowOrientation::vertical:
        return QStringLiteral("vertical");
    case MainWindowOrientation::autoOrientation:
        break;
    }
    return QStringLiteral("auto");
}

// One decimal place, so 13.0 shows as "13.0 pt".
QString fontSizeText(double size) {
    return QString::number(size, 'f', 1) + QStringLiteral(" pt");
}

// The values 0 to count-1 as doubles, e.g. count 3 gives {0, 1, 2}, so a ChoiceList can hold enum
// indices.
QList<double> indices(int count) {
    QList<double> values;
    for (int i = 0; i < count; ++i)
        values << i;
    return values;
}
} // namespace

// When toLongLong reports failure through ok, the result is 0 rather than a partial value.
long long ViewSettingsDialog::limitFromText(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

ViewSettingsDialog::ViewSettingsDialog(Holders holders, QWidget* parent)
    : SettingsCard(QStringLiteral("View Settings"), QStringLiteral("OK"), parent),
      m_holders(holders) {
    setObjectName(QStringLiteral("ViewSettingsDialog"));
    // The theme selector works on the theme mode setting directly, not through the view settings
    // store.
    m_themeSelector = new ThemeSelector(holders.themeModeSetting);
    setTitleTrailing(m_themeSelector);
    m_timestamp = new ChoiceList(indices(timestampFormatCount), timestampName);
    m_rxAsHex = new ToggleSwitch;
    m_txAsHex = new ToggleSwitch;
    m_showCommands = new ToggleSwitch;
    m_showLineEndings = new ToggleSwitch;
    m_chatStyle = new ToggleSwitch;
    m_lineNumbers = new ToggleSwitch;
    // Here the values are the point sizes themselves and reach view.fontSize unchanged.
    m_fontSize = new ChoiceList({13.0, 16.0, 26.0, 36.0, 48.0}, fontSizeText);
    m_orientation = new ChoiceList(indices(mainWindowOrientationCount), orientationName);
    m_responseLimit = new QLineEdit;
    m_responseLimit->setFixedWidth(100);
    // Parented to the field, so it is destroyed with it.
    m_responseLimit->setValidator(new DigitsValidator(m_responseLimit));
    m_responseLimit->setInputMethodHints(Qt::ImhDigitsOnly);
    for (ChoiceList* list : {m_timestamp, m_fontSize, m_orientation})
        list->setMinimumWidth(130);

    QVBoxLayout* rows = content();
    rows->addWidget(makeRow(QStringLiteral("Timestamp:"), m_timestamp, this));
    rows->addWidget(makeRow(QStringLiteral("Rx as Hex:"), m_rxAsHex, this));
    rows->addWidget(makeRow(QStringLiteral("Commands as Hex:"), m_txAsHex, this));
    rows->addWidget(makeRow(QStringLiteral("Show commands:"), m_showCommands, this));
    rows->addWidget(makeRow(QStringLiteral("Show line endings:"), m_showLineEndings, this));
    rows->addWidget(makeRow(QStringLiteral("Chat Style:"), m_chatStyle, this));
    rows->addWidget(makeRow(QStringLiteral("Line numbers:"), m_lineNumbers, this));
    rows->addWidget(makeRow(QStringLiteral("Font Size:"), m_fontSize, this));
    m_orientationRow = makeRow(QStringLiteral("Orientation:"), m_orientation, this);
    m_orientationRow->setToolTip(QStringLiteral("CTRL+1 to toggle"));
    rows->addWidget(m_orientationRow);
    rows->addWidget(makeRow(QStringLiteral("Response Limit:"), m_responseLimit, this));
    setMinimumWidth(380);

    // Every lambda below captures the store by reference, so it must stay valid as long as the
    // dialog lives.
    ViewSettingsStore& view = holders.viewSettingsStore;
    // The double goes through int to the enum, the reverse of what indices built.
    connect(m_timestamp, &ChoiceList::valueChosen, this, [&view](double v) {
        view.tsFormat(static_cast<TimestampFormat>(static_cast<int>(v)));
    });
    connect(m_rxAsHex, &ToggleSwitch::clicked, this, [&view](bool on) { view.rxAsHex(on); });
    connect(m_txAsHex, &ToggleSwitch::clicked, this, [&view](bool on) { view.txAsHex(on); });
    // Chat style is switched off before the commands are hidden, and refresh then disables its
    // switch.
    connect(m_showCommands, &ToggleSwitch::clicked, this, [&view](bool on) {
        // Chat bubbles need the commands; hiding them ends chat style too.
        if (!on)
            view.chatStyle(false);
        view.showCommands(on);
    });
    connect(m_showLineEndings, &ToggleSwitch::clicked, this,
            [&view](bool on) { view.showLineEndings(on); });
    connect(m_chatStyle, &ToggleSwitch::clicked, this, [&view](bool on) { view.chatStyle(on); });
    connect(m_lineNumbers, &ToggleSwitch::clicked, this,
            [&view](bool on) { view.showLineNumbers(on); });
    connect(m_fontSize, &ChoiceList::valueChosen, this, [&view](double v) { view.fontSize(v); });
    connect(m_orientation, &ChoiceList::valueChosen, this, [&view](double v) {
        view.orientation(static_cast<MainWindowOrientation>(static_cast<int>(v)));
    });
    // Each keystroke writes at once; an emptied field writes 0.
    connect(m_responseLimit, &QLineEdit::textChanged, this,
            [&view](const QString& text) { view.responseLimit(limitFromText(text)); });
    connect(actionButton(), &QPushButton::clicked, this, &SettingsCard::closeRequested);
    // Changes made elsewhere, such as the orientation shortcut, keep the controls in step.
    connect(&view, &ViewSettingsStore::changed, this, &ViewSettingsDialog::refresh);

    // The field starts from the limit in force; afterwards it holds what the
    // user typed, even when that stands for 0.
    {
        // Blocked so that setting the initial text does not write it straight back to the store.
        const QSignalBlocker block(m_responseLimit);
        m_responseLimit->setText(QString::number(view.viewSettings().responseLimit));
    }
    // Brings the lists and switches to the stored values before the card is first shown.
    refresh();
}

// Leaves the response-limit field alone, so typed text such as "007" is not rewritten to "7".
void ViewSettingsDialog::refresh() {
    const ViewSettings& s = m_holders.viewSettingsStore.viewSettings();
    m_timestamp->setCurrentValue(static_cast<int>(s.tsFormat));
    m_fontSize->setCurrentValue(s.fontSize);
    m_orientation->setCurrentValue(static_cast<int>(s.orientation));
    const std::pair<ToggleSwitch*, bool> switches[] = {
        {m_rxAsHex, s.rxAsHex},           {m_txAsHex, s.txAsHex},
        {m_showCommands, s.showCommands}, {m_showLineEndings, s.showLineEndings},
        {m_chatStyle, s.chatStyle},       {m_lineNumbers, s.showLineNumbers},
    };
    for (const auto& [toggle, on] : switches) {
        // Blocking keeps setChecked from emitting the switch's signals while its state is copied
        // in.
        const QSignalBlocker block(toggle);
        toggle->setChecked(on);
    }
    // Chat style can only be changed while commands are shown, the same rule the show-commands
    // handler enforces.
    m_chatStyle->setEnabled(s.showCommands);
}
