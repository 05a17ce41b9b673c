#include "ui/focus_anchor.h"

#include <QEvent>
#include <QFocusEvent>

void FocusAnchor::setMainFocusNode(QObject* node, std::function<void()> requestFocus) {
    m_mainNode = node;
    m_requestFocus = std::move(requestFocus);
}

void FocusAnchor::requestMainFocus() {
    if (m_mainNode && m_requestFocus)
        m_requestFocus();
}

void FocusAnchor::createFocusNode(QObject* element) {
    if (element)
        element->installEventFilter(this);
}

bool FocusAnchor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        // Losing the focus with the whole window is no reason to move it:
        // the toolkit gives it back when the window is activated again.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            requestMainFocus();
    }
    return QObject::eventFilter(watched, event);
}
