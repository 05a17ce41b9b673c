/*
 * Wraps an IconButton with icon size 20 and ripple radius 20 in a fixed 40 × 40 widget and draws a
 * thin circular outline around it. The inner button handles clicks and focus.
 */
#include "ui/outlined_icon_button.h"

#include "ui/icon_button.h"
#include "ui/theme_style.h"

#include <QPainter>
#include <utility>

OutlinedIconButton::OutlinedIconButton(const QString& icon, std::function<void()> onPressed,
                                       const QString& tooltip, QWidget* parent)
    : QWidget(parent), m_button(new IconButton(icon, 20, 20, this)) {
    setFixedSize(40, 40);
    m_button->setGeometry(0, 0, 40, 40);
    m_button->setToolTip(tooltip);
    m_button->setAccessibleDescription(tooltip);
    m_button->setEnabled(static_cast<bool>(onPressed));
    if (onPressed)
        connect(m_button, &IconButton::clicked, this,
                [onPressed = std::move(onPressed)] { onPressed(); });
}

void OutlinedIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ThemeStyle::themeOf(this).shadow, 1));
    p.setBrush(Qt::NoBrush);
    // The rectangle is inset by half a pixel so the 1-pixel pen stays wholly inside the widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
