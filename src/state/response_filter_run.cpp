#include "state/response_filter_run.h"

#include "model/response_line.h"

#include <algorithm>
#include <string>
#include <tuple>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// Work one worker does before it looks for tail work and publishes again:
// short enough that new lines show within a frame or two.
constexpr qint64 batchTargetNs = 3'000'000;
// A batch whose lines turn out dearer than the estimate stops here and
// leaves the rest for later.
constexpr auto batchLimit = std::chrono::milliseconds(8);
constexpr qsizetype firstBatch = 16;
constexpr qsizetype maxBatch = 65536;
// Partial results of a scan are published at most this often: each one
// copies the result so far.
constexpr auto partialInterval = std::chrono::milliseconds(100);
} // namespace

FilterRun::FilterRun(std::optional<EcmaRegExp> expression, std::shared_ptr<const Reader> log,
                     Publish publish, bool keepTogether, ResponseEntries::Links links)
    : m_expression(std::move(expression)), m_keepTogether(keepTogether && m_expression),
      m_links(links), m_publish(std::move(publish)), m_nsPerEntry(batchTargetNs / firstBatch),
      m_scanLog(std::move(log)) {
    m_scanEnd = m_scanLog->size();
    m_scanFirst = m_scanLog->first();
    m_nextClaim = m_scanEnd;
    m_frontier = m_scanEnd;
    m_tailDone = m_scanEnd;
    m_publishedFrontier = m_scanEnd;
    m_publishedTailEnd = m_scanEnd;
    // Nothing to scan: the caller shows the empty result itself.
    m_finalPublished = m_scanEnd == m_scanFirst;
}

void FilterRun::cancel() {
    const std::lock_guard lock(m_mutex);
    m_cancelled.store(true, std::memory_order_relaxed);
}

void FilterRun::extend(std::shared_ptr<const Reader> log) {
    const std::lock_guard lock(m_mutex);
    m_tailLog = std::move(log);
}

bool FilterRun::passes(const EcmaRegExp& expression, QByteArrayView bytes, bool& costly) {
    const EcmaRegExp::Outcome text = expression.searchOutcomeLatin1(bytes);
    if (text == EcmaRegExp::Outcome::Match)
        return true;
    if (text == EcmaRegExp::Outcome::TooCostly) {
        // Shown either way: no need to pay for the hex form as well.
        costly = true;
        return true;
    }
    // The hex form holds only 0-9 and A-F; most text patterns cannot match it.
    if (!expression.mayMatchHexText())
        return false;
    thread_local std::string hex;
    if (hex.size() < size_t(bytes.size()) * 3)
        hex.resize(size_t(bytes.size()) * 3);
    const qsizetype length = ResponseLine::hexInto(hex.data(), bytes, false);
    const EcmaRegExp::Outcome inHex =
        expression.searchOutcomeLatin1(QByteArrayView(hex.data(), length));
    if (inHex == EcmaRegExp::Outcome::TooCostly)
        costly = true;
    return inHex != EcmaRegExp::Outcome::NoMatch;
}

namespace {
// The group of a link's received lines that share one command: entries
// [command, end) of the link, command -1 before the link's first one.
struct Group {
    qsizetype command = -1;
    qsizetype end = -1;
    bool passes = false;
    bool holds(qsizetype i) const { return i >= command && i < end && end >= 0; }
};
Group& groupOf(std::vector<Group>& groups, quint8 link) {
    if (link >= groups.size())
        groups.resize(size_t(link) + 1);
    return groups[link];
}
} // namespace

