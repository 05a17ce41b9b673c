#pragma once

#include "model/response_entries.h"
#include "shared/ecma_regexp.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Searches the received lines of a run's expectation on a worker thread, so
// a costly pattern never holds up the event loop: Stop, Ctrl+C and the
// time-out stay on time. One search at a time; each line's search is bounded
// by the regex engine's effort limit, and a search that gives up is counted.
//
// begin(), add() and cancel() are called on the owner's thread; the signals
// arrive there queued, tagged with the job they belong to, so the owner
// drops those of a job it has left.
class RunExpectSearch : public QObject {
    Q_OBJECT
public:
    using Reader = ResponseEntries::Reader;

    RunExpectSearch();
    // Waits for the line being searched, if any.
    ~RunExpectSearch() override;

    // Starts job `job` for `expression` on the received lines of link
    // `link` (the log's number); whatever was queued before is dropped.
    void begin(quint64 job, EcmaRegExp expression, quint8 link = 0);
    // Queues the received lines [from, end) of `log` for the current job.
    void add(std::shared_ptr<const Reader> log, qsizetype from, qsizetype end);
    // Drops the current job: nothing more is searched or reported for it.
    void cancel();

    // For the current job: searches that gave up, and the queued lines not
    // yet searched.
    qsizetype costly() const { return m_costly.load(std::memory_order_relaxed); }
    bool caughtUp() const;

Q_SIGNALS:
    // A line matched; its log index, timestamp and bytes.
    void matched(quint64 job, qsizetype index, qint64 timestampUs, QByteArray line);
    // Every line queued so far is searched.
    void idle(quint64 job);

private:
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_quit = false;
    // The current job; the worker compares it between two searches.
    std::atomic<quint64> m_job{0};
    std::atomic<qsizetype> m_costly{0};
    bool m_searching = false;
    EcmaRegExp m_expression;
    quint8 m_link = 0;
    std::shared_ptr<const Reader> m_log;
    qsizetype m_next = 0;
    qsizetype m_end = 0;
    bool m_done = true; // matched or cancelled: nothing more for this job
};
