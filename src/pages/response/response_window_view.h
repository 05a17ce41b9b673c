#pragma once

#include "model/response_view.h"
#include "pages/response/response_window_entry.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <vector>

class AppContext;
class ResponseWindowJumpButton;

// The virtualised list behind the response window. It keeps a snapshot of
// the filtered view and lays out only the entries in sight; laid-out entries
// (and with them their heights) are cached by log position. The scroll
// position is an anchor, an entry and a pixel offset into it, so nothing has
// to be measured beyond the viewport however long the log is. While at the
// end it follows new entries; scrolled up it stays put and offers the
// "Jump to newest" button. Changes of the log are taken at most once per
// frame. Mouse selection spans entries; Ctrl+C and the context menu copy.
class ResponseWindowView : public QAbstractScrollArea {
    Q_OBJECT
public:
    ResponseWindowView(AppContext& registry, QWidget* parent = nullptr);
    ~ResponseWindowView() override;

    static constexpr int frameMs = 16;

    // Entries shown (after the filter, commands and, in list style, the limit).
    qsizetype shownCount() const { return m_count; }
    // The log position of shown entry i.
    qsizetype logIndexOf(qsizetype shown) const { return m_view.logIndex(m_first + shown); }
    // Shown entries at least partly in view, first to last (empty if none).
    std::pair<qsizetype, qsizetype> visibleRange();
    // The text of shown entry i as drawn.
    QString entryText(qsizetype shown);
    // Where shown entry i is drawn, in viewport coordinates (empty if not in view).
    QRect entryRect(qsizetype shown);
    bool isAtEnd() const { return m_following; }
    bool isLaidOut() const { return m_laidOut; }
    ResponseWindowJumpButton* jumpButton() const { return m_jumpButton; }
    const ResponseWindowStyle& style() const { return m_style; }

    QString selectedText();
    bool hasSelection() const;
    void selectAll();
    void copy();
    void jumpToNewest();
    // Scrolls by pixels (positive: towards newer entries).
    void scrollByPixels(int dy);
    // Takes the current state of the log and the settings now instead of at
    // the next frame.
    void refreshNow() { refresh(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Position {
        qsizetype log = -1; // log index of the entry
        int offset = 0;     // character position in it
        bool operator==(const Position&) const = default;
    };
    struct Placed {
        qsizetype shown;
        int y;
        const ResponseWindowEntry* entry;
    };

    void scheduleRefresh();
    void refresh();
    ResponseWindowStyle currentStyle() const;
    const ResponseWindowEntry& entryAt(qsizetype shown);
    int heightOf(qsizetype shown) { return entryAt(shown).height(); }
    // Brings the anchor into a valid state; at the end it follows.
    void settle();
    std::vector<Placed> placeVisible();
    void syncScrollBar();
    void updateJumpButton();
    qsizetype shownIndexOfLog(qsizetype logIndex) const;
    Position positionAt(QPoint point);
    // Selection bounds in shown order: first and last shown entry and offsets.
    bool selectionBounds(qsizetype& firstShown, int& firstOffset, qsizetype& lastShown,
                         int& lastOffset) const;
    void autoScroll();

    AppContext& m_registry;
    ResponseView m_view;
    qsizetype m_first = 0; // first view entry shown (list style limit)
    qsizetype m_count = 0;
    quint64 m_generation = 0;
    ResponseWindowStyle m_style;
    std::unordered_map<qsizetype, std::unique_ptr<ResponseWindowEntry>> m_cache;

    // Scroll anchor: shown entry at the top and pixels of it scrolled away.
    qsizetype m_top = 0;
    qsizetype m_topLog = -1; // log index of m_top, to keep the place across refreshes
    int m_topOffset = 0;
    bool m_following = false;
    bool m_laidOut = false;
    bool m_syncingScrollBar = false;

    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;
    bool m_selectAll = false;
    QPoint m_lastMouse;
    QTimer m_autoScrollTimer;

    QTimer m_refreshTimer;
    ResponseWindowJumpButton* m_jumpButton = nullptr;
};
