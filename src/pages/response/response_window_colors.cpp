/*
 * Builds the colour set for a widget from its theme and keeps a pointer to that theme. The
 * selection is the primary colour made translucent, more opaque on dark themes. Link colours fall
 * back to the light theme when no theme is set, and the text font defaults to 13 points.
 */
#include "pages/response/response_window_colors.h"

#include "ui/app_fonts.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QWidget>

ResponseWindowColors ResponseWindowColors::of(const QWidget* widget) {
    const AppTheme& theme = ThemeStyle::themeOf(widget);
    ResponseWindowColors colors;
    colors.card = theme.card;
    colors.text = theme.onSurface;
    colors.secondary = theme.commandText;
    colors.grey = theme.mutedText;
    colors.error = theme.error;
    colors.primary = theme.primary;
    colors.selection = theme.primary;
    colors.selection.setAlphaF(theme.dark ? 0.55f : 0.3f);
    colors.selectedText = theme.onSurface;
    colors.theme = &theme;
    return colors;
}

QColor ResponseWindowColors::link(quint8 number) const {
    return linkColor(theme ? *theme : lightTheme(), number);
}

QFont ResponseWindowColors::textFont(double points) {
    AppFonts::registerFonts();
    // Zero or negative sizes become 13 points.
    return AppFonts::textFont(points > 0 ? points : 13.0);
}
