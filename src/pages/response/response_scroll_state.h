#pragma once

#include <QtGlobal>
#include <optional>

// Where the response list is scrolled to and what is selected, in entries and
// pixels; no widget and no painting. The place is an anchor, the shown entry
// at the top and the pixels of it scrolled away, remembered by its log
// position so it survives new entries, a trimmed front and a new filter. At
// the end of the list it follows new entries. The selection runs from an
// anchor to a cursor, each an entry (by log position) and a character offset.
class ResponseScrollState {
public:
    // The shown entries as the list lays them out.
    class Entries {
    public:
        virtual qsizetype count() const = 0;
        // The log position of shown entry i; grows with i.
        virtual qsizetype logIndex(qsizetype shown) const = 0;
        // The height of shown entry i in pixels, at least 1.
        virtual int height(qsizetype shown) = 0;

    protected:
        ~Entries() = default;
    };

    struct Position {
        qsizetype log = -1; // log index of the entry
        int offset = 0;     // character position in it
        bool operator==(const Position&) const = default;
    };
    // A non-empty selection in shown order.
    struct Selection {
        qsizetype firstShown = 0;
        int firstOffset = 0;
        qsizetype lastShown = 0;
        int lastOffset = 0; // may exceed the entry's length: up to its end
        bool operator==(const Selection&) const = default;
    };

    explicit ResponseScrollState(Entries& entries) : m_entries(entries) {}

    // The viewport; nothing is placed while either side is 0.
    void setViewport(int width, int height);
    bool isLaidOut() const { return m_laidOut; }
    bool isFollowing() const { return m_following; }
    // The shown entry at the top and the pixels of it above the viewport.
    qsizetype top() const { return m_top; }
    int topOffset() const { return m_topOffset; }

    // The entries changed (new ones, a trimmed front, another filter): keeps
    // the top entry unless following. `cleared`: the log was emptied, so the
    // place and the selection refer to entries that are gone.
    void entriesChanged(bool cleared);
    // Brings the anchor into a valid state; with the end in view it follows.
    void settle();
    // Scrolls by pixels (positive: towards newer entries); false if nothing
    // to scroll.
    bool scrollBy(int dy);
    void scrollToTop();
    void follow();
    // The scroll bar counts entries: its value is the entry at the top, its
    // maximum the top entry when the list is scrolled to the end.
    struct ScrollBar {
        qsizetype maximum = 0;
        qsizetype value = 0;
        bool operator==(const ScrollBar&) const = default;
    };
    ScrollBar scrollBar();
    // The user moved the bar to `value`; at `atEnd` the list follows.
    void scrollBarMoved(qsizetype value, bool atEnd);

    // The shown index of a log position, or of the next shown after it.
    qsizetype shownIndexOfLog(qsizetype logIndex) const;

    // A press starts a selection; `extend` (Shift) keeps its anchor.
    void pressAt(Position position, bool extend);
    void dragTo(Position position) { m_cursor = position; }
    void selectEntry(qsizetype logIndex);
    void selectAll();
    std::optional<Selection> selection() const;
    // Where the last press or drag was; log -1 when none.
    Position cursor() const { return m_cursor; }
    bool hasSelection() const { return selection().has_value(); }

private:
    Entries& m_entries;
    int m_width = 0;
    int m_height = 0;
    qsizetype m_top = 0;
    qsizetype m_topLog = -1; // log index of m_top, to keep the place across changes
    int m_topOffset = 0;
    bool m_following = false;
    bool m_laidOut = false;
    Position m_anchor;
    Position m_cursor;
};
