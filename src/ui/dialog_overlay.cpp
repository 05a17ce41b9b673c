#include "ui/dialog_overlay.h"

#include "ui/notice_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <utility>

namespace {
// Room the dialog keeps to the window edges.
constexpr int insetH = 40;
constexpr int insetV = 24;

bool isTabStop(const QWidget* w) {
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() || !w->isVisible() ||
        !w->isEnabled())
        return false;
    // Of an exclusive group of options only the chosen one is a stop; the
    // arrow keys move between them.
    if (auto* b = qobject_cast<const QAbstractButton*>(w);
        b && b->isCheckable() && !b->isChecked() && b->group() && b->group()->exclusive() &&
        b->group()->checkedButton())
        return false;
    return true;
}

bool isKeyEvent(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease ||
           type == QEvent::ShortcutOverride || type == QEvent::InputMethod;
}

bool isPointerEvent(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    default:
        return false;
    }
}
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
    // Sees every event first, so that nothing behind the dialog reacts.
    qApp->installEventFilter(this);
    placeContent();
    show();
    raise();
    // Notices stay in front of every dialog.
    if (m_host) {
        if (auto* notices = m_host->findChild<NoticeHost*>(QString(), Qt::FindDirectChildrenOnly))
            notices->raise();
    }
    // Keyboard input goes to the dialog from now on.
    if (m_content->focusPolicy() != Qt::NoFocus)
        m_content->setFocus(Qt::PopupFocusReason);
    else
        focusInside(Qt::PopupFocusReason);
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
    if (watched->isWidgetType() && guardWindow(static_cast<QWidget*>(watched), event))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool DialogOverlay::isBehind(const QWidget* widget) const {
    if (widget == this || isAncestorOf(widget) || widget->window() != window())
        return false;
    // Notices stay in front of every dialog and may be clicked away.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<const NoticeHost*>(w))
            return false;
    return true;
}

bool DialogOverlay::guardWindow(QWidget* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    if (m_closing || m_refocusing ||
        !(type == QEvent::FocusIn || isKeyEvent(type) || isPointerEvent(type)))
        return false;
    // Only the top-most dialog guards; one above it takes over.
    if (receiver->window() != window() || topMost(this) != this)
        return false;
    const bool behind = isBehind(receiver);
    if (type == QEvent::FocusIn) {
        if (!behind) {
            if (receiver != this && isAncestorOf(receiver))
                m_lastInside = receiver;
            return false;
        }
        focusInside(static_cast<QFocusEvent*>(event)->reason());
        return true;
    }
    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            dismiss();
            return true;
        }
        if (behind && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab))
            focusInside(Qt::TabFocusReason);
    }
    if (!behind)
        return false;
    // An accepted override keeps window shortcuts from firing; the key
    // itself is then swallowed like every other input behind the dialog.
    if (type == QEvent::ShortcutOverride)
        event->accept();
    return true;
}

QList<QWidget*> DialogOverlay::tabStops() const {
    QList<QWidget*> stops;
    QWidget* w = m_content;
    do {
        if ((w == m_content || m_content->isAncestorOf(w)) && isTabStop(w))
            stops << w;
        w = w->nextInFocusChain();
    } while (w && w != m_content);
    return stops;
}

void DialogOverlay::focusInside(Qt::FocusReason reason) {
    QWidget* target = nullptr;
    if (m_lastInside && m_lastInside->isVisible() && m_lastInside->isEnabled() &&
        isAncestorOf(m_lastInside))
        target = m_lastInside;
    if (!target) {
        const QList<QWidget*> stops = tabStops();
        target = stops.isEmpty() ? this : stops.first();
    }
    m_refocusing = true;
    target->setFocus(reason);
    m_refocusing = false;
}

bool DialogOverlay::focusNextPrevChild(bool next) {
    if (m_closing)
        return QWidget::focusNextPrevChild(next);
    // Tab never leaves the dialog: past the last stop comes the first.
    const QList<QWidget*> stops = tabStops();
    if (stops.isEmpty()) {
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    qsizetype at = -1;
    for (QWidget* f = QApplication::focusWidget(); f && at < 0 && f != this; f = f->parentWidget())
        at = stops.indexOf(f);
    const qsizetype count = stops.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void DialogOverlay::wheelEvent(QWheelEvent* event) {
    // Never scrolls the page behind.
    event->accept();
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
    qApp->removeEventFilter(this);
    // Back to where the focus was before the dialog opened; done before
    // hiding, so that Qt does not first pass the focus on to some other widget.
    if (m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled())
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    hide();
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
