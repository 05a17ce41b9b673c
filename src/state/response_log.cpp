#include "state/response_log.h"

#include "state/byte_counters.h"
#include "state/comm_settings_store.h"

#include <QElapsedTimer>
#include <algorithm>
#include <string>

// A re-filter in progress: the log's first `end` entries are scanned from the
// newest down; entries added meanwhile are tested as they arrive (the tails).
struct ResponseLog::Refilter {
    std::optional<EcmaRegExp> expression;
    qsizetype next = 0;                      // entries [0, next) are still to be scanned
    ResponseView::Indices rxFound, allFound; // newest first
    ResponseView::Indices rxTail, allTail;   // oldest first
};

namespace {
bool matchesAll(const std::optional<EcmaRegExp>& expression) {
    return !expression || expression->pattern().isEmpty();
}
} // namespace

// Appends closed lines to the log. One clock reading per chunk: the lines
// of a chunk arrived together.
struct ResponseLog::LineSink {
    ResponseEntries& log;
    qint64 now = 0;
    void operator()(QByteArrayView head, QByteArrayView tail, LineEnding ending) {
        if (!now)
            now = ResponseEntries::nowUs();
        log.append(head, tail, now, false, ending);
    }
};

ResponseLog::ResponseLog(const CommSettingsStore& commSettings, ByteCounters& counters)
    : m_commSettings(commSettings), m_counters(counters),
      m_framer(commSettings.settings().rxLineEnding) {
    m_rxTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early and cut a line the device is
    // still sending.
    m_rxTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rxTimer, &QTimer::timeout, this, &ResponseLog::onRxTimeout);
    connect(&commSettings, &CommSettingsStore::changed, this, &ResponseLog::onCommSettingsChanged);
    m_refilterTimer.setSingleShot(true);
    m_refilterTimer.setInterval(0);
    connect(&m_refilterTimer, &QTimer::timeout, this, [this] {
        if (refilterSlice()) {
            finishRefilter();
            notify(ViewChange::reset);
        } else {
            m_refilterTimer.start();
        }
    });
    resetViews();
}

ResponseLog::~ResponseLog() = default;

void ResponseLog::handleData(const QByteArray& data) {
    const qsizetype first = m_log.size();
    LineSink sink{m_log};
    qint64 bytes = 0;
    // Settings replaced without a notification still take effect here.
    const LineEnding ending = m_commSettings.settings().rxLineEnding;
    if (ending != m_framer.ending())
        bytes += m_framer.setEnding(ending, sink);
    if (ending == LineEnding::none) {
        m_rxTimer.stop();
        m_framer.feed(data, sink);
        m_rxTimer.start(std::max(0, m_commSettings.settings().rxTimeout));
    } else {
        bytes += m_framer.feed(data, sink);
    }
    linesClosed(first, bytes);
}

void ResponseLog::onCommSettingsChanged() {
    const LineEnding ending = m_commSettings.settings().rxLineEnding;
    if (ending == m_framer.ending())
        return;
    const qsizetype first = m_log.size();
    LineSink sink{m_log};
    linesClosed(first, m_framer.setEnding(ending, sink));
}

void ResponseLog::onRxTimeout() {
    const qsizetype first = m_log.size();
    LineSink sink{m_log};
    linesClosed(first, m_framer.flush(sink));
}

void ResponseLog::linesClosed(qsizetype first, qint64 bytes) {
    if (m_log.size() == first)
        return;
    addToViews(first, m_log.size());
    // One count and one notification per chunk, however many lines it closed.
    m_counters.addRx(bytes);
    notify(ViewChange::appended);
}

void ResponseLog::addCommand(const QString& text, LineEnding ending) {
    m_log.addCommand(text, ending);
    addToViews(m_log.size() - 1, m_log.size());
    notify(ViewChange::appended);
}

