/*
 * Turns left-button drags on the handle into movement deltas. A press records the global pointer
 * position, and each move emits dragUpdated with the change since the last recorded position. The
 * release reports any remaining change and emits dragEnded only if something moved. Painting
 * rotates one three-line glyph for side-by-side splits.
 */
#include "ui/default_splitter.h"

#include "ui/theme_style.h"

#include <QMouseEvent>
#include <QPainter>

DefaultSplitter::DefaultSplitter(bool isHorizontal, QWidget* parent)
    : QWidget(parent), m_isHorizontal(!isHorizontal) {
    setObjectName(QStringLiteral("splitter"));
    setHorizontal(isHorizontal);
}

void DefaultSplitter::setHorizontal(bool isHorizontal) {
    if (isHorizontal == m_isHorizontal)
        return;
    m_isHorizontal = isHorizontal;
    setCursor(isHorizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    update();
}

void DefaultSplitter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(QRectF(rect()).center());
    if (m_isHorizontal)
        p.rotate(90);
    // Three short parallel lines, like the drag-handle icon at size 24.
    QPen pen(ThemeStyle::themeOf(this).focus, 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // With iconSize 24 this is 8, so the lines are 16 pixels long and 4 apart around the centre.
    const qreal half = iconSize * 8.0 / 24.0;
    for (qreal y : {-4.0, 0.0, 4.0})
        p.drawLine(QPointF(-half, y), QPointF(half, y));
}

void DefaultSplitter::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Measured from where the button went down, so no movement is lost.
    m_pressed = true;
    m_dragged = false;
    m_last = event->globalPosition();
    event->accept();
}

void DefaultSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed)
        return;
    const QPointF now = event->globalPosition();
    const QPointF movement = now - m_last;
    m_last = now;
    // A move with no change reports nothing and does not make the press a drag.
    if (movement.isNull())
        return;
    m_dragged = true;
    Q_EMIT dragUpdated(movement);
    event->accept();
}

void DefaultSplitter::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    // The release position is passed on as a final move, so the last stretch arrives before
    // dragEnded.
    mouseMoveEvent(event);
    m_pressed = false;
    if (m_dragged)
        Q_EMIT dragEnded();
    m_dragged = false;
    event->accept();
}
