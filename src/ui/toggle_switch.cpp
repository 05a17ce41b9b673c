#include "ui/toggle_switch.h"

#include "ui/theme_style.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int trackWidth = 36;
constexpr int trackHeight = 14;
constexpr int thumbSize = 20;
constexpr int margin = 4;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    return {trackWidth + 2 * margin, thumbSize + 2 * margin};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = ThemeStyle::themeOf(this);
    const bool on = isChecked();
    const bool enabled = isEnabled();

    const QColor accent = theme.dark ? theme.primary.lighter(130) : theme.primary;
    // Off: a grey that reads on the theme's surface.
    const bool darkSurface = theme.dark;
    QColor track =
        on ? accent : (darkSurface ? QColor(0x9E, 0x9E, 0x9E) : QColor(0xBD, 0xBD, 0xBD));
    track.setAlphaF(on ? 0.5 : 1.0);
    QColor thumb =
        on ? accent : (darkSurface ? QColor(0xE0, 0xE0, 0xE0) : QColor(0xFA, 0xFA, 0xFA));
    if (!enabled) {
        track.setAlphaF(track.alphaF() * 0.4);
        thumb = darkSurface ? QColor(0x75, 0x75, 0x75) : QColor(0xE0, 0xE0, 0xE0);
        if (on)
            thumb = thumb.darker(110);
    }

    const QRectF area = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    const QRectF trackRect(area.left() + (area.width() - trackWidth) / 2.0,
                           area.center().y() - trackHeight / 2.0, trackWidth, trackHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(trackRect, trackHeight / 2.0, trackHeight / 2.0);

    const qreal x = on ? trackRect.right() - thumbSize + 2 : trackRect.left() - 2;
    const QRectF thumbRect(x, area.center().y() - thumbSize / 2.0, thumbSize, thumbSize);
    // A soft shadow under the thumb keeps it visible on a light track.
    p.setBrush(QColor(0, 0, 0, enabled ? 60 : 25));
    p.drawEllipse(thumbRect.translated(0, 1));
    p.setBrush(thumb);
    p.drawEllipse(thumbRect);

    if (hasFocus()) {
        QColor ring = accent;
        ring.setAlphaF(0.25);
        p.setBrush(ring);
        p.drawEllipse(thumbRect.adjusted(-4, -4, 4, 4));
        p.setBrush(thumb);
        p.drawEllipse(thumbRect);
    }
}
