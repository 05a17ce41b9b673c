/*
 * Keeps the light/dark button in step with the shared ThemeModeSetting: refresh picks icon and
 * tooltip from the resolved brightness, and toggle writes the opposite brightness back, whose
 * changed signal then calls refresh.
 */
#include "ui/theme_selector.h"

#include "ui/theme_mode.h"
#include "ui/theme_style.h"

#include <QEvent>

ThemeSelector::ThemeSelector(ThemeModeSetting& theme, QWidget* parent)
    : IconButton(QStringLiteral("light_mode"), 24, 20, parent), m_theme(theme) {
    connect(&theme, &ThemeModeSetting::changed, this, &ThemeSelector::refresh);
    connect(this, &IconButton::clicked, this, &ThemeSelector::toggle);
    refresh();
}

void ThemeSelector::refresh() {
    const bool dark = ThemeStyle::effectiveIsDark(m_theme.value());
    setIconName(dark ? QStringLiteral("dark_mode") : QStringLiteral("light_mode"));
    setToolTip(dark ? QStringLiteral("Switch to light theme")
                    : QStringLiteral("Switch to dark theme"));
}

void ThemeSelector::toggle() {
    m_theme.setValue(ThemeStyle::effectiveIsDark(m_theme.value()) ? ThemeMode::light
                                                                  : ThemeMode::dark);
}

void ThemeSelector::changeEvent(QEvent* event) {
    // In system mode the brightness follows the desktop, so a palette or theme change can flip the
    // icon while the setting stays the same.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        refresh();
    IconButton::changeEvent(event);
}
