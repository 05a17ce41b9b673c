/*
 * Builds views over a RespCollection. all() covers the lines held at the time of the call, and the
 * constructor covers a shared index list. Both views record the collection's generation, which
 * clear() advances.
 */
#include "model/resp_view.h"

RespView RespView::all(const RespCollection& log) {
    RespView v;
    v.m_log = &log;
    v.m_count = log.size();
    v.m_generation = log.generation();
    return v;
}

RespView::RespView(const RespCollection& log, std::shared_ptr<const Indices> indices,
                   qsizetype count)
    : m_log(&log), m_indices(std::move(indices)), m_count(count), m_generation(log.generation()) {
}

std::vector<RespLine> RespView::respLines() const {
    std::vector<RespLine> lines;
    const qsizetype n = count();
    lines.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i)
        lines.push_back(entry(i).toRespLine());
    return lines;
}
