/*
 * Runs disk jobs on one background thread fed by a mutex-guarded queue. write() merges into a
 * queued write of the same path, while run() always appends. The thread pops one entry at a time,
 * runs it without the lock, and posts its outcome, together with all its callbacks, to the Inbox
 * for delivery on the UI thread. m_outstanding counts entries from queue() until delivery and is
 * changed only on the UI thread. waitUntilIdle() alternates between waiting for the queue to empty
 * and draining the inbox until that count reaches zero.
 */
#include "core/file_worker.h"

#include <pthread.h>

FileWorker::FileWorker(QObject* parent) : QObject(parent) {
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "files");
        loop();
    });
}

FileWorker::~FileWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // The thread empties the queue first: a write asked for is a write done.
    m_thread.join();
}

void FileWorker::write(const QString& path, Job job, Done done) {
    {
        const std::lock_guard lock(m_mutex);
        for (Entry& waiting : m_queue) {
            // Empty paths belong to run() jobs and never merge. Only waiting entries are searched,
            // so a write that is already running stays in effect and the new one queues behind it.
            if (!waiting.path.isEmpty() && waiting.path == path) {
                // Not started yet: the newer content is the one to write.
                waiting.job = std::move(job);
                waiting.dones.push_back(std::move(done));
                return;
            }
        }
    }
    Entry entry{path, std::move(job), {}};
    entry.dones.push_back(std::move(done));
    queue(std::move(entry));
}

void FileWorker::run(Job job, Done done) {
    Entry entry{QString(), std::move(job), {}};
    entry.dones.push_back(std::move(done));
    queue(std::move(entry));
}

// A named awaiter in the task's own frame: it must outlive the suspension,
// which g++ 12 does not assure for a temporary one.
QCoro::Task<FileResult> FileWorker::written(QString path, Job job) {
    Awaiter awaiter(*this, std::move(path), std::move(job), true);
    co_return co_await awaiter;
}

QCoro::Task<FileResult> FileWorker::ran(Job job) {
    Awaiter awaiter(*this, QString(), std::move(job), false);
    co_return co_await awaiter;
}

void FileWorker::queue(Entry entry) {
    // Counted on the UI thread before the push, so the decrement in deliver() cannot come first.
    ++m_outstanding;
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(entry));
    }
    m_wake.notify_one();
}

void FileWorker::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = true;
        lock.unlock();
        FileResult result;
        try {
            entry.job();
        } catch (const std::exception& e) {
            result.ok = false;
            result.error = QString::fromUtf8(e.what());
        }
        // The job's captures go here, not on the UI thread.
        entry.job = nullptr;
        // The post happens outside the lock; the callbacks move into the posted task and run on
        // the UI thread.
        m_inbox.post([this, dones = std::move(entry.dones), result]() mutable {
            deliver(std::move(dones), result);
        });
        lock.lock();
        m_running = false;
        if (m_queue.empty())
            m_ranDry.notify_all();
    }
}

void FileWorker::deliver(std::vector<Done> dones, const FileResult& result) {
    --m_outstanding;
    for (size_t i = 0; i < dones.size(); ++i) {
        FileResult each = result;
        // Example: two merged writes carry two callbacks. The first gets superseded true and the
        // last false, and both see the same ok and error.
        each.superseded = i + 1 < dones.size();
        if (dones[i])
            dones[i](each);
    }
    if (m_outstanding == 0)
        Q_EMIT becameIdle();
}

void FileWorker::waitUntilIdle() {
    // This is a loop because delivered callbacks may queue more jobs, which raises the count
    // again.
    while (m_outstanding > 0) {
        {
            std::unique_lock lock(m_mutex);
            m_ranDry.wait(lock, [this] { return m_queue.empty() && !m_running; });
        }
        m_inbox.drain();
    }
}
