#include "state/response_log.h"

#include "device/comm/rx_stream.h"
#include "shared/byte_text.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/response_filter_run.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
bool matchesAll(const std::optional<EcmaRegExp>& expression) {
    return !expression || expression->pattern().isEmpty();
}
} // namespace

// Appends closed lines to the log. One clock reading per chunk: the lines
// of a chunk arrived together. A line memory cannot be found for is lost
// and counted; the program goes on.
struct ResponseLog::LineSink {
    ResponseEntries& log;
    qint64 now = 0;
    quint8 link = 0;
    qsizetype lost = 0;
    void operator()(QByteArrayView head, QByteArrayView tail, LineEnding ending) {
        if (!now)
            now = ResponseEntries::nowUs();
        try {
            log.append(head, tail, now, false, ending, link);
        } catch (const std::bad_alloc&) {
            ++lost;
        }
    }
    void adopt(QByteArray&& line, LineEnding ending) {
        if (!now)
            now = ResponseEntries::nowUs();
        try {
            log.appendOwned(std::move(line), now, false, ending, link);
        } catch (const std::bad_alloc&) {
            ++lost;
        }
    }
};

ResponseLog::ResponseLog(const CommSettingsStore& commSettings, ByteCounters& counters)
    : m_commSettings(commSettings), m_counters(counters),
      m_workers(std::make_unique<FilterWorkers>(FilterWorkers::defaultThreads())) {
    rxOf(0);
    connect(&commSettings, &CommSettingsStore::changed, this, &ResponseLog::onCommSettingsChanged);
}

ResponseLog::~ResponseLog() {
    // Workers first: none may post to a log being torn down.
    m_workers.reset();
}

ResponseLog::LinkRx& ResponseLog::rxOf(quint8 link) {
    std::unique_ptr<LinkRx>& rx = m_rx[link];
    if (!rx) {
        rx = std::make_unique<LinkRx>();
        rx->framer = LineFramer(m_commSettings.settings().rxLineEnding);
        rx->timer.setSingleShot(true);
        // A coarse timer may fire up to 5 % early and cut a line the device is
        // still sending.
        rx->timer.setTimerType(Qt::PreciseTimer);
        connect(&rx->timer, &QTimer::timeout, this, [this, link] { onRxTimeout(link); });
    }
    return *rx;
}

const QByteArray& ResponseLog::rxBuffer(quint8 link) const {
    static const QByteArray none;
    const auto it = m_rx.find(link);
    return it == m_rx.end() ? none : it->second->framer.pending();
}

bool ResponseLog::isRxTimerActive(quint8 link) const {
    const auto it = m_rx.find(link);
    return it != m_rx.end() && it->second->timer.isActive();
}

void ResponseLog::receiveLinkLines(const std::vector<RxPiece>& pieces, quint8 link) {
    const qsizetype first = m_log.size();
    qint64 bytes = 0;
    qsizetype lost = 0;
    for (const RxPiece& piece : pieces) {
        if (piece.terminal)
            continue;
        bytes += piece.closedBytes;
        for (const RxPiece::Line& line : piece.lines) {
            try {
                if (line.owned >= 0)
                    // Shares the piece's buffer: a long line is not copied.
                    m_log.appendOwned(QByteArray(piece.owned[size_t(line.owned)]), piece.timeUs,
                                      false, line.ending, link);
                else
                    m_log.append(QByteArrayView(line.data, line.size), {}, piece.timeUs, false,
                                 line.ending, link);
            } catch (const std::bad_alloc&) {
                ++lost;
            }
        }
    }
    noteLost(lost);
    linesClosed(first, bytes, link);
}

void ResponseLog::receiveData(const QByteArray& data, qint64 receivedUs, quint8 link) {
    const qsizetype first = m_log.size();
    LineSink sink{m_log, receivedUs, link};
    qint64 bytes = 0;
    LinkRx& rx = rxOf(link);
    // Settings replaced without a notification still take effect here.
    const LineEnding ending = m_commSettings.settings().rxLineEnding;
    if (ending != rx.framer.ending())
        bytes += rx.framer.setEnding(ending, sink);
    if (ending == LineEnding::none) {
        rx.timer.stop();
        rx.framer.feed(data, sink);
        // A replay closes lines where the recorded pauses say (closePendingLine),
        // not where its own pace would.
        if (!receivedUs)
            rx.timer.start(std::max(0, m_commSettings.settings().rxTimeout));
    } else {
        bytes += rx.framer.feed(data, sink);
    }
    noteLost(sink.lost);
    linesClosed(first, bytes, link);
}

