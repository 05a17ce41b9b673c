#pragma once

#include "ui/icon_button.h"

class ThemeModeSetting;

// The light/dark switch: a sun in the light theme ("Switch to dark theme"),
// a moon in the dark one ("Switch to light theme"). Pressing it sets the
// theme mode to the other brightness, which ends following the desktop.
class ThemeSelector : public IconButton {
    Q_OBJECT
public:
    explicit ThemeSelector(ThemeModeSetting& theme, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void toggle();

    ThemeModeSetting& m_theme;
};
