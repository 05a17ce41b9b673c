#include "state/run_expect_search.h"

RunExpectSearch::RunExpectSearch() {
    m_thread = std::thread([this] { loop(); });
}

RunExpectSearch::~RunExpectSearch() {
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
        m_job.fetch_add(1, std::memory_order_relaxed);
    }
    m_wake.notify_all();
    m_thread.join();
}

void RunExpectSearch::begin(quint64 job, EcmaRegExp expression, quint8 link) {
    const std::lock_guard lock(m_mutex);
    m_link = link;
    m_job.store(job, std::memory_order_relaxed);
    m_costly.store(0, std::memory_order_relaxed);
    m_expression = std::move(expression);
    m_log.reset();
    m_next = 0;
    m_end = 0;
    m_done = false;
}

void RunExpectSearch::add(std::shared_ptr<const Reader> log, qsizetype from, qsizetype end) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        // Ranges follow on; one that does not (the log was cleared) starts
        // the search again there.
        if (from != m_end)
            m_next = from;
        m_log = std::move(log);
        m_end = std::max(m_next, end);
    }
    m_wake.notify_all();
}

void RunExpectSearch::cancel() {
    const std::lock_guard lock(m_mutex);
    m_job.fetch_add(1, std::memory_order_relaxed);
    m_done = true;
    m_log.reset();
}

bool RunExpectSearch::caughtUp() const {
    const std::lock_guard lock(m_mutex);
    return !m_searching && (m_done || m_next >= m_end);
}

void RunExpectSearch::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || (!m_done && m_next < m_end); });
        if (m_quit)
            return;
        const quint64 job = m_job.load(std::memory_order_relaxed);
        const EcmaRegExp expression = m_expression;
        const quint8 link = m_link;
        m_searching = true;
        // One line per turn of the lock: a cancel or a new job is seen
        // after at most one search, itself bounded by the effort limit.
        while (!m_quit && !m_done && m_next < m_end && m_job.load() == job) {
            const qsizetype i = m_next++;
            // The newest handle: it covers every queued line.
            const std::shared_ptr<const Reader> log = m_log;
            if (log->isCommand(i) || log->link(i) != link)
                continue;
            lock.unlock();
            const ResponseEntries::Entry entry = log->entry(i);
            const EcmaRegExp::Outcome outcome = expression.searchOutcomeLatin1(entry.bytes);
            if (outcome == EcmaRegExp::Outcome::Match) {
                Q_EMIT matched(job, i, entry.timestamp, entry.bytes.toByteArray());
                lock.lock();
                if (m_job.load() == job) {
                    m_done = true;
                    // No share of a log that may be cleared meanwhile.
                    m_log.reset();
                }
                break;
            }
            if (outcome == EcmaRegExp::Outcome::TooCostly && m_job.load() == job)
                m_costly.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
        }
        m_searching = false;
        if (m_job.load() == job && !m_done && m_next >= m_end) {
            lock.unlock();
            Q_EMIT idle(job);
            lock.lock();
        }
    }
}
