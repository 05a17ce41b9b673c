/*
 * Runs one job at a time on a std::thread. start launches the body; the closure the body returns
 * is posted through the Inbox, so finish runs it on the UI thread after joining the worker and
 * then emits jobChanged and jobFinished. Progress is the shared Job's atomic count divided by its
 * size, polled by the timer while a job runs. buildText wraps start in a coroutine that works in
 * slices, checks for cancellation between them and resumes on jobFinished.
 */
#include "core/job_runner.h"

#include <qcoro/qcorosignal.h>

JobRunner::JobRunner() : QObject(nullptr) {
    m_progressTimer.setInterval(progressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &JobRunner::progressChanged);
}

JobRunner::~JobRunner() {
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

double JobRunner::progress() const {
    // With no sized job, a busy runner reports 0 and an idle one reports 1; a job of size 10 with
    // 4 done gives 0.4.
    if (!m_job || m_job->m_size <= 0)
        return isBusy() ? 0.0 : 1.0;
    return qBound(
        0.0, double(m_job->m_done.load(std::memory_order_relaxed)) / double(m_job->m_size), 1.0);
}

void JobRunner::cancel() {
    if (m_job)
        m_job->m_cancelled.store(true);
}

bool JobRunner::start(int kind, qsizetype size, Body body) {
    Q_ASSERT(kind != 0);
    if (isBusy())
        return false;
    // The previous worker has already handed its end over.
    if (m_thread.joinable())
        m_thread.join();
    auto job = std::make_shared<Job>();
    job->m_size = size;
    job->m_observer = m_sliceObserver;
    m_job = job;
    m_kind = kind;
    // The worker holds its own shared_ptr to the Job, so that Job stays valid whatever m_job later
    // holds.
    m_thread = std::thread([this, job, body = std::move(body)] {
        std::function<void()> result = body(*job);
        m_inbox.post([this, result = std::move(result)] { finish(result); });
    });
    m_progressTimer.start();
    Q_EMIT jobChanged();
    return true;
}

void JobRunner::finish(const std::function<void()>& result) {
    if (m_thread.joinable())
        m_thread.join();
    m_progressTimer.stop();
    m_kind = 0;
    if (result)
        result();
    Q_EMIT jobChanged();
    Q_EMIT jobFinished();
}

QCoro::Task<std::optional<QString>>
JobRunner::buildText(int kind, qsizetype count,
                     std::function<void(qsizetype, QString&)> appendPiece) {
    auto built = std::make_shared<std::optional<QString>>();
    // `built` is filled only when finish runs the returned closure, which happens before
    // jobFinished resumes this coroutine; a cancelled body returns an empty closure, so `built`
    // stays nullopt.
    const bool started = start(kind, count, [count, appendPiece, built](Job& job) {
        constexpr qsizetype slice = 4096;
        QString text;
        for (qsizetype at = 0; at < count; at += slice) {
            if (job.cancelled())
                return std::function<void()>();
            const qsizetype end = qMin(count, at + slice);
            for (qsizetype i = at; i < end; ++i)
                appendPiece(i, text);
            job.sliceDone(end);
        }
        return std::function<void()>(
            [built, text = std::move(text)]() mutable { *built = std::move(text); });
    });
    if (!started)
        co_return std::nullopt;
    co_await qCoro(this, &JobRunner::jobFinished);
    co_return std::move(*built);
}
