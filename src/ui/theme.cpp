#include "ui/theme.h"

const ButtonTheme& buttonTheme() {
    static const ButtonTheme theme;
    return theme;
}

const InputTheme& inputTheme() {
    static const InputTheme theme;
    return theme;
}

const InputTheme& dropdownTheme() {
    static const InputTheme theme = inputTheme();
    return theme;
}

const AppTheme& lightTheme() {
    static const AppTheme theme = [] {
        AppTheme t;
        t.dark = false;
        t.primary = QColor::fromRgba(0xFF353464);
        t.onPrimary = Qt::white;
        t.secondary = QColor::fromRgba(0xFF8AE0F6);
        t.onSecondary = Qt::black;
        t.error = QColor::fromRgba(0xFFFF667A);
        t.onError = Qt::white;
        t.surface = Qt::white;
        t.onSurface = Qt::black;
        t.pageBackground = QColor::fromRgba(0xFFFAFAFF);
        t.card = Qt::white;
        t.titleBarBackground = QColor::fromRgba(0xFFFAFAFF);
        t.titleBarForeground = Qt::black;
        t.tabLabel = Qt::black;
        t.focus = QColor::fromRgba(0x1F000000);
        t.button = buttonTheme();
        t.input = inputTheme();
        t.dropdown = dropdownTheme();
        return t;
    }();
    return theme;
}

const AppTheme& darkTheme() {
    static const AppTheme theme = [] {
        AppTheme t;
        t.dark = true;
        t.primary = QColor::fromRgba(0xFF588CC0);
        t.onPrimary = Qt::white;
        t.secondary = QColor::fromRgba(0xFF33FF0F);
        t.onSecondary = Qt::black;
        t.error = QColor::fromRgba(0xFFFF667A);
        t.onError = Qt::white;
        t.surface = QColor::fromRgba(0xFF3D494E);
        t.onSurface = Qt::white;
        t.pageBackground = QColor::fromRgba(0xFF2A2F37);
        t.card = QColor::fromRgba(0xFF3D494E);
        t.titleBarBackground = QColor::fromRgba(0xFF2A2F37);
        // Not set for the dark theme: the toolkit's default, white on dark.
        t.titleBarForeground = Qt::white;
        t.tabLabel = Qt::white;
        t.focus = QColor::fromRgba(0x1FFFFFFF);
        t.button = buttonTheme();
        t.input = inputTheme();
        t.dropdown = dropdownTheme();
        return t;
    }();
    return theme;
}
