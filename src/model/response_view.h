#pragma once

#include "model/response_entries.h"

#include <algorithm>
#include <memory>
#include <vector>

// A filtered view of the response log: the entries that passed the filter, in
// log order, as indices into the log (the entries themselves are shared, not
// copied). A view is a cheap snapshot: its count is fixed when it is made;
// once the log is cleared the view reads as empty. Positions are stable: when
// the log drops its oldest entries, the view's first() moves up and the
// positions below it read as gone (an empty entry, log index -1); the others
// keep their place. UI thread only.
class ResponseView {
public:
    // In chunks that never move: a long view grows without copying itself.
    using Indices = IndexChunks;

    ResponseView() = default;
    // Every entry of `log`.
    static ResponseView all(const ResponseEntries& log);
    // Every received line of `log`'s entries [0, end): all but the commands,
    // found through the log's command list rather than a list of its own.
    static ResponseView received(const ResponseEntries& log, qsizetype end);
    // The entries of `log` listed in `indices` (the first `count` of them).
    ResponseView(const ResponseEntries& log, std::shared_ptr<const Indices> indices,
                 qsizetype count);

    // One past the last position: entries that passed, dropped ones included.
    qsizetype count() const { return isStale() ? 0 : m_count; }
    // The first position whose entry is still held (0 until the log drops).
    qsizetype first() const {
        if (isStale())
            return 0;
        if (m_received)
            return std::min(m_count, m_log->first() - m_log->commandsBefore(m_log->first()));
        return std::min(m_count, m_indices ? m_indices->first() : m_log->first());
    }
    // Entries dropped from the front of the view.
    qsizetype droppedCount() const { return first(); }
    bool isEmpty() const { return count() == first(); }
    // The i-th entry of the view, first() <= i < count(); empty when dropped.
    ResponseEntries::Entry entry(qsizetype i) const {
        const qsizetype at = logIndex(i);
        return at < 0 ? ResponseEntries::Entry{} : m_log->entry(at);
    }
    // The same with what relative timestamps and answer counts need.
    ResponseEntries::Entry entryWithContext(qsizetype i) const {
        const qsizetype at = logIndex(i);
        return at < 0 ? ResponseEntries::Entry{} : m_log->withContext(at);
    }
    const ResponseEntries* log() const { return isStale() ? nullptr : m_log; }
    // Position of the i-th entry of the view in the log; -1 when dropped.
    qsizetype logIndex(qsizetype i) const {
        // A cleared log's entries are gone, whatever a view of it still says.
        if (isStale())
            return -1;
        if (m_received)
            return i < first() || i >= m_count ? -1 : m_log->receivedLineEntry(i);
        const qsizetype at = m_indices ? (i < m_indices->first() ? -1 : (*m_indices)[i]) : i;
        return at < m_log->first() ? -1 : at;
    }

    // The log positions of the view, or null for every entry (or every
    // received line).
    std::shared_ptr<const Indices> indices() const { return m_indices; }

    // Copies of the entries, oldest first; meant for small logs and tests.
    std::vector<ResponseLine> respLines() const;

private:
    bool isStale() const { return !m_log || m_log->generation() != m_generation; }

    const ResponseEntries* m_log = nullptr;
    std::shared_ptr<const Indices> m_indices; // null: the identity, or the received lines
    bool m_received = false;
    qsizetype m_count = 0;
    quint64 m_generation = 0;
};
