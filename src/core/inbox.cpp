#include "core/inbox.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

Inbox::Inbox(QObject* parent) : QObject(parent) {
    // An eventfd rather than a posted Qt event: the hand-over stays in code
    // ThreadSanitizer sees, and a burst of posts costs one wake-up.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd >= 0) {
        m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Inbox::onWake);
    }
}

Inbox::~Inbox() {
    delete m_notifier;
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void Inbox::post(Task task) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        wake = !std::exchange(m_woken, true);
    }
    if (!wake)
        return;
    if (m_wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t sent = ::write(m_wakeFd, &one, sizeof one);
    } else {
        // No eventfd to be had (descriptor limit): a queued call still gets
        // the batch run, only through Qt's own queue.
        QMetaObject::invokeMethod(this, &Inbox::onWake, Qt::QueuedConnection);
    }
}

void Inbox::onWake() {
    if (m_wakeFd >= 0) {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
    }
    drain();
}

void Inbox::drain() {
    std::vector<Task> batch;
    {
        const std::lock_guard lock(m_mutex);
        batch.swap(m_tasks);
        m_woken = false;
    }
    for (Task& task : batch)
        task();
}

std::size_t Inbox::pending() const {
    const std::lock_guard lock(m_mutex);
    return m_tasks.size();
}
