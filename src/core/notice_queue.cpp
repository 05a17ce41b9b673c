#include "core/notice_queue.h"

NoticeQueue::NoticeQueue() {
    m_timer.setSingleShot(true);
    m_timer.setInterval(displayMs);
    connect(&m_timer, &QTimer::timeout, this, &NoticeQueue::showNext);
}

void NoticeQueue::setHostAttached(bool attached) {
    m_hostAttached = attached;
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
    if (m_current) {
        m_pending.push_back(std::move(notice));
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