void FilterRun::addCommandsAbove(const Reader& log, List& all) {
    // Every received line shown gets its command above it, once. The command
    // may lie before the batch, and with several links before entries of
    // other links in it; another batch may list it too, which merging drops
    // (see appendSorted).
    List commands;
    std::vector<Group> groups;
    for (const qint64 index : all) {
        const auto i = qsizetype(index);
        if (log.isCommand(i) || log.isSeparator(i))
            continue;
        Group& g = groupOf(groups, log.link(i));
        if (g.holds(i))
            continue;
        g.command = log.commandOf(i);
        g.end = log.groupEnd(i);
        if (g.command >= 0)
            commands.push_back(g.command);
    }
    if (commands.empty())
        return;
    std::sort(commands.begin(), commands.end());
    List merged;
    merged.reserve(all.size() + commands.size());
    std::merge(all.begin(), all.end(), commands.begin(), commands.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    all = std::move(merged);
}

qsizetype FilterRun::batchSize() const {
    const qint64 perEntry = std::max<qint64>(1, m_nsPerEntry.load(std::memory_order_relaxed));
    return qsizetype(std::clamp<qint64>(batchTargetNs / perEntry, 1, maxBatch));
}

FilterRun::BatchPtr FilterRun::filter(const Reader& log, qsizetype start, qsizetype end,
                                      bool newestFirst, qsizetype& costly) {
    auto batch = std::make_shared<Batch>();
    batch->start = start;
    batch->end = end;
    const Clock::time_point began = Clock::now();
    // The clock is read between every two dear searches, else every 16.
    const qsizetype every = m_nsPerEntry.load(std::memory_order_relaxed) > 10'000 ? 1 : 16;
    // Entries the log dropped before this Reader was taken are gone: the
    // batch covers them, finding nothing there.
    const qsizetype from = std::min(std::max(start, log.first()), end);
    const qsizetype count = end - from;
    // Keeping answers with their command: per link, the command of the lines
    // at hand and whether it passes, so it is searched once per batch.
    std::vector<Group> groups;
    const bool choosesLinks = m_links.any();
    qsizetype done = 0;
    for (; done < count; ++done) {
        if (isCancelled())
            return nullptr;
        if (done > 0 && done % every == 0 && Clock::now() - began > batchLimit)
            break;
        const qsizetype i = newestFirst ? end - 1 - done : from + done;
        // A separator belongs to no link: the choice never hides it.
        if (choosesLinks && !m_links.test(log.link(i)) && !log.isSeparator(i))
            continue;
        if (!m_expression) {
            if (!log.isCommand(i))
                batch->rx.push_back(i);
            if (choosesLinks)
                batch->all.push_back(i);
            continue;
        }
        const ResponseEntries::Entry e = log.entry(i);
        bool gaveUp = false;
        bool pass = passes(*m_expression, e.bytes, gaveUp);
        costly += gaveUp;
        if (m_keepTogether && !pass && !e.isCommand && !e.isSeparator) {
            Group& g = groupOf(groups, e.link);
            if (!g.holds(i)) {
                g.command = log.commandOf(i);
                g.end = log.groupEnd(i);
                bool commandGaveUp = false;
                g.passes = g.command >= 0 &&
                           passes(*m_expression, log.entry(g.command).bytes, commandGaveUp);
            }
            pass = g.passes;
        }
        if (pass) {
            if (!e.isCommand)
                batch->rx.push_back(i);
            batch->all.push_back(i);
        }
    }
    // Cut short, the batch covers the part it did; the rest is left over.
    if (newestFirst) {
        batch->start = done == count ? start : end - done;
        std::reverse(batch->rx.begin(), batch->rx.end());
        std::reverse(batch->all.begin(), batch->all.end());
    } else {
        batch->end = from + done;
    }
    if (m_keepTogether)
        addCommandsAbove(log, batch->all);
    const qint64 ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count();
    m_nsPerEntry.store(ns / std::max<qsizetype>(1, done), std::memory_order_relaxed);
    return batch;
}

bool FilterRun::work() {
    std::unique_lock lock(m_mutex);
    if (isCancelled())
        return false;
    qsizetype costly = 0;
    if (m_tailLog && !m_tailBusy && m_tailDone < m_tailLog->size()) {
        const std::shared_ptr<const Reader> log = m_tailLog;
        const qsizetype start = m_tailDone;
        const qsizetype end = std::min(log->size(), start + batchSize());
        // One tail batch at a time keeps the appends in order.
        m_tailBusy = true;
        lock.unlock();
        const BatchPtr batch = filter(*log, start, end, false, costly);
        lock.lock();
        m_tailBusy = false;
        if (!batch || isCancelled())
            return true;
        m_costly += costly;
        m_tailDone = batch->end;
        if (m_finalPublished && m_tail.empty()) {
            publishAppend(*batch);
        } else {
            m_tail.push_back(batch);
            publishDue(lock);
        }
        return true;
    }
    if (!m_returned.empty() || m_nextClaim > m_scanFirst) {
        qsizetype start = 0, end = 0;
        if (!m_returned.empty()) {
            // The newest first: what a batch left over is newer than any new claim.
            std::tie(start, end) = m_returned.back();
            m_returned.pop_back();
        } else {
            end = m_nextClaim;
            start = std::max<qsizetype>(m_scanFirst, end - batchSize());
            m_nextClaim = start;
        }
        const std::shared_ptr<const Reader> log = m_scanLog;
        lock.unlock();
        const BatchPtr batch = filter(*log, start, end, true, costly);
        lock.lock();
        if (!batch || isCancelled())
            return true;
        m_costly += costly;
        if (batch->start > start) {
            m_returned.emplace_back(start, batch->start);
            std::sort(m_returned.begin(), m_returned.end());
        }
        m_pending.emplace(end, batch);
        // Batches finish out of order; the result grows only at its front.
        for (auto it = m_pending.find(m_frontier); it != m_pending.end();
             it = m_pending.find(m_frontier)) {
            m_frontier = it->second->start;
            m_scanned.push_back(std::move(it->second));
            m_pending.erase(it);
        }
        publishDue(lock);
        return true;
    }
    return false;
}

void FilterRun::publishDue(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (m_publishing || m_finalPublished || isCancelled())
            return;
        const bool done = m_frontier == m_scanFirst;
        const qsizetype tailEnd = m_tail.empty() ? m_scanEnd : m_tail.back()->end;
        const Clock::time_point now = Clock::now();
        if (!done) {
            // A run that only rebuilds the received-only view shows its whole
            // result alone: a partial list of received lines would not match
            // the list of all entries.
            if (!takesTail())
                return;
            const bool progressed =
                m_frontier != m_publishedFrontier || tailEnd != m_publishedTailEnd;
            if (!progressed || now - m_lastPublish < partialInterval)
                return;
        }
        m_publishing = true;
        const std::vector<BatchPtr> scanned = m_scanned;
        const std::vector<BatchPtr> tail = m_tail;
        const qsizetype frontier = m_frontier;
        lock.unlock();

        // Merged outside the lock: for a large log this copies megabytes.
        FilterUpdate update;
        update.kind = FilterUpdate::Kind::reset;
        update.from = frontier;
        update.end = tailEnd;
        update.scanFrom = frontier;
        update.scanEnd = m_scanEnd;
        update.scanDone = done;
        // Into lists in chunks, here on the worker: the UI thread takes them
        // as they are, without a copy.
        auto add = [&update](const Batch& b) {
            update.rx.insert(update.rx.end(), b.rx.begin(), b.rx.end());
            appendSorted(update.all, b.all);
        };
        for (auto it = scanned.rbegin(); it != scanned.rend(); ++it)
            add(**it);
        for (const BatchPtr& b : tail)
            add(*b);

        lock.lock();
        m_publishing = false;
        if (isCancelled())
            return;
        update.costly = m_costly;
        m_publish(std::move(update));
        m_lastPublish = now;
        m_publishedFrontier = frontier;
        m_publishedTailEnd = tailEnd;
        if (done) {
            m_finalPublished = true;
            m_scanned.clear();
            m_pending.clear();
            m_scanLog.reset();
            // Tail batches finished while the result was merged follow as appends.
            for (size_t i = tail.size(); i < m_tail.size(); ++i)
                publishAppend(*m_tail[i]);
            m_tail.clear();
            return;
        }
    }
}

