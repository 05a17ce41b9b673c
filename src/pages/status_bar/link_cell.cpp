/*
 * Draws one link as a compact clickable cell: a round state lamp, then the link's name in bold in
 * the link's colour, then its Rx/Tx counters, all inside a faint rounded outline. refresh() reads
 * the name, counters and lamp colour from the LiveLink and caches them. sizeHint() and
 * paintEvent() use only those cached values, so the cell shows what refresh() last read. The width
 * in sizeHint() and the x positions in paintEvent() add the same padding, lamp size and gaps in
 * the same order, so the two must change together.
 */
#include "pages/status_bar/link_cell.h"

#include "state/device_connection.h"
#include "state/live_link.h"
#include "ui/app_fonts.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

#include <QPainter>
#include <QPainterPath>

namespace {
// Lamp diameter, edge padding and the gap after the lamp and after the name, in pixels; sizeHint()
// and paintEvent() both use them.
constexpr int lampSide = 10;
constexpr int padding = 6;
constexpr int gap = 6;
} // namespace

LinkCell::LinkCell(LiveLink& link, QWidget* parent) : QAbstractButton(parent), m_link(link) {
    setObjectName(QStringLiteral("linkCell"));
    setFont(AppFonts::textFont(12));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Fills the cache before the first size hint or paint; otherwise the cell would measure and
    // draw empty strings.
    refresh();
}

void LinkCell::refresh() {
    const DeviceConnection& c = m_link.connection();
    const QString name = m_link.name();
    const QString counters = QStringLiteral("Rx: %1 / Tx: %2").arg(c.rxCount()).arg(c.txCount());
    const QColor lamp = QColor::fromRgba(c.connectionState() == DeviceConnectionState::connected
                                             ? ThemeColors::connectedLamp
                                             : ThemeColors::disconnectedLamp);
    // Width depends only on the name and on the counters' length, so a count going from 12 to 13
    // keeps the geometry, while 99 to 100 adds a character and asks the layout again.
    const bool resized = name != m_name || counters.size() != m_counters.size();
    // Nothing the cell shows has changed: skips the repaint, so frequent refreshes stay cheap.
    if (name == m_name && counters == m_counters && lamp == m_lamp)
        return;
    m_name = name;
    m_counters = counters;
    m_lamp = lamp;
    setAccessibleName(QStringLiteral("%1, %2").arg(m_name, m_counters));
    setText(m_name);
    if (resized)
        updateGeometry();
    update();
}

QSize LinkCell::sizeHint() const {
    const QFontMetrics fm(font());
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldFm(bold);
    // Mirrors the paint order: 6 + 10 + 6 + name + 6 + counters + 6, that is 34 pixels plus both
    // text widths.
    const int width = padding + lampSide + gap + boldFm.horizontalAdvance(m_name) + gap +
                      fm.horizontalAdvance(m_counters) + padding;
    // The taller of the two fonts plus 6 pixels, so neither text touches the outline.
    return {width, qMax(fm.height(), boldFm.height()) + 6};
}

void LinkCell::paintEvent(QPaintEvent*) {
    const AppTheme& theme = ThemeStyle::themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half-pixel inset so the 1-pixel pen falls on pixel centres and the outline stays sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A faint outline in the link's colour says it is one thing to click.
    QColor outline = linkColor(theme, m_link.number());
    // The outline strengthens while hovered or pressed, as feedback that the cell is a button.
    outline.setAlphaF(underMouse() || isDown() ? 0.9f : 0.45f);
    p.setPen(QPen(outline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 6, 6);
    if (hasFocus()) {
        p.setPen(QPen(theme.focusRing, 2));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
    }
    qreal x = padding;
    const qreal mid = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(m_lamp);
    p.drawEllipse(QRectF(x, mid - lampSide / 2.0, lampSide, lampSide));
    x += lampSide + gap;
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(linkColor(theme, m_link.number()));
    const QFontMetrics boldFm(bold);
    // Adding half of (ascent − descent) to the middle puts the glyphs' visual centre on the cell's
    // middle line.
    p.drawText(QPointF(x, mid + (boldFm.ascent() - boldFm.descent()) / 2.0), m_name);
    x += boldFm.horizontalAdvance(m_name) + gap;
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    p.drawText(QPointF(x, mid + (fm.ascent() - fm.descent()) / 2.0), m_counters);
}