void ResponseLog::onCommSettingsChanged() {
    const LineEnding ending = m_commSettings.settings().rxLineEnding;
    for (auto& [link, rx] : m_rx) {
        if (ending == rx->framer.ending())
            continue;
        const qsizetype first = m_log.size();
        LineSink sink{m_log, 0, link};
        const qint64 bytes = rx->framer.setEnding(ending, sink);
        noteLost(sink.lost);
        linesClosed(first, bytes, link);
    }
}

void ResponseLog::onRxTimeout(quint8 link) {
    closePendingLine(0, link);
}

void ResponseLog::closePendingLine(qint64 atUs, quint8 link) {
    LinkRx& rx = rxOf(link);
    rx.timer.stop();
    const qsizetype first = m_log.size();
    LineSink sink{m_log, atUs, link};
    const qint64 bytes = rx.framer.flush(sink);
    noteLost(sink.lost);
    linesClosed(first, bytes, link);
}

void ResponseLog::linesClosed(qsizetype first, qint64 bytes, quint8 link) {
    if (m_log.size() == first) {
        // Lost lines are bytes received all the same; a chunk that closed
        // nothing notifies nobody.
        if (m_replayDepth)
            m_replayBytes += bytes;
        else if (bytes > 0)
            countersOf(link).addRx(bytes);
        return;
    }
    m_receivedCount += m_log.size() - first;
    keepWithinBudget();
    if (m_replayDepth) {
        m_replayBytes += bytes;
        m_replayGrew = true;
        return;
    }
    const bool shown = addToViews();
    // One count and one notification per chunk, however many lines it closed.
    countersOf(link).addRx(bytes);
    announce(shown);
}

void ResponseLog::recordCommand(const QString& text, LineEnding ending, qint64 sentUs,
                                quint8 link) {
    try {
        if (sentUs) {
            m_log.append(fromAscii(text), sentUs, true, ending, link);
        } else {
            m_log.addCommand(text, ending, link);
            // What it gets back goes to the terminal, not into this log.
            if (m_commSettings.settings().terminalEmulation)
                m_log.markLastAnsweredInTerminal();
        }
    } catch (const std::bad_alloc&) {
        noteLost(1);
        return;
    }
    entryAdded();
}

void ResponseLog::entryAdded() {
    keepWithinBudget();
    // A replay's batch shows what it added once, at its end.
    if (m_replayDepth) {
        m_replayGrew = true;
        return;
    }
    announce(addToViews());
}

void ResponseLog::endReplayed() {
    if (--m_replayDepth > 0 || !m_replayGrew)
        return;
    m_replayGrew = false;
    const bool shown = addToViews();
    m_counters.addReplayed(std::exchange(m_replayBytes, 0));
    announce(shown);
}

void ResponseLog::addSeparator(const QString& text) {
    try {
        m_log.appendSeparator(text.toUtf8());
    } catch (const std::bad_alloc&) {
        noteLost(1);
        return;
    }
    entryAdded();
}

void ResponseLog::noteLost(qsizetype lines) {
    if (lines <= 0)
        return;
    m_lostLines += lines;
    if (!m_lossAnnounced) {
        m_lossAnnounced = true;
        Q_EMIT linesLost();
    }
}

void ResponseLog::setMemoryBudget(qint64 bytes) {
    m_budget = std::max<qint64>(0, bytes);
    keepWithinBudget();
    if (m_log.first() != m_seenFirst)
        notify(ViewChange::reset);
}

qint64 ResponseLog::memoryUsage() const {
    return m_log.memoryUsage() + viewsMemoryUsage();
}

void ResponseLog::keepWithinBudget() {
    if (m_budget > 0 || m_log.memoryBudget() > 0) {
        const qint64 views = viewsMemoryUsage();
        // The views take at most 16 bytes an entry, the entries themselves more.
        const qint64 forEntries = m_budget > 0 ? std::max(m_budget - views, m_budget / 4) : 0;
        // Set again only when it moved by a block or more.
        if (forEntries == 0 || m_log.memoryBudget() == 0 ||
            std::abs(forEntries - m_log.memoryBudget()) >= (qint64(1) << 21))
            m_log.setMemoryBudget(forEntries);
    }
    takeDrops();
}

