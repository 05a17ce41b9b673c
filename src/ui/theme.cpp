#include "ui/theme.h"

#include "shared/comment_syntax.h"

#include <cmath>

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

// Compact, in the toolkit's colours, the thumb outlined in its grey, a
// dotted focus frame.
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
    // Reached with Tab: the frame shows where the keyboard is.
    s.focusMark = SwitchTheme::FocusMark::dottedFrame;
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

std::vector<TextPair> textPairs(const AppTheme& t) {
    std::vector<TextPair> pairs{
        {"text on surface", t.onSurface, t.surface},
        {"text on card", t.onSurface, t.card},
        {"text on page", t.onSurface, t.pageBackground},
        {"label on primary", t.onPrimary, t.primary},
        {"label on secondary", t.onSecondary, t.secondary},
        {"label on error", t.onError, t.error},
        {"title bar", t.titleBarForeground, t.titleBarBackground},
        {"tab label", t.tabLabel, t.pageBackground},
        {"current tab label", t.primary, t.pageBackground},
        {"command", t.commandText, t.card},
        {"comment", t.comment, t.card},
        {"run directive", t.directive, t.card},
        {"muted text", t.mutedText, t.card},
        {"error text", t.errorText, t.card},
    };
    for (const QColor& link : t.links) {
        pairs.push_back({"link on card", link, t.card});
        pairs.push_back({"link on page", link, t.pageBackground});
    }
    return pairs;
}

qreal contrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance of an sRGB colour.
    auto luminance = [](const QColor& c) {
        auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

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
        // Black: white on the error colour reads at under 3:1.
        t.onError = Qt::black;
        t.surface = Qt::white;
        t.onSurface = Qt::black;
        t.pageBackground = QColor::fromRgba(0xFFFAFAFF);
        t.card = Qt::white;
        t.titleBarBackground = QColor::fromRgba(0xFFFAFAFF);
        t.titleBarForeground = Qt::black;
        t.tabLabel = Qt::black;
        // The secondary colour's hue, dark enough to read on white.
        t.commandText = QColor::fromRgba(0xFF0C7F9D);
        t.comment = QColor::fromRgba(commentColor);
        t.directive = QColor::fromRgba(0xFF6A1B9A);
        t.mutedText = QColor::fromRgba(0xFF757575);
        t.errorText = QColor::fromRgba(0xFFC62828);
        // Hues apart from the error red, each at least 4.8:1 on the card and the page.
        t.links = {QColor(0x1565C0), QColor(0x2E7D32), QColor(0x6A1B9A), QColor(0xB45309),
                   QColor(0x00796B), QColor(0xAD1457), QColor(0x455A64), QColor(0x795548)};
        t.focus = QColor::fromRgba(0x1F000000);
        t.focusRing = t.onSurface;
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
        // Light enough to read as text on the page (the current tab), so
        // labels on it are black.
        t.primary = QColor::fromRgba(0xFF6E9BC8);
        t.onPrimary = Qt::black;
        t.secondary = QColor::fromRgba(0xFF33FF0F);
        t.onSecondary = Qt::black;
        t.error = QColor::fromRgba(0xFFFF667A);
        t.onError = Qt::black;
        t.surface = QColor::fromRgba(0xFF3D494E);
        t.onSurface = Qt::white;
        t.pageBackground = QColor::fromRgba(0xFF2A2F37);
        t.card = QColor::fromRgba(0xFF3D494E);
        t.titleBarBackground = QColor::fromRgba(0xFF2A2F37);
        // Not set for the dark theme: the toolkit's default, white on dark.
        t.titleBarForeground = Qt::white;
        t.tabLabel = Qt::white;
        t.commandText = t.secondary;
        // The comment colour's hue, light enough to read on the dark card.
        t.comment = QColor::fromRgba(0xFF00D400);
        // The directive colour's hue, light enough for the dark card.
        t.directive = QColor::fromRgba(0xFFE1BEE7);
        t.mutedText = QColor::fromRgba(0xFFB7B7B7);
        // The error colour's hue, light enough for the dark card.
        t.errorText = QColor::fromRgba(0xFFFFB4A9);
        // The same hues, light enough for the dark card (at least 4.9:1).
        t.links = {QColor(0x90CAF9), QColor(0xA5D6A7), QColor(0xE1BEE7), QColor(0xFFCC80),
                   QColor(0x80CBC4), QColor(0xF8BBD0), QColor(0xCFD8DC), QColor(0xD7CCC8)};
        t.focus = QColor::fromRgba(0x1FFFFFFF);
        t.focusRing = t.onSurface;
        t.button = buttonTheme();
        t.input = inputTheme();
        t.dropdown = dropdownTheme();
        addSwitches(t);
        return t;
    }();
    return theme;
}
