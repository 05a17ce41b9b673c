/*
 * Picks one of four SVG pictures by the widget's current width and the effective theme, and draws
 * it scaled into the widget. refresh reloads the renderer only when the chosen path changes and
 * repaints every time; it runs at construction, on resize, on the theme setting's changed signal
 * and on palette or theme change events.
 */
#include "ui/app_logo.h"

#include "ui/theme_mode.h"
#include "ui/theme_style.h"

#include <QEvent>
#include <QPainter>

AppLogo::AppLogo(ThemeModeSetting& theme, QWidget* parent) : QWidget(parent), m_theme(theme) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(&theme, &ThemeModeSetting::changed, this, &AppLogo::refresh);
    refresh();
}

QString AppLogo::currentPicture() const {
    // The theme mode is resolved to light or dark here, so a system mode follows the desktop.
    const bool dark = ThemeStyle::effectiveIsDark(m_theme.value());
    if (showsFullLogo())
        return dark ? QStringLiteral(":/images/logo/logo_dark.svg")
                    : QStringLiteral(":/images/logo/logo_light.svg");
    return dark ? QStringLiteral(":/images/logo/rings_dark_m.svg")
                : QStringLiteral(":/images/logo/rings_light_m.svg");
}

void AppLogo::refresh() {
    const QString picture = currentPicture();
    // Comparing paths keeps resizes from parsing the same SVG again.
    if (picture != m_loaded) {
        m_loaded = picture;
        m_renderer.load(picture);
        // The accessible name is updated together with the picture so it always describes what is
        // drawn.
        setAccessibleName(showsFullLogo() ? QStringLiteral("Quendal Logo")
                                          : QStringLiteral("Quendal Rings"));
    }
    // Repaints even when the picture stays, since a new size changes its scaled box.
    update();
}

void AppLogo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Crossing fullLogoMinWidth while resizing swaps between the full logo and the rings.
    refresh();
}

void AppLogo::changeEvent(QEvent* event) {
    // The desktop's colour scheme may have changed under a "system" mode.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        refresh();
    QWidget::changeEvent(event);
}

void AppLogo::paintEvent(QPaintEvent*) {
    // A renderer that failed to load leaves the widget empty.
    if (!m_renderer.isValid())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keep the picture's proportions, right-aligned and vertically centred.
    QSizeF pic = m_renderer.defaultSize();
    // For example, a 400 x 100 picture in a 200 x 48 widget scales to 192 x 48 and is drawn at x
    // 8, y 0.
    pic.scale(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF box(width() - pic.width(), (height() - pic.height()) / 2, pic.width(),
                     pic.height());
    m_renderer.render(&p, box);
}
