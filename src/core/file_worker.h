#pragma once

#include "core/inbox.h"

#include <QObject>
#include <QString>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <thread>
#include <vector>

// What became of one job of the file worker.
struct FileResult {
    bool ok = true;
    // Why it failed (the job's exception text).
    QString error;
    // A later write of the same path replaced this one before it started:
    // ok and error are the later write's.
    bool superseded = false;
};

// The one thread that touches the disk for the UI thread: settings files,
// command files (written and read), the close sequence's writes, run
// reports. Jobs run one at a time in the order they were queued, so writes
// of one path land in order; a write queued while an older write of the same
// path still waits replaces it (the newest content wins, written once). Each
// job's outcome comes back to the UI thread through an Inbox.
//
// Created on the UI thread, which alone queues jobs and receives outcomes.
// Going away, it runs every job still queued before its thread ends (nothing
// queued is lost); outcomes not delivered by then are dropped.
class FileWorker : public QObject {
    Q_OBJECT

public:
    // Worker thread; throws std::exception on failure.
    using Job = std::function<void()>;
    // UI thread, with the job's outcome.
    using Done = std::function<void(const FileResult&)>;

    explicit FileWorker(QObject* parent = nullptr);
    ~FileWorker() override;
    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

    // Queues `job`, a whole-file write of `path`. An older write of the same
    // path that has not started is replaced by it: its `done` then gets this
    // job's outcome, marked superseded.
    void write(const QString& path, Job job, Done done = {});
    // Queues `job` (a read, or anything else that is not one path's write).
    void run(Job job, Done done = {});

    // `co_await worker.written(path, job)`: write() as a task whose value is
    // the FileResult; `co_await worker.ran(job)` the same for run().
    QCoro::Task<FileResult> written(QString path, Job job);
    QCoro::Task<FileResult> ran(Job job);

    // UI thread: nothing queued or running, no outcome waiting.
    bool idle() const { return m_outstanding == 0; }
    // Blocks the caller until everything queued by now has run and delivers
    // the outcomes. For tests and teardown; the program never calls it.
    void waitUntilIdle();

Q_SIGNALS:
    // The last outcome was delivered.
    void becameIdle();

private:
    class Awaiter;
    struct Entry {
        QString path; // empty: not a write
        Job job;
        std::vector<Done> dones;
    };

    void queue(Entry entry);
    void loop();
    void deliver(std::vector<Done> dones, const FileResult& result);

    Inbox m_inbox;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ranDry;
    std::deque<Entry> m_queue;
    bool m_running = false;
    bool m_stopping = false;
    int m_outstanding = 0;
    std::thread m_thread;
};

class FileWorker::Awaiter {
public:
    Awaiter(FileWorker& worker, QString path, Job job, bool isWrite)
        : m_worker(worker), m_path(std::move(path)), m_job(std::move(job)), m_isWrite(isWrite) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        Done done = [this, handle](const FileResult& result) {
            m_result = result;
            handle.resume();
        };
        if (m_isWrite)
            m_worker.write(m_path, std::move(m_job), std::move(done));
        else
            m_worker.run(std::move(m_job), std::move(done));
    }
    FileResult await_resume() { return std::move(m_result); }

private:
    FileWorker& m_worker;
    QString m_path;
    Job m_job;
    bool m_isWrite;
    FileResult m_result;
};
