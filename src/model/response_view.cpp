/*
 * Builds the three kinds of ResponseView and copies a view's entries out. Each way of making a
 * view records the log's generation, so a later clear of the log makes the view read as empty.
 */
#include "model/response_view.h"

ResponseView ResponseView::all(const ResponseEntries& log) {
    ResponseView v;
    v.m_log = &log;
    v.m_count = log.size();
    v.m_generation = log.generation();
    return v;
}

ResponseView ResponseView::received(const ResponseEntries& log, qsizetype end) {
    ResponseView v;
    v.m_log = &log;
    v.m_received = true;
    // Subtracts the commands among the first `end` entries: 10 entries holding 3 commands give 7
    // received lines.
    v.m_count = end - log.commandsBefore(end);
    v.m_generation = log.generation();
    return v;
}

ResponseView::ResponseView(const ResponseEntries& log, std::shared_ptr<const Indices> indices,
                           qsizetype count)
    : m_log(&log), m_indices(std::move(indices)), m_count(count), m_generation(log.generation()) {
}

std::vector<ResponseLine> ResponseView::respLines() const {
    std::vector<ResponseLine> lines;
    const qsizetype n = count();
    // Positions below first() read as gone, so only the positions from first() up are copied.
    lines.reserve(size_t(n - first()));
    for (qsizetype i = first(); i < n; ++i)
        lines.push_back(entry(i).toRespLine());
    return lines;
}
