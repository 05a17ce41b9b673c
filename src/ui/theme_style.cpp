#include "ui/theme_style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace ThemeStyle {
namespace {
constexpr const char* darkProperty = "ostriloThemeDark";

std::function<bool()>& probe() {
    static std::function<bool()> p;
    return p;
}
} // namespace

QString css(const QColor& c, qreal opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF() * opacity, 'f', 3));
}

QPalette palette(const AppTheme& t) {
    QPalette p;
    QColor disabledText = t.onSurface;
    disabledText.setAlphaF(0.38);
    p.setColor(QPalette::Window, t.pageBackground);
    p.setColor(QPalette::WindowText, t.onSurface);
    p.setColor(QPalette::Base, t.surface);
    p.setColor(QPalette::AlternateBase, t.card);
    p.setColor(QPalette::Text, t.onSurface);
    p.setColor(QPalette::Button, t.surface);
    p.setColor(QPalette::ButtonText, t.onSurface);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.onPrimary);
    p.setColor(QPalette::ToolTipBase, t.dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x61, 0x61, 0x61));
    p.setColor(QPalette::ToolTipText, t.dark ? Qt::black : Qt::white);
    // Hints in empty fields must stay readable (4.5:1), unlike disabled text.
    QColor placeholder = t.onSurface;
    placeholder.setAlphaF(0.6);
    p.setColor(QPalette::PlaceholderText, placeholder);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

QString styleSheet(const AppTheme& t) {
    const ButtonTheme& b = t.button;
    const InputTheme& in = t.input;
    QString s;
    s += QStringLiteral("QWidget { font-family: \"%1\"; }\n").arg(t.fontFamily);
    // Styled widgets keep the colours they were polished with; name them.
    s += QStringLiteral("QLabel, QCheckBox, QRadioButton { color: %1; }\n").arg(css(t.onSurface));
    // Raised buttons: filled with the primary colour, label in weight 500.
    s += QStringLiteral("QPushButton { background-color: %1; color: %2; border: none;"
                        " border-radius: 4px; padding: 6px %3px; font-family: \"%4\";"
                        " font-weight: %5; font-size: 14px; }\n")
             .arg(css(t.primary), css(t.onPrimary))
             .arg(b.padding)
             .arg(b.fontFamily)
             .arg(b.fontWeight);
    s += QStringLiteral("QPushButton:hover { background-color: %1; }\n")
             .arg(css(t.primary.lighter(t.dark ? 115 : 130)));
    // Keyboard focus: a ring in place of the padding it takes, so the
    // label does not move.
    s += QStringLiteral("QPushButton:focus { border: 2px solid %1; padding: 4px %2px; }\n")
             .arg(css(t.focusRing))
             .arg(b.padding - 2);
    s += QStringLiteral("QPushButton:disabled { background-color: %1; color: %2; }\n")
             .arg(css(t.onSurface, 0.12), css(t.onSurface, 0.38));
    // Dense input fields with an underline whose top corners are rounded.
    s += QStringLiteral("QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { background: transparent;"
                        " color: %1; border: none; border-bottom: %2px solid %3;"
                        " border-top-left-radius: %4px; border-top-right-radius: %4px;"
                        " padding: %5px %6px; }\n")
             .arg(css(t.onSurface))
             .arg(in.underlineWidth)
             .arg(css(in.underline))
             .arg(in.cornerRadius)
             .arg(in.insetVertical)
             .arg(in.insetHorizontal);
    s += QStringLiteral("QLineEdit:focus, QComboBox:focus { border-bottom: 2px solid %1; }\n")
             .arg(css(t.dark ? t.primary.lighter(140) : t.primary));
    s += QStringLiteral("QToolTip { background-color: %1; color: %2; border: none;"
                        " padding: 4px 8px; border-radius: 4px; }\n")
             .arg(t.dark ? "rgba(230,230,230,0.95)" : "rgba(97,97,97,0.95)",
                  t.dark ? "black" : "white");
    // Flat tool buttons (the tab strip's "+" and close crosses): text in the
    // theme's colour, a faint wash while hovered or pressed.
    s += QStringLiteral("QToolButton { color: %1; background: transparent; border: none;"
                        " border-radius: 4px; }\n"
                        "QToolButton:hover { background-color: %2; }\n"
                        "QToolButton:pressed { background-color: %3; }\n")
             .arg(css(t.onSurface), css(t.onSurface, 0.08), css(t.onSurface, 0.16));
    s += QStringLiteral("QToolButton:focus { border: 2px solid %1; }\n").arg(css(t.focusRing));
    // Scroll bars in the theme's colours: a rounded handle on a clear track,
    // no arrow buttons.
    s += QStringLiteral(
             "QScrollBar { background: transparent; border: none; margin: 0; }\n"
             "QScrollBar:vertical { width: 10px; }\n"
             "QScrollBar:horizontal { height: 10px; }\n"
             "QScrollBar::handle { background: %1; border-radius: 3px; margin: 2px; }\n"
             "QScrollBar::handle:vertical { min-height: 24px; }\n"
             "QScrollBar::handle:horizontal { min-width: 24px; }\n"
             "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }\n"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none;"
             " background: none; }\n"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
             .arg(css(t.onSurface, t.scrollHandleOpacity),
                  css(t.onSurface, qMin(1.0, t.scrollHandleOpacity + 0.2)));
    // The command editor fills a card; named so a theme switch recolours it.
    s += QStringLiteral("QFrame#commandEditor { background-color: %1; }\n").arg(css(t.card));
    s += QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: none;"
                        " selection-background-color: %3; selection-color: %4; }\n")
             .arg(css(t.card), css(t.onSurface), css(t.primary), css(t.onPrimary));
    return s;
}

void apply(QWidget* root, const AppTheme& theme) {
    root->setProperty(darkProperty, theme.dark);
    // Style sheet first: re-polishing restores the palette it saw before.
    root->setStyleSheet(styleSheet(theme));
    root->setPalette(palette(theme));
}

void applyToToolkit(const AppTheme& theme) {
    QApplication::setPalette(palette(theme), "QWidget");
}

const AppTheme& themeOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(darkProperty);
        if (v.isValid())
            return v.toBool() ? darkTheme() : lightTheme();
    }
    return lightTheme();
}

bool systemIsDark() {
    if (probe())
        return probe()();
    // Qt 6.4 has no colour-scheme query: a dark desktop shows as a dark
    // window colour in the platform palette.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void setSystemDarkProbe(std::function<bool()> p) {
    probe() = std::move(p);
}

bool effectiveIsDark(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return false;
    case ThemeMode::dark:
        return true;
    case ThemeMode::system:
        break;
    }
    return systemIsDark();
}

const AppTheme& themeFor(ThemeMode mode) {
    return effectiveIsDark(mode) ? darkTheme() : lightTheme();
}

} // namespace ThemeStyle
