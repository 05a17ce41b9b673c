#include "state/response_log.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "core/platform.h"
#include "core/settings_file.h"
#include "state/byte_counters.h"
#include "state/comm_settings_store.h"
#include "state/view_settings_store.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cstring>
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

qsizetype findSeparator(const char* p, qsizetype from, qsizetype n, LineEnding ending) {
    if (ending == LineEnding::cr || ending == LineEnding::lf) {
        const char sep = ending == LineEnding::cr ? '\r' : '\n';
        const void* hit = std::memchr(p + from, sep, size_t(n - from));
        return hit ? static_cast<const char*>(hit) - p : -1;
    }
    // CR LF: find the LF, then look back for its CR inside the line.
    for (qsizetype at = from; at < n;) {
        const void* hit = std::memchr(p + at, '\n', size_t(n - at));
        if (!hit)
            return -1;
        const qsizetype lf = static_cast<const char*>(hit) - p;
        if (lf > from && p[lf - 1] == '\r')
            return lf - 1;
        at = lf + 1;
    }
    return -1;
}
} // namespace

ResponseLog::ResponseLog(Platform& platform, const CommSettingsStore& commSettings,
                         const ViewSettingsStore& viewSettings, ByteCounters& counters,
                         Logger& logger, NoticeQueue& notices)
    : m_platform(platform), m_commSettings(commSettings), m_viewSettings(viewSettings),
      m_counters(counters), m_logger(logger), m_notices(notices) {
    m_rxTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early and cut a line the device is
    // still sending.
    m_rxTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rxTimer, &QTimer::timeout, this, &ResponseLog::onRxTimeout);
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
    responseHandler(data, m_commSettings.settings().rxLineEnding);
}

void ResponseLog::responseHandler(const QByteArray& data, LineEnding ending) {
    if (ending == LineEnding::none) {
        m_rxTimer.stop();
        m_rxBuffer.append(data);
        m_rxTimer.start(std::max(0, m_commSettings.settings().rxTimeout));
        return;
    }

    const char* p = data.constData();
    const qsizetype n = data.size();
    const qsizetype sepLength = ending == LineEnding::crlf ? 2 : 1;
    qsizetype pos = 0;
    qint64 counted = 0;
    qint64 now = 0;

    const qsizetype first = m_log.size();

    // The first line may begin in the buffer, and with CR LF its separator
    // may be split: CR at the end of the buffer, LF at the start of the chunk.
    if (!m_rxBuffer.isEmpty()) {
        QByteArrayView head = m_rxBuffer;
        qsizetype cut;
        if (ending == LineEnding::crlf && m_rxBuffer.endsWith('\r') && n > 0 && p[0] == '\n') {
            head.chop(1);
            cut = 0;
            pos = 1;
        } else {
            cut = findSeparator(p, 0, n, ending);
            if (cut < 0) {
                m_rxBuffer.append(data);
                return;
            }
            pos = cut + sepLength;
        }
        now = ResponseEntries::nowUs();
        m_log.append(head, QByteArrayView(p, cut), now, false, ending);
        counted += head.size() + cut;
        m_rxBuffer.clear();
    }

    if (ending == LineEnding::crlf) {
        for (;;) {
            const qsizetype cut = findSeparator(p, pos, n, ending);
            if (cut < 0)
                break;
            if (!now)
                now = ResponseEntries::nowUs();
            m_log.append(QByteArrayView(p + pos, cut - pos), now, false, ending);
            counted += cut - pos;
            pos = cut + sepLength;
        }
    } else {
        // The hot loop of a fast stream: one memchr and one append per line.
        const char sep = ending == LineEnding::cr ? '\r' : '\n';
        while (pos < n) {
            const void* hit = std::memchr(p + pos, sep, size_t(n - pos));
            if (!hit)
                break;
            const qsizetype cut = static_cast<const char*>(hit) - p;
            if (!now)
                now = ResponseEntries::nowUs();
            m_log.append(QByteArrayView(p + pos, cut - pos), now, false, ending);
            counted += cut - pos;
            pos = cut + 1;
        }
    }
    const qint64 closed = m_log.size() - first;
    addToViews(first, m_log.size());
    if (pos < n)
        m_rxBuffer.append(p + pos, n - pos);
    if (!closed)
        return;

    // One count and one notification per chunk, however many lines it closed.
    m_counters.addRx(counted + closed * sepLength);
    notify(ViewChange::appended);
}

