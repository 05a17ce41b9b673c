/*
 * Paints a checkable switch from the palette: a rounded track, tinted with the highlight colour
 * when checked, and a round knob at the right end when checked and at the left when not.
 */
#include "pages/command/command_tab_bar_switch.h"

#include <QPainter>

CommandTabBarSwitch::CommandTabBarSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CommandTabBarSwitch::sizeHint() const {
    return {40, 24};
}

void CommandTabBarSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the 40×24 size hint the track is 36×14, inset 2 px at each side and 5 px at top and
    // bottom.
    const QRectF track(2, 5, width() - 4, height() - 10);
    const QColor primary = palette().color(QPalette::Highlight);
    QColor trackColor = isChecked() ? primary : palette().color(QPalette::Mid);
    trackColor.setAlphaF(isChecked() ? 0.5 : 0.6);
    if (!isEnabled())
        trackColor.setAlphaF(0.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At 24 high the knob is 20 across, at x 19 when checked.
    const qreal d = height() - 4;
    const qreal x = isChecked() ? width() - d - 1 : 1;
    painter.setBrush(isChecked() ? primary : palette().color(QPalette::Button).lighter(110));
    painter.setPen(QPen(palette().color(QPalette::Mid), isChecked() ? 0 : 1));
    painter.drawEllipse(QRectF(x, 2, d, d));
}
