#pragma once

#include "core/inbox.h"
#include "model/line_ending.h"
#include "model/line_framer.h"
#include "model/response_entries.h"
#include "model/response_view.h"
#include "shared/ecma_regexp.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <map>
#include <memory>
#include <mutex>

class FilterRun;
class FilterWorkers;
struct FilterUpdate;
#include <optional>
#include <utility>
#include <vector>

class ByteCounters;
class CommSettingsStore;
struct RxPiece;

// The response log and its filtered views.
//
// Received chunks are cut into lines by a LineFramer (at the receive line
// ending, or closed by the receive time-out) and stored with sent commands in
// one compact log. Two filtered views are kept as index lists that grow as
// lines arrive: received lines only (respCollection) and all entries
// (respAndCmdCollection).
// While a pattern is in force, no search runs on the UI thread: a FilterRun
// on worker threads re-filters the log (newest entries first, both cores)
// and then filters each range of arriving lines; the UI thread only takes in
// its results, so the views may lag behind the log (isUpToDate()). A new
// pattern or option cancels the run at once and starts another; its partial
// results replace the views as they come (the newest part of the log first),
// so a window that follows the tail keeps doing so during a long scan.
// Without a pattern the received-only view is kept on the UI thread (only
// the command flag counts).
//
// Several links write into the one log, in arrival order: each entry carries
// its link's number (0 for the first or only link). Each link has a framer
// and receive time-out of its own here, so a line never joins bytes of two
// links. A choice of links (setLinkFilter) narrows the views like a pattern,
// on the same workers, and combines with it. UI thread only.
class ResponseLog : public QObject {
    Q_OBJECT
public:
    // How the views changed: new entries at the end, or anything else.
    enum class ViewChange { appended, reset };
    Q_ENUM(ViewChange)

    ResponseLog(const CommSettingsStore& commSettings, ByteCounters& counters);
    ~ResponseLog() override;

    // Lines a link's I/O thread cut and stamped, in arrival order (pieces for
    // the terminal are skipped): appended, counted as received and announced
    // once for all of them. The link's own framer and receive time-out cut
    // them; the log's stay for the chunks below.
    // (One name per arity: callers connect to these by their address.)
    void receiveLines(const std::vector<RxPiece>& pieces) { receiveLinkLines(pieces, 0); }
    // The same for the link numbered `link`.
    void receiveLinkLines(const std::vector<RxPiece>& pieces, quint8 link);
    // Where the bytes of link `link`'s lines count as received (null: the
    // counters given at construction). A clear resets them all.
    void setLinkCounters(quint8 link, ByteCounters* counters);
    // A chunk to cut into lines here, as received now. Notifies at most once
    // per chunk.
    void handleData(const QByteArray& data, quint8 link = 0) { receiveData(data, 0, link); }
    // Records a sent command (after escape processing, without its line
    // ending) with the transmit line ending it was sent with, then notifies.
    void addCommand(const QString& text, LineEnding ending) { recordCommand(text, ending, 0); }
    // The same for the link numbered `link`.
    void addLinkCommand(const QString& text, LineEnding ending, quint8 link) {
        recordCommand(text, ending, 0, link);
    }
    // The same with a time (microseconds since the epoch; 0: now) that
    // stamps the lines the chunk closes or the command: a replay gives the
    // recorded times. Timed data never starts the receive time-out: the
    // replay closes pending lines itself (closePendingLine).
    void receiveData(const QByteArray& data, qint64 receivedUs, quint8 link = 0);
    void recordCommand(const QString& text, LineEnding ending, qint64 sentUs, quint8 link = 0);
    // Closes the link's pending text as a line, as the receive time-out does.
    // A replay calls it where the recorded pause was longer than the time-out.
    void closePendingLine(qint64 atUs = 0, quint8 link = 0);

    // A replay's part: what is received and recorded between beginReplayed()
    // and endReplayed() is stored at once, and the views, the byte counters
    // (as replayed, not received) and the listeners catch up once, at
    // endReplayed(). A replay plays thousands of chunks per slice.
    void beginReplayed() { ++m_replayDepth; }
    void endReplayed();
    // A separator line of the program's own, e.g. where a replay began.
    void addSeparator(const QString& text);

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
    // A received line shows with its command, and a command with its answers.
    bool isFilterKeepingAnswers() const { return m_keepTogether; }
    void isFilterKeepingAnswers(bool value);
    // The links whose entries the views show (empty: all links). Separators
    // always show; a hidden link's commands and lines do not. Runs on the
    // filter's workers like a pattern, combined with it.
    void setLinkFilter(std::vector<quint8> links);
    const std::vector<quint8>& linkFilter() const { return m_linkChoice; }
    // The links with entries since the last clear.
    const ResponseEntries::Links& linksSeen() const { return m_log.linksSeen(); }
    // Whether entries show their link: only once more than one link has
    // been open in the session, so one-link users see no change. Set once,
    // never taken back (not even by a clear).
    bool showsLinks() const { return m_showsLinks; }
    void setShowsLinks();
    // True while a re-filter of the whole log runs; the views show the part
    // done so far (the newest entries), or the previous result until the
    // first part is done.
    bool isFiltering() const { return m_scanning; }
    // How far the re-filter is, 0 to 1 (1 when none runs).
    double filterProgress() const;
    // True when the views account for every entry of the log.
    bool isUpToDate() const { return !m_scanning && m_viewEnd == m_log.size(); }
    // Entries of the log the views do not yet account for.
    qsizetype filterLag() const { return m_log.size() - m_viewEnd; }
    // Lines the filter in force shows only because their search gave up
    // (the pattern is too costly for them).
    qsizetype costlyCount() const { return m_costly; }
    // Received lines in the log (commands not counted), dropped ones included.
    qsizetype receivedCount() const { return m_receivedCount; }

