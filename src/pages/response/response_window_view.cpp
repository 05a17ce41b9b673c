/*
 * Shows the response log as a scrolling list of entries drawn by ResponseWindowEntry, laid out
 * only when first needed and cached by log index. Log, settings and link changes schedule one
 * refresh per frame. refresh picks the view (with or without commands) and the first position
 * shown, and it drops the cache when the look or the log's generation changes. m_scroll holds the
 * scroll place, cursor and selection: each action updates it, then showScrollState mirrors it in
 * the scroll bar, the jump button and a repaint. The mouse selects, unfolds long entries and
 * auto-scrolls while dragging outside; a copy formats text without laying it out, on a worker for
 * large selections.
 */
#include "pages/response/response_window_view.h"

#include "core/notice_queue.h"
#include "pages/response/response_window_jump_button.h"
#include "state/link_store.h"
#include "state/live_link.h"
#include "state/response_export.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <qcoro/qcorotimer.h>

namespace {
// Laid-out entries kept; far more than a screen holds, small next to the log.
constexpr size_t cacheLimit = 4000;

// Outside the coroutine: g++ 12 cannot build string literals inside them.
QString busyText() {
    // The notice shown when a copy finds the exporter busy.
    return QStringLiteral("Wait for the running export or copy to finish, then copy again");
}

// Appends selected entry i of `count` (its text `entry`) as a copy gives it.
void appendSelected(QString& text, const QString& entry, qsizetype i, qsizetype count,
                    int firstOffset, int lastOffset) {
    // The first entry starts at firstOffset and the last ends at lastOffset, each clamped to the
    // entry's length; entries between are whole. Example: with "hello" and offsets 1 and 3, count
    // 1 gives "el"; with count 2, entry 0 gives "ello" and entry 1 gives LF then "hel".
    const int from = i == 0 ? qMin(firstOffset, int(entry.size())) : 0;
    const int to = i == count - 1 ? qMin(lastOffset, int(entry.size())) : int(entry.size());
    if (i != 0)
        text += u'\n';
    // qMax keeps a range whose end lies before its start from giving a negative length: it appends
    // nothing.
    text += QStringView(entry).mid(from, qMax(0, to - from));
}
} // namespace

ResponseWindowView::ResponseWindowView(Holders holders, QWidget* parent)
    : QAbstractScrollArea(parent), m_holders(holders) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    // For the pointing hand over a fold marker.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(1);

    // A strip left of the text for the bar that groups a command with its answers.
    setViewportMargins(groupBarWidth + groupBarGap, 0, 0, 0);
    // The group bar is a sibling widget in the left viewport margin. It lets mouse events through
    // and is painted by eventFilter from m_groupSpans.
    m_groupBar = new QWidget(this);
    m_groupBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_groupBar->installEventFilter(this);

    // It is a child of the viewport, so updateJumpButton places it against the viewport's
    // bottom-right corner.
    m_jumpButton = new ResponseWindowJumpButton(viewport());
    m_jumpButton->hide();
    connect(m_jumpButton, &QAbstractButton::clicked, this, &ResponseWindowView::jumpToNewest);

    // The timer is single-shot at one frame, and scheduleRefresh starts it only when it is idle,
    // so a burst of changes gives a single refresh.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(frameMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ResponseWindowView::refresh);
    // While a drag is outside the viewport, autoScroll runs every 40 ms.
    m_autoScrollTimer.setInterval(40);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &ResponseWindowView::autoScroll);

    connect(&holders.responseLog, &ResponseLog::changed, this,
            &ResponseWindowView::scheduleRefresh);
    connect(&holders.viewSettingsStore, &ViewSettingsStore::changed, this,
            &ResponseWindowView::scheduleRefresh);
    // The chips appear with a second link and follow renames (the live link
    // takes the new name before the store says it changed).
    connect(&holders.responseLog, &ResponseLog::showsLinksChanged, this,
            &ResponseWindowView::scheduleRefresh);
    connect(&holders.linkStore, &LinkStore::changed, this, &ResponseWindowView::scheduleRefresh);
    // m_style is set before the first refresh, so refresh has a look to compare the current one
    // against.
    m_style = currentStyle();
    refresh();
}

ResponseWindowView::~ResponseWindowView() = default;

