/*
 * Keeps the scroll position of a list of entries of varying height in a viewport. The position is
 * the first shown entry, how far that entry is scrolled past, and its log index, so the position
 * survives a re-filter. While following, the top is recomputed so that the last entry ends at the
 * bottom; scrolling ends following, and reaching the end resumes it. A selection is held as anchor
 * and cursor positions in log indices and mapped back to shown indices by binary search. settle
 * restores consistency after each change and does nothing until the viewport has a size.
 */
#include "pages/response/response_scroll_state.h"

#include <climits>
#include <tuple>
#include <utility>

void ResponseScrollState::setViewport(int width, int height) {
    m_width = width;
    m_height = height;
}

// A clear drops the remembered top and the selection. Otherwise the top is found again by its log
// index in the new shown list.
void ResponseScrollState::entriesChanged(bool cleared) {
    if (cleared) {
        m_topLog = -1;
        m_top = 0;
        m_topOffset = 0;
        m_anchor = m_cursor = {};
    }
    if (!m_following && m_topLog >= 0) {
        const qsizetype top = shownIndexOfLog(m_topLog);
        // A log line that is filtered out leads the search to the next shown one, which starts at
        // its own top. For example, with the top at log 57 and shown logs 55 and 60, the top lands
        // on 60 at offset 0.
        if (top >= m_entries.count() || m_entries.logIndex(top) != m_topLog)
            m_topOffset = 0;
        m_top = top;
    }
    settle();
}

void ResponseScrollState::settle() {
    if (m_height <= 0 || m_width <= 0)
        return;
    m_laidOut = true;
    const qsizetype count = m_entries.count();
    if (count == 0) {
        m_top = 0;
        m_topOffset = 0;
        m_topLog = -1;
        m_following = true;
        return;
    }
    // Walks back from the last entry until the heights fill the viewport, then scrolls the top
    // entry by the overflow. Example: a height of 100 with last heights 30, 40 and 50 stops at
    // count − 3 with a total of 120, so the offset is 20.
    if (m_following) {
        qsizetype i = count;
        int total = 0;
        while (i > 0 && total < m_height)
            total += m_entries.height(--i);
        m_top = i;
        m_topOffset = qMax(0, total - m_height);
    } else {
        m_top = qBound<qsizetype>(0, m_top, count - 1);
        // The offset stays inside the top entry: an entry 18 high allows 0 to 17.
        m_topOffset = qBound(0, m_topOffset, m_entries.height(m_top) - 1);
        int y = -m_topOffset;
        qsizetype i = m_top;
        while (i < count && y < m_height)
            y += m_entries.height(i++);
        if (i == count && y <= m_height) {
            // The end is in view: that is the end of the list, which follows.
            m_following = true;
            settle();
            return;
        }
    }
    // The log index is kept so that entriesChanged can find this top again after a re-filter.
    m_topLog = m_entries.logIndex(m_top);
}

bool ResponseScrollState::scrollBy(int dy) {
    const qsizetype count = m_entries.count();
    if (count == 0 || dy == 0)
        return false;
    // Settling first turns a following state into a concrete top before following is cleared.
    settle();
    m_following = false;
    // The offset moves by dy, then carries across entries. For example, top 5 at offset 10 with dy
    // −30 and entry 4 of height 25 gives top 4 at offset 5.
    m_topOffset += dy;
    while (m_topOffset < 0 && m_top > 0)
        m_topOffset += m_entries.height(--m_top);
    m_topOffset = qMax(0, m_topOffset);
    while (m_top < count - 1 && m_topOffset >= m_entries.height(m_top))
        m_topOffset -= m_entries.height(m_top++);
    // If the end comes into view, settle turns following back on.
    settle();
    return true;
}

void ResponseScrollState::scrollToTop() {
    m_following = false;
    m_top = 0;
    m_topOffset = 0;
    settle();
}

void ResponseScrollState::follow() {
    m_following = true;
    settle();
}

ResponseScrollState::ScrollBar ResponseScrollState::scrollBar() {
    const qsizetype count = m_entries.count();
    qsizetype maxTop = 0;
    if (count > 0 && m_height > 0) {
        qsizetype i = count;
        int total = 0;
        while (i > 0 && total < m_height)
            total += m_entries.height(--i);
        // If the walk overshot the height, entry i is only partly shown, so the bar's maximum is
        // the next entry. Example: heights 30, 40, 50 in a height of 100 give i = count − 3 and a
        // maxTop of count − 2.
        maxTop = qMin(total > m_height ? i + 1 : i, count - 1);
    }
    return {maxTop, m_following ? maxTop : qMin(m_top, maxTop)};
}

void ResponseScrollState::scrollBarMoved(qsizetype value, bool atEnd) {
    // A drag to the end resumes following; otherwise settle clamps the given top.
    m_following = atEnd;
    m_top = value;
    m_topOffset = 0;
    settle();
}

qsizetype ResponseScrollState::shownIndexOfLog(qsizetype logIndex) const {
    // Shown indices grow with the log position: binary search.
    qsizetype low = 0;
    qsizetype high = m_entries.count();
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (m_entries.logIndex(mid) < logIndex)
            low = mid + 1;
        else
            high = mid;
    }
    // Returns the first shown index whose log index is not lower, or count. For example, shown
    // logs 2, 5, 9 and a query of 6 give 2.
    return low;
}

void ResponseScrollState::pressAt(Position position, bool extend) {
    // An extending press keeps an existing anchor and moves only the cursor.
    if (!extend || m_anchor.log < 0)
        m_anchor = position;
    m_cursor = position;
}

void ResponseScrollState::selectEntry(qsizetype logIndex) {
    m_anchor = {logIndex, 0};
    // An offset of INT_MAX stands for the end of the entry.
    m_cursor = {logIndex, INT_MAX};
}

void ResponseScrollState::selectAll() {
    const qsizetype count = m_entries.count();
    if (count == 0)
        return;
    m_anchor = {m_entries.logIndex(0), 0};
    m_cursor = {m_entries.logIndex(count - 1), INT_MAX};
}

std::optional<ResponseScrollState::Selection> ResponseScrollState::selection() const {
    const qsizetype count = m_entries.count();
    if (m_anchor.log < 0 || m_cursor.log < 0 || m_anchor == m_cursor || count == 0)
        return std::nullopt;
    Position a = m_anchor;
    Position b = m_cursor;
    // The ends are ordered by log index, then by offset.
    if (std::tie(b.log, b.offset) < std::tie(a.log, a.offset))
        std::swap(a, b);
    Selection s;
    s.firstShown = shownIndexOfLog(a.log);
    // A start line that is filtered out makes the selection begin at the next shown entry.
    s.firstOffset =
        s.firstShown < count && m_entries.logIndex(s.firstShown) == a.log ? a.offset : 0;
    s.lastShown = shownIndexOfLog(b.log);
    if (s.lastShown < count && m_entries.logIndex(s.lastShown) == b.log) {
        s.lastOffset = b.offset;
    } else {
        --s.lastShown; // the end entry is no longer shown: up to the end of the one before
        s.lastOffset = INT_MAX;
    }
    // Example: with shown logs 2 and 9, a selection from log 4 to log 6 gives first 1 and last 0,
    // so nothing is selected.
    if (s.firstShown >= count || s.lastShown < s.firstShown)
        return std::nullopt;
    return s;
}
