/*
 * Picks the response window's colours from a palette by whether its window colour is dark, and
 * supplies the text font.
 */
#include "pages/main_window/response_window_colors.h"

bool ResponseWindowColors::isDark(const QPalette& palette) {
    // Lightness runs from 0 to 255, so a window colour of lightness 40 counts as dark and one of
    // 200 as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

ResponseWindowColors ResponseWindowColors::fromPalette(const QPalette& palette) {
    const bool dark = isDark(palette);
    ResponseWindowColors colors;
    colors.card = dark ? QColor(0xFF3D494E) : QColor(Qt::white);
    colors.text = dark ? QColor(Qt::white) : QColor(Qt::black);
    colors.secondary = dark ? QColor(0xFF33FF0F) : QColor(0xFF8AE0F6);
    colors.grey = QColor(0xFF9E9E9E);
    colors.error = QColor(0xFFFF667A);
    colors.selection = palette.color(QPalette::Active, QPalette::Highlight);
    colors.selectedText = palette.color(QPalette::Active, QPalette::HighlightedText);
    return colors;
}

QFont ResponseWindowColors::textFont(double points) {
    QFont font(QStringLiteral("Euclid"));
    // Zero or negative sizes fall back to 13 points.
    font.setPointSizeF(points > 0 ? points : 13.0);
    return font;
}