void ResponseWindowView::scheduleRefresh() {
    // However many chunks arrive, the log is looked at once per frame.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

// Gathers everything the entries' layout depends on from the view settings, the palette and the
// viewport width. Link names are filled in only once the log shows links; before that linkNames
// stays null and no chips are drawn.
ResponseWindowStyle ResponseWindowView::currentStyle() const {
    const ViewSettings& settings = m_holders.viewSettingsStore.viewSettings();
    ResponseWindowStyle style;
    style.chat = settings.chatStyle;
    style.asHex = settings.rxAsHex;
    style.showLineEndings = settings.showLineEndings;
    style.tsFormat = settings.tsFormat;
    style.font = ResponseWindowColors::textFont(settings.fontSize);
    style.colors = ResponseWindowColors::of(this);
    style.width = viewport()->width();
    if (m_holders.responseLog.showsLinks()) {
        // The names as they are now (a few): a new one lays the entries out
        // again, as any change of the look does.
        auto names = std::make_shared<std::vector<QString>>();
        for (const auto& link : m_holders.links) {
            // Names are indexed by link number, and the vector grows to the highest number;
            // numbers with no link keep an empty name. Example: links 1 and 3 give {"", name1, "",
            // name3}.
            if (names->size() <= link->number())
                names->resize(size_t(link->number()) + 1);
            (*names)[link->number()] = link->name();
        }
        style.linkNames = std::move(names);
    }
    return style;
}

void ResponseWindowView::refresh() {
    // Stopping the timer keeps a refresh that was already scheduled from running again right after
    // this direct call.
    m_refreshTimer.stop();
    const ViewSettings& settings = m_holders.viewSettingsStore.viewSettings();
    const ResponseLog& responses = m_holders.responseLog;
    m_view = settings.showCommands ? responses.respAndCmdCollection() : responses.respCollection();
    const qsizetype n = m_view.count();
    // Positions below the view's first were dropped for the memory budget.
    const qsizetype held = m_view.first();
    // Chat style shows every held entry, while list style shows at most responseLimit of the
    // newest. Example: with n = 1000, held = 100 and limit 300, m_first is 700 and m_count 300;
    // with limit 2000, m_first is 100.
    if (settings.chatStyle) {
        m_first = held;
    } else {
        // A negative limit counts as zero, so with n > 0, m_first = n and list style shows
        // nothing.
        const qsizetype limit = qsizetype(qMax(0LL, settings.responseLimit));
        m_first = std::max(held, n > limit ? n - limit : 0);
    }
    m_count = n - m_first;
    m_dropped = responses.droppedCount(settings.showCommands);
    m_heldCount = n - held;

    const ResponseWindowStyle style = currentStyle();
    const quint64 generation = responses.fullCollection().generation();
    // sameLayout leaves colours out, but the laid-out entries carry their colour ranges, so a
    // change of these four also clears the cache.
    const bool colorsChanged = style.colors.theme != m_style.colors.theme ||
                               style.colors.text != m_style.colors.text ||
                               style.colors.secondary != m_style.colors.secondary ||
                               style.colors.grey != m_style.colors.grey;
    if (!style.sameLayout(m_style) || colorsChanged || generation != m_generation) {
        // Laying an unfolded entry out again would cost all it shows (each
        // "Show more" costs only what it adds): a new look folds it back.
        m_cache.clear();
        m_unfolded.clear();
    } else if (m_cache.size() > cacheLimit) {
        // Unfolded entries stay: they are few, and costly to lay out again.
        std::vector<std::pair<qsizetype, std::unique_ptr<ResponseWindowEntry>>> kept;
        // The cache is kept under cacheLimit by moving the unfolded entries out, clearing
        // everything and moving them back.
        for (const auto& [log, bytes] : m_unfolded) {
            const auto cached = m_cache.find(log);
            if (cached != m_cache.end())
                kept.emplace_back(log, std::move(cached->second));
        }
        m_cache.clear();
        for (auto& [log, entry] : kept)
            m_cache[log] = std::move(entry);
    }
    m_style = style;
    // The last two commands may have gained answers since they were laid out.
    const ResponseEntries& all = responses.fullCollection();
    // std::max with firstCommand skips commands that have already been dropped from the log.
    for (qsizetype k = std::max(all.firstCommand(), all.commandCount() - 2); k < all.commandCount();
         ++k)
        m_cache.erase(all.commandIndex(k));
    // A cleared log: the place and the selection refer to entries that are gone.
    const bool cleared = generation != m_generation;
    m_generation = generation;
    m_scroll.setViewport(viewport()->width(), viewport()->height());
    // entriesChanged is told whether the log was cleared, so it does not keep a place or selection
    // in entries that are gone.
    m_scroll.entriesChanged(cleared);
    showScrollState();
    Q_EMIT refreshed();
}

// Lays the entry at a shown position out on first use and caches it under its log index, so a
// cached entry stays valid when m_first moves. An unfolded entry is laid out with the bytes it was
// unfolded to, any other with foldBytes. The reference lasts until the slot is erased, replaced or
// cleared.
const ResponseWindowEntry& ResponseWindowView::entryAt(qsizetype shown) {
    const qsizetype log = logIndexOf(shown);
    auto& slot = m_cache[log];
    if (!slot) {
        const auto unfolded = m_unfolded.find(log);
        slot = std::make_unique<ResponseWindowEntry>(
            m_view.entryWithContext(m_first + shown), m_style,
            unfolded == m_unfolded.end() ? ResponseWindowEntry::foldBytes : unfolded->second);
    }
    return *slot;
}

// Every change of the scroll state ends here. The place is settled for the current viewport, then
// mirrored in the bar, the jump button and a repaint.
void ResponseWindowView::showScrollState() {
    m_scroll.setViewport(viewport()->width(), viewport()->height());
    m_scroll.settle();
    syncScrollBar();
    updateJumpButton();
    viewport()->update();
}

// Walks from the scroll state's top entry, starting topOffset pixels above the viewport, until the
// viewport is filled; y is relative to the viewport's top. Example: with topOffset 10, entries 30
// px high and a 50 px viewport, two entries are placed, at y -10 and y 20.
std::vector<ResponseWindowView::Placed> ResponseWindowView::placeVisible() {
    std::vector<Placed> placed;
    const int height = viewport()->height();
    int y = -m_scroll.topOffset();
    for (qsizetype i = m_scroll.top(); i < m_count && y < height; ++i) {
        const ResponseWindowEntry& entry = entryAt(i);
        placed.push_back({i, y, &entry});
        y += entry.height();
    }
    return placed;
}

void ResponseWindowView::syncScrollBar() {
    const ResponseScrollState::ScrollBar place = m_scroll.scrollBar();
    // The flag marks these bar changes as the view's own, so scrollContentsBy does not take them
    // for the user moving the bar.
    m_syncingScrollBar = true;
    QScrollBar* bar = verticalScrollBar();
    // The bar takes ints while positions are qsizetype, so each value is clamped to INT_MAX.
    bar->setRange(0, int(qMin<qsizetype>(place.maximum, INT_MAX)));
    // The page step is the number of entries past the maximum, at least 1.
    bar->setPageStep(int(qMax<qsizetype>(1, qMin<qsizetype>(m_count - place.maximum, INT_MAX))));
    bar->setValue(int(qMin<qsizetype>(place.value, INT_MAX)));
    m_syncingScrollBar = false;
}

void ResponseWindowView::scrollContentsBy(int, int) {
    if (m_syncingScrollBar)
        return;
    // The user moved the bar.
    QScrollBar* bar = verticalScrollBar();
    // The scroll state is also told whether the bar was left at its end.
    m_scroll.scrollBarMoved(bar->value(), bar->value() >= bar->maximum());
    showScrollState();
}

// The button shows only once the scroll state is laid out and not following the newest entries. It
// sits cornerDistance in from the bottom-right corner: a 600×400 viewport puts it at (540, 340).
void ResponseWindowView::updateJumpButton() {
    const bool show = m_scroll.isLaidOut() && !m_scroll.isFollowing();
    const int d = ResponseWindowJumpButton::diameter;
    const int gap = ResponseWindowJumpButton::cornerDistance;
    m_jumpButton->move(viewport()->width() - gap - d, viewport()->height() - gap - d);
    m_jumpButton->setVisible(show);
}

void ResponseWindowView::jumpToNewest() {
    m_scroll.setViewport(viewport()->width(), viewport()->height());
    m_scroll.follow();
    showScrollState();
}

void ResponseWindowView::scrollByPixels(int dy) {
    m_scroll.setViewport(viewport()->width(), viewport()->height());
    // It repaints only when scrollBy reports a move, so scrolling at either end does nothing.
    if (m_scroll.scrollBy(dy))
        showScrollState();
}

void ResponseWindowView::scrollToTop() {
    m_scroll.setViewport(viewport()->width(), viewport()->height());
    m_scroll.scrollToTop();
    showScrollState();
}

std::pair<qsizetype, qsizetype> ResponseWindowView::visibleRange() {
    const std::vector<Placed> placed = placeVisible();
    // An empty view gives {0, -1}, so a loop from first to last runs no times.
    if (placed.empty())
        return {0, -1};
    return {placed.front().shown, placed.back().shown};
}

QString ResponseWindowView::entryText(qsizetype shown) {
    return entryAt(shown).text();
}

// Chat style gives the entry's bubble, and list style gives the full width with the entry's
// height, spacing included. Both are in viewport coordinates, and an entry that is not in sight
// gives a null rect.
QRect ResponseWindowView::entryRect(qsizetype shown) {
    for (const Placed& p : placeVisible()) {
        if (p.shown == shown) {
            const QRect bubble = p.entry->bubble();
            if (m_style.chat)
                return bubble.translated(0, p.y);
            return QRect(0, p.y, viewport()->width(), p.entry->height());
        }
    }
    return {};
}

QRect ResponseWindowView::entryChipRect(qsizetype shown) {
    for (const Placed& p : placeVisible()) {
        if (p.shown == shown) {
            const QRect chip = p.entry->chipRect();
            return chip.isNull() ? QRect() : chip.translated(0, p.y);
        }
    }
    return {};
}

void ResponseWindowView::paintEvent(QPaintEvent* event) {
    // The cache is trimmed here, before placeVisible takes references into it, so they stay valid
    // while drawing.
    if (m_cache.size() > cacheLimit)
        m_cache.clear();
    QPainter painter(viewport());
    const std::optional<ResponseScrollState::Selection> selection = m_scroll.selection();
    const std::vector<Placed> placed = placeVisible();
    // The command and the answers of the entry last clicked share a bar at
    // the left edge (a bar, not a tint: muted text keeps its contrast).
    const ResponseEntries& all = m_holders.responseLog.fullCollection();
    const qsizetype clicked = m_scroll.cursor().log;
    std::vector<std::pair<int, int>> spans;
    // The bar shows only in list style, for an entry the log still holds, and not while a
    // selection spans more than one entry.
    if (!m_style.chat && clicked >= all.first() && clicked < all.size() &&
        (!selection || selection->firstShown == selection->lastShown)) {
        const qsizetype command = all.commandOf(clicked);
        // A negative command means the clicked entry belongs to no command, so no bar is drawn.
        if (command >= 0) {
            const qsizetype end = all.groupEnd(command);
            for (const Placed& p : placed) {
                const qsizetype log = logIndexOf(p.shown);
                // Entries of other links may lie between a command and its answers.
                if (log >= command && log < end && all.link(log) == all.link(command) &&
                    !all.isSeparator(log))
                    spans.emplace_back(p.y, p.entry->height());
            }
        }
    }
    for (const Placed& p : placed) {
        int from = 0;
        int to = 0;
        // Each entry draws its share of the selection: from firstOffset in the first, up to
        // lastOffset (clamped to length) in the last, and whole in between. Entries outside the
        // selection get the empty range [0, 0).
        if (selection && p.shown >= selection->firstShown && p.shown <= selection->lastShown) {
            from = p.shown == selection->firstShown ? selection->firstOffset : 0;
            to = p.shown == selection->lastShown ? qMin(selection->lastOffset, p.entry->length())
                                                 : p.entry->length();
        }
        // The event's rect is the clip, so a partly exposed entry draws only what meets it.
        p.entry->draw(painter, QPoint(0, p.y), m_style, from, to, event->rect());
    }
    // The bar is a separate widget, so it is repainted only when its spans change.
    if (spans != m_groupSpans) {
        m_groupSpans = std::move(spans);
        m_groupBar->update();
    }
}

// Paints the group bar from the spans paintEvent last computed; returning true ends the paint
// event there.
bool ResponseWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_groupBar && event->type() == QEvent::Paint) {
        QPainter painter(m_groupBar);
        for (const auto& [y, height] : m_groupSpans)
            painter.fillRect(0, y, groupBarWidth, height, m_style.colors.primary);
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ResponseWindowView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The bar fills the margin left of the viewport, over its whole height.
    m_groupBar->setGeometry(viewport()->x() - groupBarWidth - groupBarGap, viewport()->y(),
                            groupBarWidth, viewport()->height());
    const ResponseWindowStyle style = currentStyle();
    if (!style.sameLayout(m_style)) {
        // As in refresh(): a new width folds unfolded entries back.
        m_cache.clear();
        m_unfolded.clear();
        m_style = style;
    }
    showScrollState();
}

