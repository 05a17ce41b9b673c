/*
 * Paints a checkable button as a pill-shaped track with a round knob. When checked, the knob sits
 * at the right and both are in the theme's primary colour. When unchecked, the knob sits at the
 * left on a grey track. A dotted outline marks keyboard focus.
 */
#include "pages/response/filter_popup_switch.h"

#include "pages/response/response_window_colors.h"

#include <QPainter>

FilterDialogSwitch::FilterDialogSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Fixed at the 40×24 hint, so the track and knob geometry below never stretches.
    setFixedSize(sizeHint());
}

void FilterDialogSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ResponseWindowColors colors = ResponseWindowColors::of(this);
    const QRectF track(2, 5, width() - 4, height() - 10);
    QColor trackColor = isChecked() ? colors.primary : QColor(colors.grey);
    trackColor.setAlphaF(isChecked() ? 0.5f : 0.6f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = height() - 4;
    // The knob's diameter is the height less 4, so 20 at a height of 24. Checked, its left edge is
    // at width − d − 1 = 19; unchecked, it is at 1.
    const QRectF knob(isChecked() ? width() - d - 1 : 1, 2, d, d);
    painter.setBrush(isChecked() ? colors.primary : QColor(0xFFFAFAFA));
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.drawEllipse(knob);
    if (hasFocus()) {
        painter.setPen(QPen(colors.primary, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
}
