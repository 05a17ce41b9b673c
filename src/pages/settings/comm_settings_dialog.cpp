/*
 * Builds the communication settings card: line-ending, timeout and reconnect lists and three
 * switches in a scrolling column. Each control's user signal calls one setter of CommSettingsStore
 * straight away. The store's changed signal calls refresh, which sets every control from the
 * stored settings with signals blocked, so reading back never writes again.
 */
#include "pages/settings/comm_settings_dialog.h"

#include "pages/settings/choice_list.h"
#include "state/comm_settings_store.h"
#include "ui/toggle_switch.h"

#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// The line-ending choices are the enum's ordinals 0 to lineEndingCount - 1, held as doubles
// because ChoiceList holds doubles; lineEndingText casts them back to get the label.
QList<double> lineEndingChoices() {
    QList<double> values;
    for (int i = 0; i < lineEndingCount; ++i)
        values << i;
    return values;
}

QString lineEndingText(double index) {
    return lineEndingLabel(static_cast<LineEnding>(static_cast<int>(index)));
}

// Whole milliseconds: 500 reads "500 ms", and any fraction is cut off by the cast.
QString msText(double ms) {
    return QString::number(static_cast<qint64>(ms)) + QStringLiteral(" ms");
}

ChoiceList* lineEndingList() {
    return new ChoiceList(lineEndingChoices(), lineEndingText);
}
} // namespace

CommSettingsDialog::CommSettingsDialog(Holders holders, QWidget* parent)
    : SettingsCard(QStringLiteral("Communication Settings"), QStringLiteral("OK"), parent),
      m_holders(holders) {
    setObjectName(QStringLiteral("CommSettingsDialog"));
    m_tx = lineEndingList();
    m_rx = lineEndingList();
    // A stored value outside these lists, such as an rxTimeout of 200, appears as an extra entry
    // in numeric order instead of resetting the setting.
    m_rxTimeout = new ChoiceList({0, 10, 50, 100, 500, 1000}, msText);
    m_autoReconnect = new ToggleSwitch;
    m_reconnectTimeout = new ChoiceList({10, 50, 100, 1000}, msText);
    m_terminalEmulation = new ToggleSwitch;
    m_crAsNewLine = new ToggleSwitch;
    for (ChoiceList* list : {m_tx, m_rx, m_rxTimeout, m_reconnectTimeout})
        list->setMinimumWidth(110);

    // The rows scroll when the window is too small for them.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("popupRows"));
    rows->setAutoFillBackground(false);
    auto* rowLayout = new QVBoxLayout(rows);
    rowLayout->setContentsMargins(0, 0, 8, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(makeRow(QStringLiteral("Tx Line Ending:"), m_tx, rows));
    rowLayout->addWidget(makeRow(QStringLiteral("Rx Line Ending:"), m_rx, rows));
    m_rxTimeoutRow = makeRow(QStringLiteral("Rx Timeout:"), m_rxTimeout, rows);
    m_rxTimeoutRow->setToolTip(QString::fromLatin1(rxTimeoutTooltip));
    rowLayout->addWidget(m_rxTimeoutRow);
    rowLayout->addWidget(makeRow(QStringLiteral("Auto-Reconnect:"), m_autoReconnect, rows));
    rowLayout->addWidget(makeRow(QStringLiteral("Reconnect Timeout:"), m_reconnectTimeout, rows));
    rowLayout->addWidget(
        makeRow(QStringLiteral("Full Terminal Emulation:"), m_terminalEmulation, rows));
    m_crAsNewLineRow = makeRow(QStringLiteral("Treat CR as new line:"), m_crAsNewLine, rows);
    m_crAsNewLineRow->setToolTip(QString::fromLatin1(crAsNewLineTooltip));
    rowLayout->addWidget(m_crAsNewLineRow);
    rowLayout->addStretch(1);
    scroll->setWidget(rows);
    content()->addWidget(scroll);
    setMinimumWidth(380);

    // The lambdas capture the store object itself, not a local variable, so they stay valid after
    // the constructor returns; each connection ends with the dialog, its context object.
    CommSettingsStore& comm = holders.commSettingsStore;
    // A list with no choice counts as the given fallback; the lists here
    // always have one, so the fallbacks only document the rule.
    connect(m_tx, &ChoiceList::valueChosen, this,
            [&comm](double v) { comm.txLineEnding(static_cast<LineEnding>(static_cast<int>(v))); });
    connect(m_rx, &ChoiceList::valueChosen, this,
            [&comm](double v) { comm.rxLineEnding(static_cast<LineEnding>(static_cast<int>(v))); });
    connect(m_rxTimeout, &ChoiceList::valueChosen, this,
            [&comm](double v) { comm.rxTimeout(static_cast<int>(v)); });
    connect(m_autoReconnect, &ToggleSwitch::clicked, this,
            [&comm](bool on) { comm.autoReconnect(on); });
    connect(m_reconnectTimeout, &ChoiceList::valueChosen, this,
            [&comm](double v) { comm.reconnectTimeout(static_cast<int>(v)); });
    connect(m_terminalEmulation, &ToggleSwitch::clicked, this,
            [&comm](bool on) { comm.terminalEmulation(on); });
    connect(m_crAsNewLine, &ToggleSwitch::clicked, this,
            [&comm](bool on) { comm.crAsNewLine(on); });
    connect(actionButton(), &QPushButton::clicked, this, &SettingsCard::closeRequested);
    // Any change, whether made here or elsewhere, redraws all the controls, so each one shows the
    // value the store actually holds.
    connect(&comm, &CommSettingsStore::changed, this, &CommSettingsDialog::refresh);
    // Fills the controls once before any change arrives.
    refresh();
}

void CommSettingsDialog::refresh() {
    const CommSettings& s = m_holders.commSettingsStore.settings();
    m_tx->setCurrentValue(static_cast<int>(s.txLineEnding));
    m_rx->setCurrentValue(static_cast<int>(s.rxLineEnding));
    m_rxTimeout->setCurrentValue(s.rxTimeout);
    // The timeout list can be changed only when no Rx line ending is set; otherwise it is greyed
    // out but still shows the stored value.
    m_rxTimeout->setEnabled(s.rxLineEnding == LineEnding::none);
    m_reconnectTimeout->setCurrentValue(s.reconnectTimeout);
    {
        // The switches are blocked so that setting them from the store emits nothing to listeners;
        // ChoiceList::setCurrentValue blocks its own signals.
        const QSignalBlocker a(m_autoReconnect);
        const QSignalBlocker b(m_terminalEmulation);
        const QSignalBlocker c(m_crAsNewLine);
        m_autoReconnect->setChecked(s.autoReconnect);
        m_terminalEmulation->setChecked(s.terminalEmulation);
        m_crAsNewLine->setChecked(s.treatsCrAsNewLine());
    }
}