void FilterRun::publishAppend(const Batch& batch) {
    FilterUpdate update;
    update.kind = FilterUpdate::Kind::append;
    update.from = batch.start;
    update.end = batch.end;
    update.rx.append(batch.rx.begin(), batch.rx.end());
    update.all.append(batch.all.begin(), batch.all.end());
    update.scanEnd = m_scanEnd;
    update.scanDone = true;
    update.costly = m_costly;
    m_publish(std::move(update));
}

// ---- workers ----

FilterWorkers::FilterWorkers(int threads) : m_threadCount(std::max(1, threads)) {
}

FilterWorkers::~FilterWorkers() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        if (m_run)
            m_run->cancel();
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

int FilterWorkers::defaultThreads() {
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void FilterWorkers::serve(std::shared_ptr<FilterRun> run) {
    {
        const std::lock_guard lock(m_mutex);
        m_run = std::move(run);
        ++m_epoch;
        if (m_run && m_threads.empty()) {
            for (int i = 0; i < m_threadCount; ++i)
                m_threads.emplace_back([this] { loop(); });
        }
    }
    m_wake.notify_all();
}

void FilterWorkers::wake() {
    {
        const std::lock_guard lock(m_mutex);
        ++m_epoch;
    }
    m_wake.notify_all();
}

void FilterWorkers::loop() {
#ifdef __linux__
    // Below the UI thread: when the cores are busy, the window is served
    // first and the filter takes what is left. (A hint; it may be refused.)
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        std::shared_ptr<FilterRun> run = m_run;
        const quint64 epoch = m_epoch;
        lock.unlock();
        const bool worked = run && run->work();
        // The last holder of a cancelled run frees its results here, not
        // on the UI thread.
        run.reset();
        lock.lock();
        if (!worked)
            m_wake.wait(lock, [&] { return m_stop || m_epoch != epoch; });
    }
}
