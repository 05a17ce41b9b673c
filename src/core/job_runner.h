#pragma once

#include "core/inbox.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <thread>

// Runs one background job at a time on a worker thread: work too long for
// the UI thread that the user watches and may cancel (an export, a large
// copy). While a job runs another is refused. The job reports how far it is
// (progressChanged a few times a second) and looks between slices whether it
// was cancelled; what it hands back reaches the UI thread through the
// runner's Inbox, before jobFinished. Call it on the UI thread only.
class JobRunner : public QObject {
    Q_OBJECT
public:
    // What a running job's body sees, on the worker.
    class Job {
    public:
        bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
        // `done` of the job's size is done.
        void sliceDone(qsizetype done) {
            m_done.store(done, std::memory_order_relaxed);
            if (m_observer)
                m_observer(done);
        }

    private:
        friend class JobRunner;
        std::atomic<bool> m_cancelled{false};
        std::atomic<qsizetype> m_done{0};
        qsizetype m_size = 0;
        std::function<void(qsizetype)> m_observer;
    };
    // Does the work on the worker and returns what the UI thread runs when
    // the job ends (its result; may be empty).
    using Body = std::function<std::function<void()>(Job&)>;

    JobRunner();
    // Cancels a running job and waits for its worker.
    ~JobRunner() override;

    // Starts `body` on the worker; `kind` (not 0) tells those who show the
    // job what it is. False, and nothing started, while another job runs.
    bool start(int kind, qsizetype size, Body body);

    // Builds a text of `count` pieces as a job: `appendPiece(i, text)` is
    // called for i = 0 .. count-1 in order, on the worker, so it must only
    // read what it owns. nullopt when cancelled or refused.
    QCoro::Task<std::optional<QString>>
    buildText(int kind, qsizetype count, std::function<void(qsizetype, QString&)> appendPiece);

    // The running job's kind; 0 when none runs.
    int kind() const { return m_kind; }
    bool isBusy() const { return m_kind != 0; }
    // How far the running job is, 0 to 1.
    double progress() const;
    // The running job's size (entries, pieces).
    qsizetype size() const { return m_job ? m_job->m_size : 0; }
    // Asks the running job to stop.
    void cancel();

    // Called on the worker after each slice of a job with the count done so
    // far, so a test can hold a job at a known point. Taken when a job starts.
    void setSliceObserver(std::function<void(qsizetype)> observer) {
        m_sliceObserver = std::move(observer);
    }

    static constexpr int progressIntervalMs = 100;

Q_SIGNALS:
    // A job started or ended.
    void jobChanged();
    // The running job's progress moved on.
    void progressChanged();
    // The running job ended (after jobChanged), its result handed over.
    void jobFinished();

private:
    void finish(const std::function<void()>& result);

    int m_kind = 0;
    std::shared_ptr<Job> m_job;
    std::function<void(qsizetype)> m_sliceObserver;
    QTimer m_progressTimer;
    // The worker's end reaches the UI thread here; the destructor joins the
    // worker before the inbox goes.
    Inbox m_inbox;
    std::thread m_thread;
};
