#pragma once

#include "ui/theme.h"
#include "ui/theme_mode.h"

#include <QPalette>
#include <QString>
#include <functional>

class QWidget;

// Turns the theme tables into what Qt widgets draw with, and tells every
// widget which theme it stands in.
namespace ThemeStyle {
QPalette palette(const AppTheme& theme);
QString styleSheet(const AppTheme& theme);

// Marks `root` as drawn in `theme` and applies palette and style sheet to it
// and everything below it.
void apply(QWidget* root, const AppTheme& theme);
// Makes `theme`'s palette the one every widget starts from, windows of
// their own (the toolkit's file dialogs) and widgets under a style sheet
// (which take unset colours from the application, not from their parent)
// alike. The application's own palette stays the desktop's, which
// systemIsDark() reads.
void applyToToolkit(const AppTheme& theme);
// The theme of the nearest marked ancestor; the light theme when there is none.
const AppTheme& themeOf(const QWidget* widget);

// Whether the desktop reports a dark colour scheme. Tests replace the probe.
bool systemIsDark();
void setSystemDarkProbe(std::function<bool()> probe);
// The theme mode with "system" resolved.
bool effectiveIsDark(ThemeMode mode);
const AppTheme& themeFor(ThemeMode mode);

// `c` at the given opacity as a style sheet colour.
QString css(const QColor& c, qreal opacity = 1.0);
} // namespace ThemeStyle
