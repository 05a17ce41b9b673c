/*
 * Draws its text elided to the current content width instead of using QLabel's own painting. Its
 * tooltip shows the full text only while the drawn text is cut. The tip is refreshed on every
 * event that can change the fit: new text, a resize or a font change.
 */
#include "ui/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), m_mode(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setWordWrap(false);
}

void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    updateTip();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    // Lets the label shrink to a lone ellipsis, or to the full text if that is narrower, plus the
    // margins.
    return {std::min(ellipsis, QLabel::sizeHint().width()) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateTip();
}

void ElidedLabel::updateTip() {
    // The full text is a hover away while it is cut.
    setToolTip(shownText() == text() ? QString() : text());
}
