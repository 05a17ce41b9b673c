#pragma once

#include "pages/settings/settings_card.h"

class ChoiceList;
class QLineEdit;
class ThemeModeSetting;
class ViewSettingsStore;
class ThemeSelector;
class ToggleSwitch;

// "View Settings": the theme switch in the title row and ten rows, each
// acting at once through the view settings holder, which the windows behind
// the dialog follow while it is open. Its only own state is the text of the
// response-limit field. "OK" asks to close; whoever opened it writes the file
// once it has closed in any way.
class ViewSettingsDialog : public SettingsCard {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        ThemeModeSetting& themeModeSetting;
        ViewSettingsStore& viewSettingsStore;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.themeModeSetting, all.viewSettingsStore};
        }
    };

    explicit ViewSettingsDialog(Holders holders, QWidget* parent = nullptr);

    ChoiceList* timestampList() const { return m_timestamp; }
    ToggleSwitch* rxAsHexSwitch() const { return m_rxAsHex; }
    ToggleSwitch* txAsHexSwitch() const { return m_txAsHex; }
    ToggleSwitch* showCommandsSwitch() const { return m_showCommands; }
    ToggleSwitch* showLineEndingsSwitch() const { return m_showLineEndings; }
    ToggleSwitch* chatStyleSwitch() const { return m_chatStyle; }
    ToggleSwitch* lineNumbersSwitch() const { return m_lineNumbers; }
    ChoiceList* fontSizeList() const { return m_fontSize; }
    ChoiceList* orientationList() const { return m_orientation; }
    QWidget* orientationRow() const { return m_orientationRow; }
    QLineEdit* responseLimitField() const { return m_responseLimit; }
    ThemeSelector* themeSelector() const { return m_themeSelector; }

    // The limit a field text stands for: its decimal value, or 0 when it is
    // empty or too large for a 64-bit integer.
    static long long limitFromText(const QString& text);

private:
    void refresh();

    Holders m_holders;
    ChoiceList* m_timestamp;
    ToggleSwitch* m_rxAsHex;
    ToggleSwitch* m_txAsHex;
    ToggleSwitch* m_showCommands;
    ToggleSwitch* m_showLineEndings;
    ToggleSwitch* m_chatStyle;
    ToggleSwitch* m_lineNumbers;
    ChoiceList* m_fontSize;
    ChoiceList* m_orientation;
    QWidget* m_orientationRow;
    QLineEdit* m_responseLimit;
    ThemeSelector* m_themeSelector;
};
