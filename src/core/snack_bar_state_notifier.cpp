/*
 * Shows raised notices one at a time. A notice raised while another is on screen waits in a queue.
 * Each single-shot timeout replaces the current notice with the next one in raising order, or
 * clears it when none waits.
 */
#include "core/snack_bar_state_notifier.h"

SnackBarStateNotifier::SnackBarStateNotifier() {
    m_timer.setSingleShot(true);
    m_timer.setInterval(displayMs);
    connect(&m_timer, &QTimer::timeout, this, &SnackBarStateNotifier::showNext);
}

void SnackBarStateNotifier::setHostAttached(bool attached) {
    m_hostAttached = attached;
    // Detaching drops the shown notice and all queued ones, so none of them reappears when a host
    // attaches again.
    if (!attached) {
        m_timer.stop();
        m_current.reset();
        m_pending.clear();
        Q_EMIT changed();
    }
}

void SnackBarStateNotifier::raise(Notice notice) {
    // Without a host, a notice is dropped entirely and noticeRaised is not emitted.
    if (!m_hostAttached)
        return;
    Q_EMIT noticeRaised(notice);
    if (m_current) {
        m_pending.push_back(std::move(notice));
        return;
    }
    m_current = std::move(notice);
    m_timer.start();
    Q_EMIT changed();
}

void SnackBarStateNotifier::showNext() {
    m_current.reset();
    if (!m_pending.empty()) {
        m_current = std::move(m_pending.front());
        m_pending.pop_front();
        m_timer.start();
    }
    Q_EMIT changed();
}
