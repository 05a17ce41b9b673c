#pragma once

#include "model/line_ending.h"
#include "model/line_framer.h"
#include "model/response_entries.h"
#include "model/response_view.h"
#include "shared/ecma_regexp.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class ByteCounters;
class CommSettingsStore;

// The response log and its filtered views.
//
// Received chunks are cut into lines by a LineFramer (at the receive line
// ending, or closed by the receive time-out) and stored with sent commands in
// one compact log. Two filtered views are kept as index lists that grow as
// lines arrive: received lines only (respCollection) and all entries
// (respAndCmdCollection).
// A new pattern or option re-filters the whole log in slices on the event
// loop, newest entries first; the views switch to the new result when it is
// complete (isFiltering() meanwhile). UI thread only.
class ResponseLog : public QObject {
    Q_OBJECT
public:
    // How the views changed: new entries at the end, or anything else.
    enum class ViewChange { appended, reset };
    Q_ENUM(ViewChange)

    ResponseLog(const CommSettingsStore& commSettings, ByteCounters& counters);
    ~ResponseLog() override;

    // Every chunk the device link delivers for the log (not those for the
    // terminal), in arrival order. Notifies at most once per chunk.
    void handleData(const QByteArray& data);
    // Records a sent command (after escape processing, without its line
    // ending) with the transmit line ending it was sent with, then notifies.
    void addCommand(const QString& text, LineEnding ending);

    // The complete log: every received line and sent command, in order.
    const ResponseEntries& fullCollection() const { return m_log; }
    // Received lines that pass the filter / every entry that passes. Views
    // share the log's entries; each call returns a fresh snapshot.
    ResponseView respCollection() const;
    ResponseView respAndCmdCollection() const;

    // Empties the log (a line still being assembled stays pending) and sets
    // both byte counters to 0.
    void clearResponseWindow();

    // The filter. An invalid pattern keeps the filter in force.
    QString rxFilter() const;
    void rxFilter(const QString& pattern);
    const std::optional<EcmaRegExp>& filterExpression() const { return m_filterExpression; }
    bool isFilterCaseSensitive() const { return m_caseSensitive; }
    void isFilterCaseSensitive(bool value);
    bool isFilterUnicode() const { return m_unicode; }
    void isFilterUnicode(bool value);
    bool isFilterDotAll() const { return m_dotAll; }
    void isFilterDotAll(bool value);
    // True while a re-filter of the whole log runs; the views still show the
    // previous filter's result (plus new entries) until it ends.
    bool isFiltering() const { return bool(m_refilter); }

    // Received text not yet part of a closed line.
    const QByteArray& rxBuffer() const { return m_framer.pending(); }
    bool isRxTimerActive() const { return m_rxTimer.isActive(); }

    // Time a re-filter slice may take before the event loop gets a turn; the
    // first slice runs inside the setter, so small logs re-filter at once.
    static constexpr int refilterSliceMs = 8;

Q_SIGNALS:
    void changed();
    // Emitted before changed() whenever the views changed.
    void viewsChanged(ResponseLog::ViewChange change);

private:
    struct Refilter;
    struct Views {
        std::shared_ptr<ResponseView::Indices> rx;  // received lines that pass
        std::shared_ptr<ResponseView::Indices> all; // every entry that passes; null: all entries
    };

    // Stores the lines the framer closes, stamped with the time of the first.
    struct LineSink;
    // A new receive line ending re-cuts the pending text at once.
    void onCommSettingsChanged();
    void onRxTimeout();
    // Shows, counts and announces the entries [first, end of log) just closed
    // from `bytes` received bytes (separators included).
    void linesClosed(qsizetype first, qint64 bytes);
    // Adds entries [first, end) of the log to the views and to a running re-filter.
    void addToViews(qsizetype first, qsizetype end);
    void addToViews(qsizetype index);
    static bool passes(const std::optional<EcmaRegExp>& expression, QByteArrayView bytes);
    void setFilter(const QString& pattern);
    // Starts re-filtering the log with m_filterExpression; true when it is
    // already done (the views then show the new result).
    bool startRefilter();
    // Runs one slice; true when the re-filter is complete.
    bool refilterSlice();
    void finishRefilter();
    void resetViews();
    void notify(ViewChange change);

    const CommSettingsStore& m_commSettings;
    ByteCounters& m_counters;
    ResponseEntries m_log;
    Views m_views;
    // The expression the views were built with (differs from
    // m_filterExpression while a re-filter runs).
    std::optional<EcmaRegExp> m_viewFilter;
    std::unique_ptr<Refilter> m_refilter;
    QTimer m_refilterTimer;

    LineFramer m_framer;
    QTimer m_rxTimer;

    std::optional<EcmaRegExp> m_filterExpression;
    bool m_caseSensitive = true;
    bool m_unicode = false;
    bool m_dotAll = false;
};
