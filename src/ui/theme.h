#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <vector>

// Raised buttons: inner margin and label font.
struct ButtonTheme {
    int padding = 16;
    QString fontFamily = QStringLiteral("Euclid");
    int fontWeight = 500;
};

// Input fields (and the field of drop-down menus): dense, with an underline.
struct InputTheme {
    int insetHorizontal = 12;
    int insetVertical = 8;
    int underlineWidth = 1;
    QColor underline = Qt::black;
    int cornerRadius = 4;
};

// How an on/off switch looks in one place: the same track and thumb
// everywhere, with the colours and marks of that place.
struct SwitchTheme {
    enum class FocusMark { none, ring, dottedFrame };
    // Room around track and thumb, and how far the thumb reaches past the
    // track's ends.
    int padding = 4;
    int overhang = 2;
    // Track (see-through) and thumb while on.
    QColor on;
    qreal onTrackOpacity = 0.5;
    QColor offTrack;
    qreal offTrackOpacity = 1.0;
    QColor offThumb;
    // Disabled: the colour that stands for `on` (`on` itself when invalid),
    // the track opacities, and a thumb colour that replaces the thumb's (a
    // shade darker while on; when invalid the thumb keeps its colour).
    QColor disabledOn;
    qreal disabledOnTrackOpacity = 0.2;
    qreal disabledOffTrackOpacity = 0.4;
    QColor disabledThumb;
    // A 1-pixel ring around the thumb when valid.
    QColor thumbOutline;
    bool thumbShadow = false;
    FocusMark focusMark = FocusMark::none;
};

// Every colour of one brightness. Plain data, so screens and tests read the
// same values; the widgets turn it into palettes and style sheets.
struct AppTheme {
    bool dark = false;
    QString fontFamily = QStringLiteral("Euclid");
    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor pageBackground;
    QColor card;
    QColor titleBarBackground, titleBarForeground;
    QColor tabLabel;
    // Text drawn on the card: sent commands in the response list, comments
    // in the command editor, and the muted timestamps and line-ending marks.
    QColor commandText;
    QColor comment;
    // Run directives in command files (bold, in a hue of their own).
    QColor directive;
    QColor mutedText;
    // Error messages and failed results written on a card.
    QColor errorText;
    // One colour per link, for its name and chip wherever it appears (the
    // log, the status bar, the tabs); readable on the card and the page.
    // Link numbers past the end take the colours again.
    std::array<QColor, 8> links;
    // Neither theme names a shadow colour; the outlined icon button then uses black.
    QColor shadow = Qt::black;
    // The toolkit's default focus colour for the brightness.
    QColor focus;
    // The ring around the control that has the keyboard focus; reads at 3:1
    // or more on the page, the surface and the card.
    QColor focusRing;
    // Scroll bar handles: the text colour at this opacity.
    qreal scrollHandleOpacity = 0.5;
    ButtonTheme button;
    InputTheme input;
    InputTheme dropdown;
    // The switches of the settings dialogs, of the command tabs (autosave)
    // and of the filter dialog.
    SwitchTheme settingsSwitch;
    SwitchTheme tabBarSwitch;
    SwitchTheme filterSwitch;
};

// One colour of text and the background it is drawn on.
struct TextPair {
    const char* name;
    QColor text;
    QColor background;
};
// Every text colour of `theme` with the background it is drawn on; each
// must read at a contrast of at least 4.5:1.
std::vector<TextPair> textPairs(const AppTheme& theme);
// The colour of the link with the log's number `number`.
inline const QColor& linkColor(const AppTheme& theme, quint8 number) {
    return theme.links[number % theme.links.size()];
}
// The contrast ratio of two opaque colours, from 1 to 21.
qreal contrastRatio(const QColor& a, const QColor& b);

const ButtonTheme& buttonTheme();
const InputTheme& inputTheme();
const InputTheme& dropdownTheme();
const AppTheme& lightTheme();
const AppTheme& darkTheme();

// Colours that carry meaning outside the theme tables.
namespace ThemeColors {
inline constexpr QRgb connectedLamp = 0xFF33FF0F;
inline constexpr QRgb disconnectedLamp = 0xFFFF667A;
inline constexpr QRgb disconnectButton = 0xFFFF667A;
} // namespace ThemeColors
