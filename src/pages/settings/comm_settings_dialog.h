#pragma once

#include "pages/settings/settings_card.h"

class ChoiceList;
class CommSettingsStore;
class ToggleSwitch;

// "Communication Settings": every control calls one setter of the
// communication settings holder at once; there is no cancel. The dialog keeps
// no state of its own and redraws whenever the settings change. "OK" asks to
// close; whoever opened it writes the file once it has closed in any way.
class CommSettingsDialog : public SettingsCard {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        CommSettingsStore& commSettingsStore;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.commSettingsStore};
        }
    };

    explicit CommSettingsDialog(Holders holders, QWidget* parent = nullptr);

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

    Holders m_holders;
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
