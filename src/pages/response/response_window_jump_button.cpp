/*
 * Paints a round button of a fixed diameter that floats in a corner of the text view and shows a
 * downward arrow. The constructor sets its tooltip, accessible name, hand cursor and size.
 * paintEvent draws a dark shadow disc, then the filled disc over it. The fill is darkened while
 * pressed and lightened under the mouse. Last comes the arrow, in the theme's on-primary colour.
 */
#include "pages/response/response_window_jump_button.h"

#include "pages/response/response_window_colors.h"
#include "ui/theme_style.h"

#include <QPainter>
#include <QPainterPath>

ResponseWindowJumpButton::ResponseWindowJumpButton(QWidget* parent) : QAbstractButton(parent) {
    setToolTip(QStringLiteral("Jump to newest"));
    setAccessibleName(QStringLiteral("Jump to newest"));
    setCursor(Qt::PointingHandCursor);
    // With no focus policy, clicking the button leaves keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(diameter, diameter);
}

void ResponseWindowJumpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = ResponseWindowColors::of(this).primary;
    if (isDown())
        fill = fill.darker(120);
    else if (underMouse())
        fill = fill.lighter(115);
    // A soft shadow so the button reads as floating over the text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 50));
    // The shadow sits 1.5 px below the disc drawn next, so only its lower rim shows.
    painter.drawEllipse(QRectF(1, 2, diameter - 2, diameter - 2));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1, 0.5, diameter - 2, diameter - 2));
    QPen pen(ThemeStyle::themeOf(this).onPrimary, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const qreal c = diameter / 2.0;
    // The shaft runs from 8 px above the centre to 7 px below it, and the head's two strokes meet
    // at its lower end.
    painter.drawLine(QPointF(c, c - 8), QPointF(c, c + 7));
    QPainterPath head;
    head.moveTo(c - 6, c + 1);
    head.lineTo(c, c + 7);
    head.lineTo(c + 6, c + 1);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(head);
}
