#include "ui/notice_host.h"

#include "core/notice_queue.h"
#include "ui/app_fonts.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {
constexpr int barHeight = 48;
constexpr int textInset = 16;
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

QString NoticeHost::text() const {
    return m_notices && m_notices->current() ? m_notices->current()->shownText() : QString();
}

QColor NoticeHost::background() const {
    return m_notices && m_notices->current() ? QColor::fromRgba(m_notices->current()->color())
                                             : QColor();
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
    if (QWidget* p = parentWidget())
        setGeometry(0, p->height() - barHeight, p->width(), barHeight);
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
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background());
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(textInset, 0, -textInset, 0), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

void NoticeHost::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
