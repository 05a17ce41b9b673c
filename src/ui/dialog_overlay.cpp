#include "ui/dialog_overlay.h"

#include "ui/notice_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <utility>

namespace {
// Room the dialog keeps to the window edges.
constexpr int insetH = 40;
constexpr int insetV = 24;
} // namespace

QWidget* DialogOverlay::hostFor(QWidget* context) {
    return context ? context->window() : nullptr;
}

DialogOverlay* DialogOverlay::topMost(QWidget* context) {
    QWidget* host = hostFor(context);
    if (!host)
        return nullptr;
    DialogOverlay* top = nullptr;
    for (QObject* child : host->children()) {
        auto* overlay = qobject_cast<DialogOverlay*>(child);
        if (overlay && !overlay->isClosing())
            top = overlay;
    }
    return top;
}

void closeDialog(QWidget* context) {
    if (DialogOverlay* overlay = DialogOverlay::topMost(context))
        overlay->dismiss();
}

DialogOverlay::DialogOverlay(QWidget* context, QWidget* content)
    : QWidget(hostFor(context)), m_host(hostFor(context)), m_content(content),
      m_previousFocus(QApplication::focusWidget()) {
    setObjectName(QStringLiteral("dialogOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    m_content->setParent(this);
    if (m_host) {
        m_host->installEventFilter(this);
        setGeometry(m_host->rect());
    }
    m_content->installEventFilter(this);
    placeContent();
    show();
    raise();
    // Notices stay in front of every dialog.
    if (m_host) {
        if (auto* notices = m_host->findChild<NoticeHost*>(QString(), Qt::FindDirectChildrenOnly))
            notices->raise();
    }
    // Keyboard input goes to the dialog from now on.
    QWidget* first = m_content->focusPolicy() != Qt::NoFocus ? m_content : nullptr;
    if (!first) {
        for (QWidget* w : m_content->findChildren<QWidget*>()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
                first = w;
                break;
            }
        }
    }
    (first ? first : this)->setFocus(Qt::PopupFocusReason);
}

DialogOverlay::~DialogOverlay() {
    // A dialog torn down with its window still completes its waiters.
    if (!m_finished) {
        m_finished = true;
        Q_EMIT finished();
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }
}

void DialogOverlay::placeContent() {
    const QSize room = size() - QSize(2 * insetH, 2 * insetV);
    QSize hint = m_content->sizeHint()
                     .expandedTo(m_content->minimumSizeHint())
                     .expandedTo(m_content->minimumSize());
    hint = hint.boundedTo(room.expandedTo(QSize(1, 1)));
    const QRect box(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint);
    m_content->setGeometry(box);
}

bool DialogOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        placeContent();
    } else if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        placeContent();
    }
    return QWidget::eventFilter(watched, event);
}

void DialogOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void DialogOverlay::mousePressEvent(QMouseEvent* event) {
    // Presses on the content that no child took end here too: absorb them.
    if (!m_content->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void DialogOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void DialogOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        dismiss();
    // Modal: keys the dialog does not use never reach the page behind it.
    event->accept();
}

void DialogOverlay::dismiss() {
    if (m_closing)
        return;
    m_closing = true;
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    // Waiters resume after the handler that closed the dialog has returned.
    QTimer::singleShot(0, this, &DialogOverlay::finish);
}

void DialogOverlay::finish() {
    if (m_finished)
        return;
    m_finished = true;
    deleteLater();
    Q_EMIT finished();
    for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
        waiter.resume();
}