void ResponseLog::takeDrops() {
    const qsizetype first = m_log.first();
    if (first == m_seenFirst)
        return;
    m_seenFirst = first;
    dropViewsBelow(first);
    if (!m_dropAnnounced) {
        m_dropAnnounced = true;
        Q_EMIT olderLinesDropped();
    }
}

void ResponseLog::announce(bool viewsGrew) {
    if (viewsGrew)
        notify(ViewChange::appended);
    else
        Q_EMIT changed(); // the views follow when the run reports
}

bool ResponseLog::addToViews() {
    if (m_run) {
        // The views catch up when the run reports; a run without expression
        // takes no tail, its end catches up here on the UI thread.
        if (m_run->takesTail()) {
            m_run->extend(std::make_shared<const ResponseEntries::Reader>(m_log.reader()));
            m_workers->wake();
        }
        return false;
    }
    addUnfiltered(m_log.size());
    return true;
}

qint64 ResponseLog::viewsMemoryUsage() const {
    return (m_views.rx ? m_views.rx->memoryUsage() : 0) +
           (m_views.all ? m_views.all->memoryUsage() : 0);
}

void ResponseLog::dropViewsBelow(qsizetype first) {
    if (m_views.rx)
        m_views.rx->dropBelow(first);
    if (m_views.all)
        m_views.all->dropBelow(first);
}

void ResponseLog::addUnfiltered(qsizetype end) {
    // Without a filter the received lines are found through the log's own
    // list of commands: nothing to add per line.
    if (!m_views.rx) {
        m_viewEnd = end;
        return;
    }
    ResponseView::Indices& rx = *m_views.rx;
    for (qsizetype i = std::max(m_viewEnd, m_log.first()); i < end; ++i) {
        if (!m_log.isCommand(i))
            rx.push_back(i);
    }
    m_viewEnd = end;
}

ResponseView ResponseLog::respCollection() const {
    if (!m_views.rx)
        return ResponseView::received(m_log, m_viewEnd);
    return ResponseView(m_log, m_views.rx, qsizetype(m_views.rx->size()));
}

ResponseView ResponseLog::respAndCmdCollection() const {
    if (!m_views.all)
        return ResponseView::all(m_log);
    return ResponseView(m_log, m_views.all, qsizetype(m_views.all->size()));
}

void ResponseLog::notify(ViewChange change) {
    Q_EMIT viewsChanged(change);
    Q_EMIT changed();
}

void ResponseLog::setLinkCounters(quint8 link, ByteCounters* counters) {
    m_linkCounters[link] = counters;
}

ByteCounters& ResponseLog::countersOf(quint8 link) const {
    ByteCounters* counters = m_linkCounters[link];
    return counters ? *counters : m_counters;
}

void ResponseLog::clearResponseWindow() {
    m_counters.reset();
    for (ByteCounters* counters : m_linkCounters) {
        if (counters && counters != &m_counters) {
            counters->reset();
            Q_EMIT counters->changed();
        }
    }
    m_log.clear();
    m_receivedCount = 0;
    m_seenFirst = 0;
    m_dropAnnounced = false;
    m_lostLines = 0;
    m_lossAnnounced = false;
    // A run over the old entries is moot; the filter in force applies from here.
    startFilter();
    Q_EMIT filterStateChanged();
    notify(ViewChange::reset);
}

// ---- filter ----

QString ResponseLog::rxFilter() const {
    return m_filterExpression ? m_filterExpression->pattern() : QString();
}

void ResponseLog::rxFilter(const QString& pattern) {
    const EcmaRegExp::Flags flags{
        .ignoreCase = !m_caseSensitive, .unicode = m_unicode, .dotAll = m_dotAll};
    const bool same = m_filterExpression && m_filterExpression->pattern() == pattern &&
                      m_filterExpression->flags() == flags;
    if (!same) {
        EcmaRegExp expression(pattern, flags);
        if (expression.isValid()) {
            m_filterExpression = std::move(expression);
            const bool done = startFilter();
            Q_EMIT filterStateChanged();
            if (done) {
                notify(ViewChange::reset);
                return;
            }
        }
    }
    Q_EMIT changed();
}

void ResponseLog::isFilterCaseSensitive(bool value) {
    m_caseSensitive = value;
    rxFilter(rxFilter());
}

void ResponseLog::isFilterUnicode(bool value) {
    m_unicode = value;
    rxFilter(rxFilter());
}

void ResponseLog::isFilterDotAll(bool value) {
    m_dotAll = value;
    rxFilter(rxFilter());
}

