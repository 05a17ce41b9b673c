#include "ui/notice_host.h"

#include "core/notice_queue.h"
#include "ui/app_fonts.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <cmath>

namespace {
constexpr int textPaddingV = 14;

// Lays `text` out in lines no wider than `width`, breaking between words
// where it can and inside a word (a long path) where it must. Returns the
// height of the lines.
qreal layOut(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}
} // namespace

NoticeHost::NoticeHost(NoticeQueue& notices, QWidget* parent)
    : QWidget(parent), m_notices(&notices) {
    setObjectName(QStringLiteral("noticeHost"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(AppFonts::textFont(11));
    if (parent)
        parent->installEventFilter(this);
    connect(&notices, &NoticeQueue::changed, this, &NoticeHost::refresh);
    notices.setHostAttached(true);
    refresh();
}

NoticeHost::~NoticeHost() {
    if (m_notices)
        m_notices->setHostAttached(false);
}

void NoticeHost::keepClearOf(QWidget* bar) {
    if (m_clearOf)
        m_clearOf->removeEventFilter(this);
    m_clearOf = bar;
    if (bar)
        bar->installEventFilter(this);
    place();
}

QString NoticeHost::text() const {
    return m_notices && m_notices->current() ? m_notices->current()->shownText() : QString();
}

QColor NoticeHost::background() const {
    return m_notices && m_notices->current() ? QColor::fromRgba(m_notices->current()->color())
                                             : QColor();
}

QColor NoticeHost::textColor() const {
    // Both fills are dark enough for white to read at 4.5:1 or more.
    return Qt::white;
}

void NoticeHost::refresh() {
    const bool showing = m_notices && m_notices->current();
    setVisible(showing);
    if (showing) {
        place();
        raise();
    }
    update();
}

void NoticeHost::place() {
    QWidget* p = parentWidget();
    if (!p)
        return;
    int bottom = p->height();
    if (m_clearOf && m_clearOf->isVisible() && p->isAncestorOf(m_clearOf))
        bottom = qBound(0, m_clearOf->mapTo(p, QPoint(0, 0)).y(), p->height());
    QTextLayout layout(text(), font());
    const qreal textHeight = layOut(layout, p->width() - 2 * textInset);
    // As many lines as the text needs, but never taller than the room above
    // the bar.
    const int height = qMin(qMax(minimumHeight, int(std::ceil(textHeight)) + 2 * textPaddingV),
                            qMax(minimumHeight, bottom));
    setGeometry(0, bottom - height, p->width(), height);
}

bool NoticeHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            place();
        } else if (event->type() == QEvent::ChildAdded && !m_raiseQueued) {
            // A dialog opened on the window: stay in front of it.
            m_raiseQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_raiseQueued = false;
                raise();
            });
        }
    } else if (watched == m_clearOf) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background());
    p.setPen(textColor());
    QTextLayout layout(text(), font());
    const qreal textWidth = width() - 2 * textInset;
    const qreal textHeight = layOut(layout, textWidth);
    // Centred when it fits; from the top when the room is short.
    const qreal top = qMax<qreal>(0, (height() - textHeight) / 2);
    layout.draw(&p, QPointF(textInset, top));
}

void NoticeHost::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