void ResponseWindowView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // A palette or font change alters what currentStyle returns, and the scheduled refresh
    // compares it against m_style.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        scheduleRefresh();
}

void ResponseWindowView::wheelEvent(QWheelEvent* event) {
    int dy = 0;
    // A touchpad gives pixels directly. A wheel gives angles in eighths of a degree, 120 per
    // notch, and one notch scrolls three lines: +120 with 16 px lines gives dy = -48, towards the
    // top.
    if (!event->pixelDelta().isNull()) {
        dy = -event->pixelDelta().y();
    } else {
        const int line = QFontMetrics(m_style.font).lineSpacing();
        dy = -event->angleDelta().y() * 3 * line / 120;
    }
    scrollByPixels(dy);
    event->accept();
}

void ResponseWindowView::keyPressEvent(QKeyEvent* event) {
    const int line = QFontMetrics(m_style.font).lineSpacing();
    // A page is the viewport's height less one line, so a line of context stays in sight; it is at
    // least one line. Example: 400 px with 16 px lines gives 384.
    const int page = qMax(line, viewport()->height() - line);
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_PageUp) {
        scrollByPixels(-page);
    } else if (event->key() == Qt::Key_PageDown) {
        scrollByPixels(page);
    } else if (event->key() == Qt::Key_Up) {
        scrollByPixels(-line);
    } else if (event->key() == Qt::Key_Down) {
        scrollByPixels(line);
    } else if (event->key() == Qt::Key_Home && event->modifiers() & Qt::ControlModifier) {
        scrollToTop();
    } else if (event->key() == Qt::Key_End && event->modifiers() & Qt::ControlModifier) {
        jumpToNewest();
    } else {
        // Keys not handled here go to the base class and are not accepted by this view.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Maps a viewport point to a log index and a character offset. Above the first entry gives offset
// 0 of it; below the last gives the last entry's length(), which is entryEnd when it is folded. An
// empty view gives a default Position.
ResponseWindowView::Position ResponseWindowView::positionAt(QPoint point) {
    const std::vector<Placed> placed = placeVisible();
    if (placed.empty())
        return {};
    if (point.y() < placed.front().y)
        return {logIndexOf(placed.front().shown), 0};
    for (const Placed& p : placed) {
        if (point.y() < p.y + p.entry->height())
            return {logIndexOf(p.shown), p.entry->hitTest(point - QPoint(0, p.y))};
    }
    return {logIndexOf(placed.back().shown), placed.back().entry->length()};
}

QString ResponseWindowView::selectedText() {
    const std::optional<ResponseScrollState::Selection> selection = m_scroll.selection();
    if (!selection)
        return {};
    // The selection's offsets index the drawn text; copyPosition turns them into offsets of the
    // copied text, where a chip's shortened name is whole.
    const auto [firstShown, drawnFirstOffset, lastShown, drawnLastOffset] = *selection;
    QString text;
    const qsizetype count = lastShown - firstShown + 1;
    const int firstOffset = ResponseWindowEntry::copyPosition(
        m_view.entryWithContext(m_first + firstShown), m_style, drawnFirstOffset);
    const int lastOffset = ResponseWindowEntry::copyPosition(
        m_view.entryWithContext(m_first + lastShown), m_style, drawnLastOffset);
    // Copying does not lay out: a select-all over a million entries only
    // formats their text, as the list shows it.
    EntryText format(ResponseWindowEntry::textOptions(m_style));
    for (qsizetype i = 0; i < count; ++i) {
        appendSelected(text, format.text(m_view.entryWithContext(m_first + firstShown + i)), i,
                       count, firstOffset, lastOffset);
    }
    return text;
}

void ResponseWindowView::selectAll() {
    if (m_count == 0)
        return;
    // An empty view has nothing to select, so m_scroll is left alone.
    m_scroll.selectAll();
    viewport()->update();
}

void ResponseWindowView::copy() {
    const std::optional<ResponseScrollState::Selection> selection = m_scroll.selection();
    if (!selection)
        return;
    // Large selections go to the worker coroutine, which sets the clipboard itself when done; an
    // empty text leaves the clipboard as it was.
    if (isLargeCopy(*selection)) {
        copyOnWorker(*selection);
        return;
    }
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool ResponseWindowView::unfoldAt(QPoint point) {
    for (const Placed& p : placeVisible()) {
        // Only the entry under the point counts: a point on it but off its marker returns false,
        // so the press selects instead.
        if (point.y() < p.y || point.y() >= p.y + p.entry->height())
            continue;
        if (!p.entry->isOnFoldMarker(point - QPoint(0, p.y)))
            return false;
        const qsizetype log = logIndexOf(p.shown);
        const auto unfolded = m_unfolded.find(log);
        // Each click shows unfoldStep more bytes: 8 KiB at first, then 24 KiB, then 40 KiB.
        const qsizetype shown =
            unfolded == m_unfolded.end() ? ResponseWindowEntry::foldBytes : unfolded->second;
        m_unfolded[log] = shown + ResponseWindowEntry::unfoldStep;
        // Laid out again from the part already laid out: each step costs
        // what it adds, however far the entry is unfolded.
        auto& slot = m_cache[log];
        // The old entry is kept alive through the construction, so the new one can take over its
        // pieces; it is freed at the end of this scope.
        std::unique_ptr<ResponseWindowEntry> previous = std::move(slot);
        slot = std::make_unique<ResponseWindowEntry>(m_view.entryWithContext(m_first + p.shown),
                                                     m_style, m_unfolded[log], previous.get());
        showScrollState();
        return true;
    }
    return false;
}

bool ResponseWindowView::isLargeCopy(const ResponseScrollState::Selection& selection) const {
    const qsizetype count = selection.lastShown - selection.firstShown + 1;
    // Checking the entry count first needs no reads; only smaller selections sum their raw byte
    // sizes against workerCopyBytes.
    if (count > workerCopyEntries)
        return true;
    qsizetype bytes = 0;
    for (qsizetype i = selection.firstShown; i <= selection.lastShown; ++i)
        bytes += m_view.entry(m_first + i).bytes.size();
    return bytes > workerCopyBytes;
}

QCoro::Task<> ResponseWindowView::copyOnWorker(ResponseScrollState::Selection selection) {
    ResponseExport& exporter = m_holders.responseExport;
    NoticeQueue& notices = m_holders.noticeQueue;
    const QString busy = busyText();
    // A copy is refused with a notice while an export or copy runs. The check is made again after
    // the slices below, since a job may start while this waits.
    if (exporter.isBusy()) {
        notices.showInfo(busy);
        co_return;
    }
    const qsizetype count = selection.lastShown - selection.firstShown + 1;
    const qsizetype base = m_first + selection.firstShown;
    // What the worker reads is owned here, so it stays on this thread and
    // lives until the worker is done: the log as it is now, the selected
    // positions and the look.
    const ResponseView view = m_view;
    const ResponseEntries::Reader reader = m_holders.responseLog.fullCollection().reader();
    // Used by the worker only, while this waits.
    EntryText format(ResponseWindowEntry::textOptions(m_style));
    const ResponseWindowStyle style = m_style;
    // The view's index list grows (and may move) as lines arrive, so the
    // selected part is copied, in slices the window stays responsive between.
    std::vector<qint64> indices;
    indices.reserve(size_t(count));
    // Without a filter a position is found by a search of the command list,
    // so a slice is kept to what a frame can search.
    constexpr qsizetype slice = qsizetype(1) << 16;
    for (qsizetype at = 0; at < count;) {
        for (const qsizetype end = qMin(count, at + slice); at < end; ++at)
            indices.push_back(view.logIndex(base + at));
        // sleepFor(0) hands control back to the event loop between slices; after the last slice
        // there is no wait.
        if (at < count)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (exporter.isBusy()) {
        notices.showInfo(busy);
        co_return;
    }
    // The offsets are the drawn text's; a chip may show a shorter name.
    auto readAt = [&reader](qint64 at) {
        return at < reader.first() ? ResponseEntries::Entry{} : reader.withContext(at);
    };
    // The offsets are mapped through the same reader as the text, and a dropped first or last
    // entry maps against an empty one.
    const int firstOffset =
        ResponseWindowEntry::copyPosition(readAt(indices.front()), style, selection.firstOffset);
    const int lastOffset =
        ResponseWindowEntry::copyPosition(readAt(indices.back()), style, selection.lastOffset);
    // buildText is given the count and a lambda that appends entry i; the lambda's references stay
    // valid because this frame waits on co_await.
    const std::optional<QString> text =
        co_await exporter.buildText(count, [&reader, &indices, &format, count, firstOffset,
                                            lastOffset](qsizetype i, QString& out) {
            // An entry dropped before the copy started copies as empty.
            const qint64 at = indices[size_t(i)];
            appendSelected(out,
                           format.text(at < reader.first() ? ResponseEntries::Entry{}
                                                           : reader.withContext(at)),
                           i, count, firstOffset, lastOffset);
        });
    // The clipboard belongs to the UI thread. (This view may be gone by now.)
    if (text && !text->isEmpty())
        QApplication::clipboard()->setText(*text);
}

void ResponseWindowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A plain click on a fold marker unfolds it and does nothing else, while Shift+click always
    // goes on to extend the selection.
    if (!event->modifiers().testFlag(Qt::ShiftModifier) && unfoldAt(event->position().toPoint()))
        return;
    const Position position = positionAt(event->position().toPoint());
    m_scroll.pressAt(position, event->modifiers().testFlag(Qt::ShiftModifier));
    m_selecting = true;
    m_lastMouse = event->position().toPoint();
    viewport()->update();
}

void ResponseWindowView::mouseMoveEvent(QMouseEvent* event) {
    // With no drag only the cursor shape changes, relying on the mouse tracking set in the
    // constructor.
    if (!m_selecting) {
        viewport()->setCursor(isOnFoldMarker(event->position().toPoint()) ? Qt::PointingHandCursor
                                                                          : Qt::IBeamCursor);
        return;
    }
    m_lastMouse = event->position().toPoint();
    m_scroll.dragTo(positionAt(m_lastMouse));
    // Leaving the viewport above or below starts auto-scrolling, and coming back stops it.
    const bool outside = m_lastMouse.y() < 0 || m_lastMouse.y() >= viewport()->height();
    if (outside && !m_autoScrollTimer.isActive())
        m_autoScrollTimer.start();
    else if (!outside)
        m_autoScrollTimer.stop();
    viewport()->update();
}

void ResponseWindowView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        m_autoScrollTimer.stop();
    }
}