void ResponseLog::onRxTimeout() {
    m_log.append(m_rxBuffer, ResponseEntries::nowUs(), false, LineEnding::none);
    addToViews(m_log.size() - 1, m_log.size());
    const qint64 count = m_rxBuffer.size();
    m_rxBuffer.clear();
    m_counters.addRx(count);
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

// ---- export ----

QString ResponseLog::exportFileName(qint64 timestampUs) {
    qint64 ms = timestampUs / 1000;
    qint64 us = timestampUs % 1000;
    if (us < 0) {
        --ms;
        us += 1000;
    }
    QString name =
        QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (us)
        name += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return name + QStringLiteral("_rx-data.txt");
}

namespace {
// Formats timestamps for the export, reusing the local "HH:mm:ss" of the
// previous entry while the second is the same (converting to local time is
// by far the most expensive step otherwise).
class TimestampCache {
public:
    explicit TimestampCache(TimestampFormat format) : m_format(format) {}
    void appendTo(QByteArray& out, qint64 us) {
        if (m_format == TimestampFormat::none)
            return;
        if (m_format == TimestampFormat::ms) {
            out.append(formatTimestamp(m_format, us).toLatin1());
            return;
        }
        qint64 ms = us / 1000;
        if (us % 1000 < 0)
            --ms;
        qint64 sec = ms / 1000;
        qint64 msInSec = ms % 1000;
        if (msInSec < 0) {
            --sec;
            msInSec += 1000;
        }
        if (!m_valid || sec != m_second) {
            m_text = formatTimestamp(TimestampFormat::hhmmss, sec * 1000000).toLatin1();
            m_second = sec;
            m_valid = true;
        }
        out.append(m_text);
        if (m_format == TimestampFormat::hhmmssSSS) {
            char buf[5] = {':', char('0' + msInSec / 100), char('0' + msInSec / 10 % 10),
                           char('0' + msInSec % 10), 0};
            out.append(buf, 4);
        }
    }

private:
    TimestampFormat m_format;
    bool m_valid = false;
    qint64 m_second = 0;
    QByteArray m_text;
};

void appendEntry(QByteArray& out, const ResponseEntries::Entry& e, TimestampCache& stamps,
                 TimestampFormat format, bool asHex, bool showLineEndings) {
    out.append(e.isCommand ? "Command: " : "Response: ");
    if (format != TimestampFormat::none) {
        stamps.appendTo(out, e.timestamp);
        out.append("  ");
    }
    if (asHex) {
        const qsizetype at = out.size();
        out.resize(at + e.bytes.size() * 3);
        out.truncate(at + ResponseLine::hexInto(out.data() + at, e.bytes, true));
    } else {
        // The content as it shows, with the marks' delimiters left out. Only
        // the delimiters: a received byte B3 is content and is kept. Written
        // through a pointer: at most 5 bytes per byte ("<LF>" and LF).
        const qsizetype at = out.size();
        out.resize(at + e.bytes.size() * 5);
        char* p = out.data() + at;
        for (const char c : e.bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b == '\n' || b == '\r') {
                if (showLineEndings) {
                    std::memcpy(p, b == '\n' ? "<LF>" : "<CR>", 4);
                    p += 4;
                }
                *p++ = '\n';
            } else if (b < 0x80) {
                *p++ = char(b);
            } else {
                *p++ = char(0xC0 | (b >> 6));
                *p++ = char(0x80 | (b & 0x3F));
            }
        }
        out.truncate(p - out.constData());
    }
    if (showLineEndings) {
        static const char* const marks[2][4] = {{"", "<LF>", "<CR>", "<CR><LF>"},
                                                {"", " 0A", " 0D", " 0D 0A"}};
        out.append(marks[asHex ? 1 : 0][int(e.lineEnding)]);
    }
}
} // namespace

QByteArray ResponseLog::exportEntryText(const ResponseEntries::Entry& entry, TimestampFormat format,
                                        bool asHex, bool showLineEndings) {
    QByteArray out;
    TimestampCache stamps(format);
    appendEntry(out, entry, stamps, format, asHex, showLineEndings);
    return out;
}

QByteArray ResponseLog::exportText(const ResponseEntries& log, TimestampFormat format, bool asHex,
                                   bool showLineEndings) {
    QByteArray out;
    out.reserve(log.size() * 48);
    TimestampCache stamps(format);
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (i)
            out.append('\n');
        appendEntry(out, log.entry(i), stamps, format, asHex, showLineEndings);
    }
    return out;
}

QCoro::Task<void> ResponseLog::exportToTxt(std::optional<QString> filePath,
                                           std::function<void()> onError, bool showSnackBar) {
    QString path;
    try {
        if (filePath) {
            path = *filePath;
        } else {
            Platform& platform = m_platform;
            const QString directory = co_await platform.pickDirectory(
                QStringLiteral("Select save location"), getApplicationDirectory(platform));
            if (directory.isEmpty())
                co_return;
            path = directory;
            if (!path.endsWith(QLatin1String(pathSeparator)))
                path += QLatin1String(pathSeparator);
            path += exportFileName(ResponseEntries::nowUs());
        }
        const ViewSettings& view = m_viewSettings.viewSettings();
        const QByteArray text =
            exportText(m_log, view.tsFormat, view.rxAsHex, view.showLineEndings);
        SettingsFile::writeBytes(path, text, false);
    } catch (const std::exception& e) {
        m_logger.error(QStringLiteral("Could not export data to %1: %2")
                           .arg(path, QString::fromUtf8(e.what())));
        if (showSnackBar)
            m_notices.showError(QStringLiteral("Could not export data to txt"));
        if (onError)
            onError();
        co_return;
    }
    if (showSnackBar)
        m_notices.showInfo(QStringLiteral("Successfully exported data to ") + path);
}
