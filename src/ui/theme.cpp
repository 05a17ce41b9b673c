#include "ui/theme.h"

namespace {
// The toolkit's own palette, which the tab bar's switch has always shown in
// both themes: highlight (enabled and disabled), mid-tone grey, and the
// button colour lit up by a tenth.
constexpr QRgb toolkitHighlight = 0xFF308CC6;
constexpr QRgb toolkitDisabledHighlight = 0xFF919191;
constexpr QRgb toolkitMid = 0xFFB8B8B8;
constexpr QRgb toolkitLitButton = 0xFFFFFFFF;
constexpr QRgb grey = 0xFF9E9E9E;
constexpr QRgb lightGrey = 0xFFBDBDBD;
constexpr QRgb paleGrey = 0xFFE0E0E0;
constexpr QRgb darkGrey = 0xFF757575;
constexpr QRgb nearWhite = 0xFFFAFAFA;

// Large, with a shadow under the thumb and a ring while focused.
SwitchTheme settingsSwitchOf(const AppTheme& t) {
    SwitchTheme s;
    s.padding = 4;
    s.overhang = 2;
    s.on = t.dark ? t.primary.lighter(130) : t.primary;
    s.offTrack = QColor::fromRgba(t.dark ? grey : lightGrey);
    s.offThumb = QColor::fromRgba(t.dark ? paleGrey : nearWhite);
    s.disabledOnTrackOpacity = 0.2;
    s.disabledOffTrackOpacity = 0.4;
    s.disabledThumb = QColor::fromRgba(t.dark ? darkGrey : paleGrey);
    s.thumbShadow = true;
    s.focusMark = SwitchTheme::FocusMark::ring;
    return s;
}

// Compact, in the toolkit's colours, the thumb outlined in its grey.
SwitchTheme tabBarSwitchOf() {
    SwitchTheme s;
    s.padding = 2;
    s.overhang = 1;
    s.on = QColor::fromRgba(toolkitHighlight);
    s.offTrack = QColor::fromRgba(toolkitMid);
    s.offTrackOpacity = 0.6;
    s.offThumb = QColor::fromRgba(toolkitLitButton);
    s.disabledOn = QColor::fromRgba(toolkitDisabledHighlight);
    s.disabledOnTrackOpacity = 0.2;
    s.disabledOffTrackOpacity = 0.2;
    s.thumbOutline = QColor::fromRgba(toolkitMid);
    return s;
}

// Compact, in the theme's primary colour, a near-white thumb with a faint
// outline and a dotted focus frame; it looks the same when disabled.
SwitchTheme filterSwitchOf(const AppTheme& t) {
    SwitchTheme s;
    s.padding = 2;
    s.overhang = 1;
    s.on = t.primary;
    s.offTrack = QColor::fromRgba(grey);
    s.offTrackOpacity = 0.6;
    s.offThumb = QColor::fromRgba(nearWhite);
    s.disabledOnTrackOpacity = s.onTrackOpacity;
    s.disabledOffTrackOpacity = s.offTrackOpacity;
    s.thumbOutline = QColor(0, 0, 0, 40);
    s.focusMark = SwitchTheme::FocusMark::dottedFrame;
    return s;
}

void addSwitches(AppTheme& t) {
    t.settingsSwitch = settingsSwitchOf(t);
    t.tabBarSwitch = tabBarSwitchOf();
    t.filterSwitch = filterSwitchOf(t);
}
} // namespace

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
        addSwitches(t);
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
        addSwitches(t);
        return t;
    }();
    return theme;
}