void ResponseWindowView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click selects the whole entry.
    const Position position = positionAt(event->position().toPoint());
    // A click on an empty view has no entry to select.
    if (position.log < 0)
        return;
    m_scroll.selectEntry(position.log);
    m_selecting = false;
    viewport()->update();
}

bool ResponseWindowView::isOnFoldMarker(QPoint point) {
    for (const Placed& p : placeVisible()) {
        if (point.y() >= p.y && point.y() < p.y + p.entry->height())
            return p.entry->isOnFoldMarker(point - QPoint(0, p.y));
    }
    return false;
}

void ResponseWindowView::autoScroll() {
    // A release may come before the timer fires, so the timer stops itself once no drag is going
    // on.
    if (!m_selecting) {
        m_autoScrollTimer.stop();
        return;
    }
    const int line = QFontMetrics(m_style.font).lineSpacing();
    // Scrolls one line towards the side the pointer left by, then extends the selection to what
    // the pointer is over now.
    scrollByPixels(m_lastMouse.y() < 0 ? -line : line);
    m_scroll.dragTo(positionAt(m_lastMouse));
    viewport()->update();
}

void ResponseWindowView::contextMenuEvent(QContextMenuEvent* event) {
    // A new menu is built each time and deleted when it closes. Its actions are enabled from the
    // current selection and entry count, and the shortcuts shown are the ones keyPressEvent
    // handles.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction = menu->addAction(QStringLiteral("Copy"), this, &ResponseWindowView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* all =
        menu->addAction(QStringLiteral("Select all"), this, &ResponseWindowView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(m_count > 0);
    menu->popup(event->globalPos());
}
