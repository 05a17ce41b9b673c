#pragma once

#include "model/response_view.h"
#include "pages/response/response_scroll_state.h"
#include "pages/response/response_window_entry.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <memory>
#include <qcoro/qcorotask.h>
#include <unordered_map>
#include <vector>

class LinkStore;
class LiveLink;
class NoticeQueue;
class ResponseExport;
class ResponseLog;
class ViewSettingsStore;
class ResponseWindowJumpButton;

// The virtualised list behind the response window. It keeps a snapshot of
// the filtered view and lays out only the entries in sight; laid-out entries
// (and with them their heights) are cached by log position. The place and
// the selection live in a ResponseScrollState: an anchor entry and a pixel
// offset into it, so nothing has to be measured beyond the viewport however
// long the log is. While at the end it follows new entries; scrolled up it
// stays put and offers the "Jump to newest" button. Changes of the log are
// taken at most once per frame. This widget paints, caches layouts and turns
// input into scrolling and selecting; Ctrl+C and the context menu copy.
// Once the log shows links, each entry's chip names its link, and a copy
// names it too ("[PLC] "); a renamed link is shown by its new name.
class ResponseWindowView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The holders it uses.
    struct Holders {
        NoticeQueue& noticeQueue;
        ResponseExport& responseExport;
        ResponseLog& responseLog;
        ViewSettingsStore& viewSettingsStore;
        // The session's links (their names) and the store that renames them.
        LinkStore& linkStore;
        const std::vector<std::unique_ptr<LiveLink>>& links;
        // Picked by name from a larger set (the root's, a parent screen's).
        template <typename All> static Holders from(const All& all) {
            return {all.noticeQueue,       all.responseExport, all.responseLog,
                    all.viewSettingsStore, all.linkStore,      all.links};
        }
    };

    ResponseWindowView(Holders holders, QWidget* parent = nullptr);
    ~ResponseWindowView() override;

    static constexpr int frameMs = 16;
    // The bar beside the command and answers of the entry last clicked.
    static constexpr int groupBarWidth = 3;
    static constexpr int groupBarGap = 3;
    // Where the bar is drawn: y and height of each entry it marks, in
    // viewport coordinates.
    const std::vector<std::pair<int, int>>& groupSpans() const { return m_groupSpans; }

    // Entries shown (after the filter, commands and, in list style, the limit).
    qsizetype shownCount() const { return m_count; }
    // Entries that pass the filter and the commands setting, before the
    // limit, and still held (not dropped for the memory budget).
    qsizetype viewCount() const { return m_heldCount; }
    // Older entries of the kind shown dropped for the memory budget.
    qsizetype droppedCount() const { return m_dropped; }
    // The log position of shown entry i.
    qsizetype logIndexOf(qsizetype shown) const { return m_view.logIndex(m_first + shown); }
    // Shown entries at least partly in view, first to last (empty if none).
    std::pair<qsizetype, qsizetype> visibleRange();
    // The text of shown entry i as drawn.
    QString entryText(qsizetype shown);
    // What is written beside shown entry i: a command's latency and answers.
    QString entryAnswers(qsizetype shown) { return entryAt(shown).answers(); }
    // Where shown entry i is drawn, in viewport coordinates (empty if not in view).
    QRect entryRect(qsizetype shown);
    // Where its link's chip is drawn, in viewport coordinates (null without one).
    QRect entryChipRect(qsizetype shown);
    bool isAtEnd() const { return m_scroll.isFollowing(); }
    bool isLaidOut() const { return m_scroll.isLaidOut(); }
    ResponseWindowJumpButton* jumpButton() const { return m_jumpButton; }
    const ResponseWindowStyle& style() const { return m_style; }

    // The selection as Ctrl+C copies it (the clipboard makes it only when pasted).
    QString selectedText();
    bool hasSelection() const { return m_scroll.hasSelection(); }
    void selectAll();
    // Copies the selection. A selection of more than workerCopyEntries
    // entries or workerCopyBytes of content is formatted on the export's
    // worker (progress and cancel in the status bar) and reaches the
    // clipboard when done.
    void copy();
    static constexpr qsizetype workerCopyEntries = 5000;
    static constexpr qsizetype workerCopyBytes = 1024 * 1024;
    void jumpToNewest();
    // Scrolls by pixels (positive: towards newer entries).
    void scrollByPixels(int dy);
    void scrollToTop();
    // Takes the current state of the log and the settings now instead of at
    // the next frame.
    void refreshNow() { refresh(); }

Q_SIGNALS:
    // The log or the settings were taken in (at most once per frame).
    void refreshed();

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Position = ResponseScrollState::Position;
    // The shown entries as the scroll state sees them: heights come from the
    // layout cache.
    // NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, never deleted via its base
    class ShownEntries final : public ResponseScrollState::Entries {
    public:
        explicit ShownEntries(ResponseWindowView& view) : m_view(view) {}
        qsizetype count() const override { return m_view.m_count; }
        qsizetype logIndex(qsizetype shown) const override { return m_view.logIndexOf(shown); }
        int height(qsizetype shown) override { return m_view.entryAt(shown).height(); }

    private:
        ResponseWindowView& m_view;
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
    // After the place may have moved: settles it for the current viewport,
    // then updates the scroll bar, the jump button and the picture.
    void showScrollState();
    std::vector<Placed> placeVisible();
    void syncScrollBar();
    void updateJumpButton();
    Position positionAt(QPoint point);
    // A press on a fold marker shows more of its entry; false elsewhere.
    bool unfoldAt(QPoint point);
    bool isOnFoldMarker(QPoint point);
    void autoScroll();
    bool isLargeCopy(const ResponseScrollState::Selection& selection) const;
    QCoro::Task<> copyOnWorker(ResponseScrollState::Selection selection);

    Holders m_holders;
    ResponseView m_view;
    qsizetype m_first = 0; // first view entry shown (list style limit)
    qsizetype m_count = 0;
    qsizetype m_heldCount = 0;
    qsizetype m_dropped = 0;
    quint64 m_generation = 0;
    ResponseWindowStyle m_style;
    std::unordered_map<qsizetype, std::unique_ptr<ResponseWindowEntry>> m_cache;
    QWidget* m_groupBar = nullptr;
    std::vector<std::pair<int, int>> m_groupSpans;
    // The bytes shown of the long entries "Show more" unfolded, by log position.
    std::unordered_map<qsizetype, qsizetype> m_unfolded;

    ShownEntries m_shown{*this};
    ResponseScrollState m_scroll{m_shown};
    bool m_syncingScrollBar = false;

    bool m_selecting = false;
    QPoint m_lastMouse;
    QTimer m_autoScrollTimer;

    QTimer m_refreshTimer;
    ResponseWindowJumpButton* m_jumpButton = nullptr;
};
