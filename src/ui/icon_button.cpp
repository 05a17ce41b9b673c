/*
 * Paints a round icon button: the icon is text in the icon font, centred over a faint ripple
 * circle shown while hovered, focused or pressed, plus a focus ring. The enter and leave handlers
 * track hover, and every state change asks for a repaint.
 */
#include "ui/icon_button.h"

#include "ui/app_fonts.h"
#include "ui/theme_style.h"

#include <QPainter>

IconButton::IconButton(const QString& iconName, int iconSize, int rippleRadius, QWidget* parent)
    : QAbstractButton(parent), m_iconName(iconName), m_iconSize(iconSize),
      m_rippleRadius(rippleRadius) {
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a mouse click does not take the focus, so the focus ring appears only
    // through keyboard navigation.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(iconName);
}

void IconButton::setIconName(const QString& name) {
    if (name == m_iconName)
        return;
    m_iconName = name;
    setAccessibleName(name);
    update();
}

void IconButton::setIconColor(std::optional<QColor> color) {
    m_iconColor = color;
    update();
}

QColor IconButton::effectiveIconColor() const {
    // When disabled, alpha is scaled by 0.38, so an opaque colour draws at 38% opacity.
    QColor c = m_iconColor ? *m_iconColor : ThemeStyle::themeOf(this).onSurface;
    if (!isEnabled())
        c.setAlphaF(c.alphaF() * 0.38);
    return c;
}

QSize IconButton::sizeHint() const {
    // The button is square and big enough for both the icon and the ripple: size 20 with radius 20
    // gives 40 × 40.
    const int side = std::max(m_iconSize, 2 * m_rippleRadius);
    return {side, side};
}

void IconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QColor fg = effectiveIconColor();
    if (isEnabled() && (isDown() || m_hovered || hasFocus())) {
        QColor ripple = ThemeStyle::themeOf(this).onSurface;
        ripple.setAlphaF(isDown() ? 0.16 : 0.06);
        p.setPen(Qt::NoPen);
        p.setBrush(ripple);
        p.drawEllipse(centre, m_rippleRadius, m_rippleRadius);
    }
    if (isEnabled() && hasFocus()) {
        // The keyboard focus: a ring just inside the ripple.
        const qreal radius = qMin<qreal>(m_rippleRadius, qMin(width(), height()) / 2.0) - 1.5;
        p.setPen(QPen(ThemeStyle::themeOf(this).focusRing, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, radius, radius);
    }
    p.setFont(AppFonts::iconFont(m_iconSize));
    p.setPen(fg);
    const QRectF box(centre.x() - m_iconSize / 2.0, centre.y() - m_iconSize / 2.0, m_iconSize,
                     m_iconSize);
    p.drawText(box, Qt::AlignCenter, m_iconName);
}
