/*
 * Draws an on/off switch in one SwitchTheme of the theme its nearest marked ancestor stands in,
 * looked up afresh on each size hint and paint, so a theme change needs no rebuild. The member
 * pointer given at construction picks which look of AppTheme is used. Paint works out track and
 * thumb colours from the checked and enabled states, places both, then adds the focus mark.
 */
#include "ui/toggle_switch.h"

#include "ui/theme_style.h"

#include <QPainter>

namespace {
// The thumb's shadow: black at these alphas, one pixel down.
constexpr int shadowAlpha = 60;
constexpr int disabledShadowAlpha = 25;
constexpr qreal focusRingOpacity = 0.25;
constexpr int focusRingWidth = 4;
constexpr qreal focusFrameRadius = 12;
// A disabled switch that is on shows a shade darker thumb.
constexpr int disabledOnThumbDarker = 110;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : ToggleSwitch(&AppTheme::settingsSwitch, parent) {
}

ToggleSwitch::ToggleSwitch(Look look, QWidget* parent) : QAbstractButton(parent), m_look(look) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Applies the stored member pointer to the theme found through the parent chain, which is the
// light theme when no ancestor is marked.
const SwitchTheme& ToggleSwitch::switchTheme() const {
    return ThemeStyle::themeOf(this).*m_look;
}

QSize ToggleSwitch::sizeHint() const {
    const int padding = switchTheme().padding;
    // With padding 4 this gives 36+8 by 20+8, so 44 by 28 pixels.
    return {trackWidth + 2 * padding, thumbSize + 2 * padding};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    // The whole widget, padding included, takes clicks, not just the track.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SwitchTheme& look = switchTheme();
    const bool on = isChecked();
    const bool enabled = isEnabled();

    const QColor onColor = !enabled && look.disabledOn.isValid() ? look.disabledOn : look.on;
    QColor track = on ? onColor : look.offTrack;
    QColor thumb = on ? onColor : look.offThumb;
    if (enabled) {
        track.setAlphaF(on ? look.onTrackOpacity : look.offTrackOpacity);
    } else {
        track.setAlphaF(on ? look.disabledOnTrackOpacity : look.disabledOffTrackOpacity);
        if (look.disabledThumb.isValid())
            thumb = on ? look.disabledThumb.darker(disabledOnThumbDarker) : look.disabledThumb;
    }

    // Track and thumb sit in the middle; the thumb reaches past the track's ends.
    const QRectF trackRect((width() - trackWidth) / 2.0, (height() - trackHeight) / 2.0, trackWidth,
                           trackHeight);
    // Example, width 44 and overhang 2: the track spans 4 to 40; on puts the thumb at 40-20+2 =
    // 22, reaching 42; off puts it at 4-2 = 2.
    const qreal x =
        on ? trackRect.right() - thumbSize + look.overhang : trackRect.left() - look.overhang;
    const QRectF thumbRect(x, (height() - thumbSize) / 2.0, thumbSize, thumbSize);

    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(trackRect, trackHeight / 2.0, trackHeight / 2.0);

    if (look.thumbShadow) {
        // Keeps the thumb visible on a light track.
        p.setBrush(QColor(0, 0, 0, enabled ? shadowAlpha : disabledShadowAlpha));
        p.drawEllipse(thumbRect.translated(0, 1));
    }
    const QPen outline = look.thumbOutline.isValid() ? QPen(look.thumbOutline, 1) : QPen(Qt::NoPen);
    p.setPen(outline);
    p.setBrush(thumb);
    p.drawEllipse(thumbRect);

    if (!hasFocus())
        return;
    switch (look.focusMark) {
    case SwitchTheme::FocusMark::none:
        break;
    case SwitchTheme::FocusMark::ring: {
        // The ring takes the on colour whatever the state, and the thumb is drawn again over it so
        // the ring shows only around the thumb.
        QColor ring = look.on;
        ring.setAlphaF(focusRingOpacity);
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(
            thumbRect.adjusted(-focusRingWidth, -focusRingWidth, focusRingWidth, focusRingWidth));
        p.setPen(outline);
        p.setBrush(thumb);
        p.drawEllipse(thumbRect);
        break;
    }
    case SwitchTheme::FocusMark::dottedFrame:
        p.setPen(QPen(look.on, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), focusFrameRadius,
                          focusFrameRadius);
        break;
    }
}
