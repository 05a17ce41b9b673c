#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// Colours and text style shared by the response window, the filter bar and
// the terminal window. Derived from the widget's palette so the light and the
// dark theme both read well: a dark window colour selects the dark values.
struct ResponseWindowColors {
    QColor card;
    QColor text;      // received lines
    QColor secondary; // commands in list style
    QColor grey;      // timestamps and line-ending marks
    QColor error;
    QColor selection;
    QColor selectedText;

    static constexpr QRgb commandBubble = 0xFFCFE5F0;
    static constexpr QRgb commandBubbleText = 0xFF191919;
    static constexpr QRgb responseBubble = 0xFF1B97F3;
    static constexpr QRgb responseBubbleText = 0xFFFFFFFF;

    static bool isDark(const QPalette& palette);
    static ResponseWindowColors fromPalette(const QPalette& palette);
    // The application's text font at `points`.
    static QFont textFont(double points);
};
