/*
 * Shows at most one notice, m_current, and a single-shot timer calls showNext after displayMs to
 * move the front of m_pending up. raise counts a repeat onto an equal notice that is showing or
 * waiting; otherwise it queues the new notice or shows it at once. Every change emits changed.
 */
#include "core/notice_queue.h"

#include <algorithm>

QString Notice::shownText() const {
    // Two raises of one text show as "text (×2)"; a single raise shows the bare text.
    return repeats > 1 ? QStringLiteral("%1 (\u00D7%2)").arg(text).arg(repeats) : text;
}

NoticeQueue::NoticeQueue() {
    m_timer.setSingleShot(true);
    m_timer.setInterval(displayMs);
    connect(&m_timer, &QTimer::timeout, this, &NoticeQueue::showNext);
}

void NoticeQueue::setHostAttached(bool attached) {
    m_hostAttached = attached;
    // Detaching drops both the showing and the waiting notices, so none of them appears on a later
    // host.
    if (!attached) {
        m_timer.stop();
        m_current.reset();
        m_pending.clear();
        Q_EMIT changed();
    }
}

void NoticeQueue::raise(Notice notice) {
    if (!m_hostAttached)
        return;
    Q_EMIT noticeRaised(notice);
    // A burst of the same failure (every line of a long send to a dead
    // device) is one notice with a count, not minutes of the same text.
    if (m_current && m_current->sameAs(notice)) {
        ++m_current->repeats;
        Q_EMIT changed();
        return;
    }
    if (const auto same = std::find_if(m_pending.begin(), m_pending.end(),
                                       [&](const Notice& n) { return n.sameAs(notice); });
        same != m_pending.end()) {
        ++same->repeats;
        Q_EMIT changed();
        return;
    }
    if (m_current) {
        m_pending.push_back(std::move(notice));
        // With six waiting, the first info notice from the front is erased, and that is the new
        // one when it is the only info; when all six are errors, the front one is erased.
        if (m_pending.size() > maxPending) {
            const auto info = std::find_if(m_pending.begin(), m_pending.end(),
                                           [](const Notice& n) { return !n.isError; });
            m_pending.erase(info != m_pending.end() ? info : m_pending.begin());
        }
        Q_EMIT changed();
        return;
    }
    m_current = std::move(notice);
    m_timer.start();
    Q_EMIT changed();
}

void NoticeQueue::showNext() {
    m_current.reset();
    if (!m_pending.empty()) {
        m_current = std::move(m_pending.front());
        m_pending.pop_front();
        m_timer.start();
    }
    Q_EMIT changed();
}
