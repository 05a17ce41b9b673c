#pragma once

#include <QColor>
#include <QFont>

class QWidget;
struct AppTheme;

// Colours and text style shared by the response window, the filter bar and
// the terminal window, taken from the theme the widget stands in.
struct ResponseWindowColors {
    QColor card;
    QColor text;      // received lines
    QColor secondary; // commands in list style
    QColor grey;      // timestamps and line-ending marks
    QColor error;
    QColor primary;
    QColor selection;
    QColor selectedText;
    // The theme the colours come from (a static one), for the link colours.
    const AppTheme* theme = nullptr;
    // The colour of link `number`, the same wherever the link appears.
    QColor link(quint8 number) const;

    static constexpr QRgb commandBubble = 0xFFCFE5F0;
    static constexpr QRgb commandBubbleText = 0xFF191919;
    static constexpr QRgb responseBubble = 0xFF1B97F3;
    static constexpr QRgb responseBubbleText = 0xFFFFFFFF;

    static ResponseWindowColors of(const QWidget* widget);
    // The application's text font at `points`.
    static QFont textFont(double points);
};
