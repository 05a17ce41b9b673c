#pragma once

#include "model/response_entries.h"
#include "model/response_view.h"
#include "shared/ecma_regexp.h"

#include <QByteArrayView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Puts `value` into the sorted vector `to` unless it is there; true when it was not.
inline bool insertSorted(std::vector<qint64>& to, qint64 value) {
    const auto at = std::lower_bound(to.begin(), to.end(), value);
    if (at != to.end() && *at == value)
        return false;
    to.insert(at, value);
    return true;
}
inline bool insertSorted(IndexChunks& to, qint64 value) {
    return to.insertSorted(value);
}

// Appends `more` to `to`, both sorted, leaving out what `to` holds already.
// With one link, lists of neighbouring batches overlap at most in one
// command, which `to` ends with. With several, a batch may also list the
// command of another link's answer that lies before what `to` ends with:
// it goes in where it belongs (true: values of `to` moved).
template <typename To, typename More> bool appendSorted(To& to, const More& more) {
    bool inserted = false;
    auto from = more.begin();
    for (; from != more.end() && !to.empty() && *from <= to.back(); ++from)
        inserted |= insertSorted(to, qint64(*from));
    to.insert(to.end(), from, more.end());
    return inserted;
}

// What a filter run hands to the UI thread.
struct FilterUpdate {
    enum class Kind {
        reset, // rx/all are the whole lists for log entries [scanFrom, end)
        append // rx/all are the passing entries of [from, end), to add to the end
    };
    Kind kind = Kind::reset;
    qsizetype from = 0;
    qsizetype end = 0;
    ResponseView::Indices rx, all; // all is left empty by a run without expression
    // Entries [scanFrom, scanEnd) of the log as the run started are done.
    qsizetype scanFrom = 0;
    qsizetype scanEnd = 0;
    bool scanDone = false;
    // Entries the run showed because their search gave up (too costly).
    qsizetype costly = 0;
};

// Filters the response log for one expression on worker threads. First the
// entries there when it started ("the scan"), newest first, in batches the
// workers share; then every range appended later ("the tail"), in order,
// one batch at a time. Tail work goes before scan work, so a window that
// follows the end of the log sees new lines while an old log is scanned.
//
// While the scan runs, the run publishes now and then the result for the
// part scanned so far (a reset); once the scan is done, each tail batch is
// published as an append. Updates are handed to `publish` on a worker
// thread, in the order the UI thread must apply them.
//
// A line whose search hits the engine's effort bound passes (it is shown)
// and is counted: hiding it could hide exactly the line the user looks for.
//
// Thread safety: cancel() and extend() are called from the UI thread, work()
// from the workers; everything shared is under one mutex, held only briefly.
class FilterRun {
public:
    using Publish = std::function<void(FilterUpdate&&)>;
    using Reader = ResponseEntries::Reader;

    // No expression and no links: every entry passes (rebuilding the
    // received-only view after a filter was removed). Such a run takes no tail.
    // `keepTogether`: a received line also passes when its command (of its
    // own link) does, and a command is shown above each answer that passes.
    // `links`: only entries of these links pass (separators always do);
    // none set: every link.
    FilterRun(std::optional<EcmaRegExp> expression, std::shared_ptr<const Reader> log,
              Publish publish, bool keepTogether = false, ResponseEntries::Links links = {});

    bool takesTail() const { return m_expression || m_links.any(); }
    // Stops at once: no update is published after this returns (one search
    // already under way on a worker runs to its end, unseen).
    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    // The log grew: `log` holds every entry to filter so far.
    void extend(std::shared_ptr<const Reader> log);
    // One batch of work on the calling worker thread; false when there is
    // nothing to do at the moment.
    bool work();

    // Whether an entry passes `expression`, in its text or its hex form;
    // `costly` is set when it passes only because a search gave up.
    static bool passes(const EcmaRegExp& expression, QByteArrayView bytes, bool& costly);
    // Inserts, into the sorted list `all`, each shown line's command (of its
    // link) above it. A batch's passing entries, in log order.
    using List = std::vector<qint64>;
    static void addCommandsAbove(const Reader& log, List& all);

private:
    using Clock = std::chrono::steady_clock;
    struct Batch {
        qsizetype start = 0, end = 0;
        List rx, all;
    };
    using BatchPtr = std::shared_ptr<const Batch>;

    // Filters [start, end) of `log` from either end, or the part it gets to
    // when that takes too long; null when cancelled on the way.
    BatchPtr filter(const Reader& log, qsizetype start, qsizetype end, bool newestFirst,
                    qsizetype& costly);
    qsizetype batchSize() const;
    // Publishes what is due; called and returns with `lock` held.
    void publishDue(std::unique_lock<std::mutex>& lock);
    void publishAppend(const Batch& batch);

    const std::optional<EcmaRegExp> m_expression;
    const bool m_keepTogether = false;
    const ResponseEntries::Links m_links;
    const Publish m_publish;
    std::atomic<bool> m_cancelled{false};
    // Measured cost of one entry, for batches of a few milliseconds.
    std::atomic<qint64> m_nsPerEntry;

    std::mutex m_mutex;
    // The scan: [m_scanLog->first(), m_scanEnd) of m_scanLog (the older
    // entries were dropped before it started); batches are claimed downwards
    // from m_nextClaim. Done batches wait in m_pending until every newer one
    // is done, then join m_scanned (newest first); m_frontier is the start
    // of the oldest of those.
    std::shared_ptr<const Reader> m_scanLog;
    qsizetype m_scanFirst = 0;
    qsizetype m_scanEnd = 0;
    qsizetype m_nextClaim = 0;
    qsizetype m_frontier = 0;
    std::map<qsizetype, BatchPtr> m_pending; // by the end of the range claimed
    // Ranges a batch left undone (it ran over its time), oldest first.
    std::vector<std::pair<qsizetype, qsizetype>> m_returned;
    std::vector<BatchPtr> m_scanned;
    // The tail: [m_tailDone, m_tailLog->size()) is still to filter.
    std::shared_ptr<const Reader> m_tailLog;
    qsizetype m_tailDone = 0;
    bool m_tailBusy = false;
    std::vector<BatchPtr> m_tail; // done but not yet published as appends
    qsizetype m_costly = 0;
    bool m_publishing = false;
    bool m_finalPublished = false;
    qsizetype m_publishedFrontier = 0;
    qsizetype m_publishedTailEnd = 0;
    Clock::time_point m_lastPublish{};
};

// The worker threads that serve the current filter run. Starts its threads
// with the first run; the destructor stops and joins them.
class FilterWorkers {
public:
    explicit FilterWorkers(int threads);
    ~FilterWorkers();
    FilterWorkers(const FilterWorkers&) = delete;
    FilterWorkers& operator=(const FilterWorkers&) = delete;

    // The run to serve from now on (null: none).
    void serve(std::shared_ptr<FilterRun> run);
    // The current run has new work.
    void wake();

    // One per core, but at least one.
    static int defaultThreads();

private:
    void loop();

    const int m_threadCount;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<FilterRun> m_run;
    quint64 m_epoch = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