bool ResponseLog::showsAll() const {
    return matchesAll(m_filterExpression) && m_linkChoice.empty();
}

void ResponseLog::setShowsLinks() {
    if (m_showsLinks)
        return;
    m_showsLinks = true;
    Q_EMIT showsLinksChanged();
}

void ResponseLog::setLinkFilter(std::vector<quint8> links) {
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    if (links == m_linkChoice)
        return;
    m_linkChoice = std::move(links);
    const bool done = startFilter();
    Q_EMIT filterStateChanged();
    if (done)
        notify(ViewChange::reset);
    else
        Q_EMIT changed();
}

void ResponseLog::isFilterKeepingAnswers(bool value) {
    if (m_keepTogether == value)
        return;
    m_keepTogether = value;
    // The same expression, another result: filter again.
    if (!matchesAll(m_filterExpression)) {
        const bool done = startFilter();
        Q_EMIT filterStateChanged();
        if (done) {
            notify(ViewChange::reset);
            return;
        }
    }
    Q_EMIT changed();
}

double ResponseLog::filterProgress() const {
    return m_scanning && m_scanTotal > 0 ? double(m_scanDone) / double(m_scanTotal) : 1.0;
}

void ResponseLog::stopRun() {
    // Updates already posted by the old run are dropped by their number.
    ++m_runId;
    m_scanning = false;
    if (m_run) {
        m_run->cancel();
        m_run.reset();
        m_workers->serve(nullptr);
    }
}

bool ResponseLog::startFilter() {
    stopRun();
    m_costly = 0;
    const qsizetype n = m_log.size();
    if (showsAll()) {
        // Every entry passes: the views are the log itself, at once at any size.
        m_views.rx = nullptr;
        m_views.all = nullptr;
        m_viewEnd = n;
        return true;
    }
    const quint64 id = m_runId;
    auto publish = [this, id](FilterUpdate&& update) {
        m_inbox.post([this, id, shared = std::make_shared<FilterUpdate>(std::move(update))] {
            apply(id, *shared);
        });
    };
    ResponseEntries::Links links;
    for (const quint8 link : m_linkChoice)
        links.set(link);
    m_run = std::make_shared<FilterRun>(
        matchesAll(m_filterExpression) ? std::nullopt : m_filterExpression,
        std::make_shared<const ResponseEntries::Reader>(m_log.reader()), publish, m_keepTogether,
        links);
    m_workers->serve(m_run);
    if (m_log.isEmpty()) {
        m_views.rx = std::make_shared<ResponseView::Indices>();
        m_views.all = std::make_shared<ResponseView::Indices>();
        m_viewEnd = n;
        return true;
    }
    m_scanning = true;
    m_scanDone = 0;
    m_scanFirst = m_log.first();
    m_scanTotal = n - m_scanFirst;
    return false;
}

void ResponseLog::apply(quint64 run, FilterUpdate& update) {
    if (run != m_runId || !m_run)
        return;
    if (update.kind == FilterUpdate::Kind::append) {
        // Appends come in order, each right after the last.
        if (update.from != m_viewEnd)
            return;
        m_views.rx->insert(m_views.rx->end(), update.rx.begin(), update.rx.end());
        // A command of one link put above its answer, below lines of another
        // link already shown, moves those: the views start over.
        const bool moved = m_views.all && appendSorted(*m_views.all, update.all);
        // Found before the log dropped them.
        dropViewsBelow(m_log.first());
        m_viewEnd = update.end;
        if (m_costly != update.costly) {
            m_costly = update.costly;
            Q_EMIT filterStateChanged();
        }
        notify(moved ? ViewChange::reset : ViewChange::appended);
        return;
    }
    const bool takesTail = m_run->takesTail();
    m_views.rx = std::make_shared<ResponseView::Indices>(std::move(update.rx));
    m_views.all =
        takesTail ? std::make_shared<ResponseView::Indices>(std::move(update.all)) : nullptr;
    dropViewsBelow(m_log.first());
    m_viewEnd = update.end;
    m_scanDone = update.scanEnd - update.scanFrom;
    m_scanTotal = update.scanEnd - m_scanFirst;
    m_costly = update.costly;
    if (update.scanDone) {
        m_scanning = false;
        if (!takesTail) {
            stopRun();
            addUnfiltered(m_log.size());
        }
    }
    Q_EMIT filterStateChanged();
    notify(ViewChange::reset);
}
