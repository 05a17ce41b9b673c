#pragma once

#include "pages/settings/settings_card.h"

class ChoiceList;
class AppContext;
class ToggleSwitch;

// "Communication Settings": every control calls one setter of the
// communication settings holder at once; there is no cancel. The dialog keeps
// no state of its own and redraws whenever the settings change. "OK" asks to
// close; whoever opened it writes the file once it has closed in any way.
class CommSettingsDialog : public SettingsCard {
    Q_OBJECT
public:
    explicit CommSettingsDialog(AppContext& registry, QWidget* parent = nullptr);

    ChoiceList* txLineEndingList() const { return m_tx; }
    ChoiceList* rxLineEndingList() const { return m_rx; }
    ChoiceList* rxTimeoutList() const { return m_rxTimeout; }
    QWidget* rxTimeoutRow() const { return m_rxTimeoutRow; }
    ToggleSwitch* autoReconnectSwitch() const { return m_autoReconnect; }
    ChoiceList* reconnectTimeoutList() const { return m_reconnectTimeout; }
    ToggleSwitch* terminalEmulationSwitch() const { return m_terminalEmulation; }
    ToggleSwitch* crAsNewLineSwitch() const { return m_crAsNewLine; }
    QWidget* crAsNewLineRow() const { return m_crAsNewLineRow; }

    static constexpr const char* rxTimeoutTooltip =
        "The time between received bytes, in which they are interpreted as one line";
    static constexpr const char* crAsNewLineTooltip =
        "In the terminal, a CR received on its own also starts a new line";

private:
    void refresh();

    AppContext& m_registry;
    ChoiceList* m_tx;
    ChoiceList* m_rx;
    ChoiceList* m_rxTimeout;
    QWidget* m_rxTimeoutRow;
    ToggleSwitch* m_autoReconnect;
    ChoiceList* m_reconnectTimeout;
    ToggleSwitch* m_terminalEmulation;
    ToggleSwitch* m_crAsNewLine;
    QWidget* m_crAsNewLineRow;
};
