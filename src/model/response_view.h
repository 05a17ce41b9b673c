#pragma once

#include "model/response_entries.h"

#include <memory>
#include <vector>

// A filtered view of the response log: the entries that passed the filter, in
// log order, as indices into the log (the entries themselves are shared, not
// copied). A view is a cheap snapshot: its count is fixed when it is made;
// once the log is cleared the view reads as empty. UI thread only.
class ResponseView {
public:
    // In chunks that never move: a long view grows without copying itself.
    using Indices = IndexChunks;

    ResponseView() = default;
    // Every entry of `log`.
    static ResponseView all(const ResponseEntries& log);
    // The entries of `log` listed in `indices` (the first `count` of them).
    ResponseView(const ResponseEntries& log, std::shared_ptr<const Indices> indices,
                 qsizetype count);

    qsizetype count() const { return isStale() ? 0 : m_count; }
    bool isEmpty() const { return count() == 0; }
    // The i-th entry of the view, 0 <= i < count().
    ResponseEntries::Entry entry(qsizetype i) const { return m_log->entry(logIndex(i)); }
    // The same with what relative timestamps and answer counts need.
    ResponseEntries::Entry entryWithContext(qsizetype i) const {
        return m_log->withContext(logIndex(i));
    }
    const ResponseEntries* log() const { return isStale() ? nullptr : m_log; }
    // Position of the i-th entry of the view in the log.
    qsizetype logIndex(qsizetype i) const {
        return m_indices ? qsizetype((*m_indices)[size_t(i)]) : i;
    }

    // The log positions of the view, or null for every entry.
    std::shared_ptr<const Indices> indices() const { return m_indices; }

    // Copies of the entries, oldest first; meant for small logs and tests.
    std::vector<ResponseLine> respLines() const;

private:
    bool isStale() const { return !m_log || m_log->generation() != m_generation; }

    const ResponseEntries* m_log = nullptr;
    std::shared_ptr<const Indices> m_indices; // null: the identity
    qsizetype m_count = 0;
    quint64 m_generation = 0;
};
