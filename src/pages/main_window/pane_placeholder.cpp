/*
 * Draws a rounded card with a faint border and the stored name centred in muted text, taking its
 * colours from the widget's theme.
 */
#include "pages/main_window/pane_placeholder.h"

#include "core/widgets/theme_style.h"

#include <QPainter>

PanePlaceholder::PanePlaceholder(const QString& name, QWidget* parent)
    : QWidget(parent), m_name(name) {
    setObjectName(name);
    // Takes the keyboard on a click but is skipped by Tab.
    setFocusPolicy(Qt::ClickFocus);
}

void PanePlaceholder::paintEvent(QPaintEvent*) {
    const AppTheme& t = ThemeStyle::themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = t.onSurface;
    border.setAlphaF(0.12);
    p.setPen(QPen(border, 1));
    p.setBrush(t.card);
    // Inset by half a pixel so the 1-pixel pen lands on whole pixels inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    QColor text = t.onSurface;
    text.setAlphaF(0.38);
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter, m_name);
}