    // Past this many bytes (0: no limit) the oldest entries are dropped,
    // whole blocks at a time; the views count towards it.
    void setMemoryBudget(qint64 bytes);
    qint64 memoryBudget() const { return m_budget; }
    // Bytes the log and its views hold.
    qint64 memoryUsage() const;
    // Entries dropped for the budget since the last clear: received lines
    // only, or commands too.
    qsizetype droppedCount(bool withCommands) const {
        return withCommands ? m_log.first() : m_log.first() - m_log.firstCommand();
    }
    // Received lines lost since the last clear because memory ran out.
    qsizetype lostCount() const { return m_lostLines; }

    // The link's received text not yet part of a closed line.
    const QByteArray& rxBuffer(quint8 link = 0) const;
    bool isRxTimerActive(quint8 link = 0) const;

Q_SIGNALS:
    void changed();
    // The re-filter's progress or the count of too costly lines changed.
    void filterStateChanged();
    // Emitted before changed() whenever the views changed.
    void viewsChanged(ResponseLog::ViewChange change);
    // The first time since the last clear that older lines were dropped to
    // stay within the memory budget.
    void olderLinesDropped();
    // The first time since the last clear that received lines could not be
    // kept because memory ran out.
    void linesLost();
    // showsLinks() became true.
    void showsLinksChanged();

private:
    struct Views {
        // Received lines that pass; null without a filter: every received line.
        std::shared_ptr<ResponseView::Indices> rx;
        std::shared_ptr<ResponseView::Indices> all; // every entry that passes; null: all entries
    };

    // Stores the lines the framer closes, stamped with the time of the first.
    struct LineSink;
    // A link's framer and receive time-out.
    struct LinkRx {
        LineFramer framer;
        QTimer timer;
    };
    LinkRx& rxOf(quint8 link);
    // Whether the views show every entry (no pattern, no choice of links).
    bool showsAll() const;
    // A new receive line ending re-cuts the pending text at once.
    void onCommSettingsChanged();
    void onRxTimeout(quint8 link);
    // Shows, counts and announces the entries [first, end of log) just closed
    // from `bytes` received bytes (separators included).
    void linesClosed(qsizetype first, qint64 bytes, quint8 link);
    ByteCounters& countersOf(quint8 link) const;
    // Adds the entries the log just gained to the views (true), or hands them
    // to the run (false).
    bool addToViews();
    // Notifies of new entries: viewsChanged only when the views grew.
    void announce(bool viewsGrew);
    // After a command or separator was appended: the budget, then the views
    // (or, during a replay, at the batch's end).
    void entryAdded();
    // Appends the received entries of [m_viewEnd, end) to an unfiltered view.
    void addUnfiltered(qsizetype end);
    qint64 viewsMemoryUsage() const;
    void dropViewsBelow(qsizetype first);
    // Re-filters the log with m_filterExpression; true when the views
    // already show the new result.
    bool startFilter();
    void stopRun();
    void apply(quint64 run, FilterUpdate& update);
    void notify(ViewChange change);
    // Hands the budget less what the views take to the log.
    void keepWithinBudget();
    // Takes in entries the log dropped: the views let go of them.
    void takeDrops();
    void noteLost(qsizetype lines);

    const CommSettingsStore& m_commSettings;
    ByteCounters& m_counters;
    // Each link's own counters; unset: m_counters.
    std::array<ByteCounters*, 256> m_linkCounters{};
    ResponseEntries m_log;
    Views m_views;
    // Entries [0, m_viewEnd) of the log are accounted for in the views (the
    // part a running scan has not reached yet included).
    qsizetype m_viewEnd = 0;
    qsizetype m_receivedCount = 0;
    qint64 m_budget = 0;
    qsizetype m_seenFirst = 0;
    bool m_dropAnnounced = false;
    qsizetype m_lostLines = 0;
    bool m_showsLinks = false;
    bool m_lossAnnounced = false;
    qsizetype m_scanFirst = 0;
    // The run in force and its number; updates of earlier runs are dropped.
    std::shared_ptr<FilterRun> m_run;
    quint64 m_runId = 0;
    bool m_scanning = false;
    qsizetype m_scanDone = 0;
    qsizetype m_scanTotal = 0;
    qsizetype m_costly = 0;

    std::map<quint8, std::unique_ptr<LinkRx>> m_rx;
    // Inside beginReplayed(): bytes closed and whether the log grew since.
    int m_replayDepth = 0;
    qint64 m_replayBytes = 0;
    bool m_replayGrew = false;

    std::optional<EcmaRegExp> m_filterExpression;
    bool m_caseSensitive = true;
    bool m_unicode = false;
    bool m_dotAll = false;
    bool m_keepTogether = false;
    std::vector<quint8> m_linkChoice;

    // Filter results from the workers, applied on this thread in the order
    // posted. Before the workers: destroyed after them.
    Inbox m_inbox;
    // Declared last: destroyed first, so no worker outlives what it reports to.
    std::unique_ptr<FilterWorkers> m_workers;
};