bool ResponseLog::passes(const std::optional<EcmaRegExp>& expression, QByteArrayView bytes) {
    if (matchesAll(expression))
        return true;
    if (expression->searchLatin1(bytes))
        return true;
    // The hex form holds only 0-9 and A-F; most text patterns cannot match it.
    if (!expression->mayMatchHexText())
        return false;
    thread_local std::string hex;
    if (hex.size() < size_t(bytes.size()) * 3)
        hex.resize(size_t(bytes.size()) * 3);
    const qsizetype length = ResponseLine::hexInto(hex.data(), bytes, false);
    return expression->searchLatin1(QByteArrayView(hex.data(), length));
}

void ResponseLog::addToViews(qsizetype first, qsizetype end) {
    if (!m_refilter && matchesAll(m_viewFilter)) {
        // The common case, kept lean: no filter, so only the command flag counts.
        ResponseView::Indices& rx = *m_views.rx;
        for (qsizetype i = first; i < end; ++i) {
            if (!m_log.isCommand(i))
                rx.push_back(quint32(i));
        }
        return;
    }
    for (qsizetype i = first; i < end; ++i)
        addToViews(i);
}

void ResponseLog::addToViews(qsizetype index) {
    const ResponseEntries::Entry e = m_log.entry(index);
    if (passes(m_viewFilter, e.bytes)) {
        if (!e.isCommand)
            m_views.rx->push_back(quint32(index));
        if (m_views.all)
            m_views.all->push_back(quint32(index));
    }
    if (m_refilter && passes(m_refilter->expression, e.bytes)) {
        if (!e.isCommand)
            m_refilter->rxTail.push_back(quint32(index));
        m_refilter->allTail.push_back(quint32(index));
    }
}

ResponseView ResponseLog::respCollection() const {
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

void ResponseLog::resetViews() {
    m_refilterTimer.stop();
    m_refilter.reset();
    m_viewFilter = m_filterExpression;
    m_views.rx = std::make_shared<ResponseView::Indices>();
    m_views.all = matchesAll(m_viewFilter) ? nullptr : std::make_shared<ResponseView::Indices>();
}

void ResponseLog::clearResponseWindow() {
    m_counters.reset();
    m_log.clear();
    // A re-filter of the old entries is moot; the new filter applies from here.
    resetViews();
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
            if (startRefilter()) {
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

bool ResponseLog::startRefilter() {
    m_refilterTimer.stop();
    m_refilter = std::make_unique<Refilter>();
    m_refilter->expression = m_filterExpression;
    m_refilter->next = m_log.size();
    if (refilterSlice()) {
        finishRefilter();
        return true;
    }
    m_refilterTimer.start();
    return false;
}

bool ResponseLog::refilterSlice() {
    Refilter& r = *m_refilter;
    const bool all = matchesAll(r.expression);
    QElapsedTimer clock;
    clock.start();
    while (r.next > 0) {
        // Newest first, so the end of the log that a window follows is done first.
        const qsizetype stop = std::max<qsizetype>(0, r.next - 1024);
        for (qsizetype i = r.next - 1; i >= stop; --i) {
            const ResponseEntries::Entry e = m_log.entry(i);
            if (all || passes(r.expression, e.bytes)) {
                if (!e.isCommand)
                    r.rxFound.push_back(quint32(i));
                if (!all)
                    r.allFound.push_back(quint32(i));
            }
        }
        r.next = stop;
        if (r.next > 0 && clock.elapsed() >= refilterSliceMs)
            return false;
    }
    return true;
}

void ResponseLog::finishRefilter() {
    Refilter& r = *m_refilter;
    auto build = [](ResponseView::Indices& found, const ResponseView::Indices& tail) {
        auto list = std::make_shared<ResponseView::Indices>();
        list->reserve(found.size() + tail.size());
        list->assign(found.rbegin(), found.rend());
        list->insert(list->end(), tail.begin(), tail.end());
        return list;
    };
    m_views.rx = build(r.rxFound, r.rxTail);
    m_views.all = matchesAll(r.expression) ? nullptr : build(r.allFound, r.allTail);
    m_viewFilter = std::move(r.expression);
    m_refilter.reset();
}
