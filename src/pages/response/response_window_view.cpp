#include "pages/response/response_window_view.h"

#include "pages/response/response_window_jump_button.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"
#include "ui/app_context.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

namespace {
// Laid-out entries kept; far more than a screen holds, small next to the log.
constexpr size_t cacheLimit = 4000;
} // namespace

ResponseWindowView::ResponseWindowView(AppContext& registry, QWidget* parent)
    : QAbstractScrollArea(parent), m_registry(registry) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);

    m_jumpButton = new ResponseWindowJumpButton(viewport());
    m_jumpButton->hide();
    connect(m_jumpButton, &QAbstractButton::clicked, this, &ResponseWindowView::jumpToNewest);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(frameMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ResponseWindowView::refresh);
    m_autoScrollTimer.setInterval(40);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &ResponseWindowView::autoScroll);

    connect(&registry.responseLog(), &ResponseLog::changed, this,
            &ResponseWindowView::scheduleRefresh);
    connect(&registry.viewSettingsStore(), &ViewSettingsStore::changed, this,
            &ResponseWindowView::scheduleRefresh);
    m_style = currentStyle();
    refresh();
}

ResponseWindowView::~ResponseWindowView() = default;

void ResponseWindowView::scheduleRefresh() {
    // However many chunks arrive, the log is looked at once per frame.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

ResponseWindowStyle ResponseWindowView::currentStyle() const {
    const ViewSettings& settings = m_registry.viewSettingsStore().viewSettings();
    ResponseWindowStyle style;
    style.chat = settings.chatStyle;
    style.asHex = settings.rxAsHex;
    style.showLineEndings = settings.showLineEndings;
    style.tsFormat = settings.tsFormat;
    style.font = ResponseWindowColors::textFont(settings.fontSize);
    style.colors = ResponseWindowColors::of(this);
    style.width = viewport()->width();
    return style;
}

void ResponseWindowView::refresh() {
    m_refreshTimer.stop();
    const ViewSettings& settings = m_registry.viewSettingsStore().viewSettings();
    const ResponseLog& responses = m_registry.responseLog();
    m_view = settings.showCommands ? responses.respAndCmdCollection() : responses.respCollection();
    const qsizetype n = m_view.count();
    if (settings.chatStyle) {
        m_first = 0;
    } else {
        const qsizetype limit = qsizetype(qMax(0LL, settings.responseLimit));
        m_first = n > limit ? n - limit : 0;
    }
    m_count = n - m_first;

    const ResponseWindowStyle style = currentStyle();
    const quint64 generation = responses.fullCollection().generation();
    const bool colorsChanged = style.colors.text != m_style.colors.text ||
                               style.colors.secondary != m_style.colors.secondary;
    if (!style.sameLayout(m_style) || colorsChanged || generation != m_generation ||
        m_cache.size() > cacheLimit)
        m_cache.clear();
    m_style = style;
    if (generation != m_generation) {
        // Cleared log: the place and the selection refer to entries that are gone.
        m_generation = generation;
        m_topLog = -1;
        m_top = 0;
        m_topOffset = 0;
        m_anchor = m_cursor = {};
    }
    if (!m_following && m_topLog >= 0) {
        const qsizetype top = shownIndexOfLog(m_topLog);
        if (top >= m_count || logIndexOf(top) != m_topLog)
            m_topOffset = 0;
        m_top = top;
    }
    settle();
    syncScrollBar();
    updateJumpButton();
    viewport()->update();
}

const ResponseWindowEntry& ResponseWindowView::entryAt(qsizetype shown) {
    const qsizetype log = logIndexOf(shown);
    auto& slot = m_cache[log];
    if (!slot)
        slot = std::make_unique<ResponseWindowEntry>(m_view.entry(m_first + shown), m_style);
    return *slot;
}

qsizetype ResponseWindowView::shownIndexOfLog(qsizetype logIndex) const {
    // View indices grow with the log position: binary search.
    qsizetype low = 0;
    qsizetype high = m_count;
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (logIndexOf(mid) < logIndex)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void ResponseWindowView::settle() {
    const int height = viewport()->height();
    if (height <= 0 || viewport()->width() <= 0)
        return;
    m_laidOut = true;
    if (m_count == 0) {
        m_top = 0;
        m_topOffset = 0;
        m_topLog = -1;
        m_following = true;
        return;
    }
    if (m_following) {
        qsizetype i = m_count;
        int total = 0;
        while (i > 0 && total < height)
            total += heightOf(--i);
        m_top = i;
        m_topOffset = qMax(0, total - height);
    } else {
        m_top = qBound<qsizetype>(0, m_top, m_count - 1);
        m_topOffset = qBound(0, m_topOffset, heightOf(m_top) - 1);
        int y = -m_topOffset;
        qsizetype i = m_top;
        while (i < m_count && y < height)
            y += heightOf(i++);
        if (i == m_count && y <= height) {
            // The end is in view: that is the end of the list, which follows.
            m_following = true;
            settle();
            return;
        }
    }
    m_topLog = logIndexOf(m_top);
}

std::vector<ResponseWindowView::Placed> ResponseWindowView::placeVisible() {
    std::vector<Placed> placed;
    const int height = viewport()->height();
    int y = -m_topOffset;
    for (qsizetype i = m_top; i < m_count && y < height; ++i) {
        const ResponseWindowEntry& entry = entryAt(i);
        placed.push_back({i, y, &entry});
        y += entry.height();
    }
    return placed;
}

void ResponseWindowView::syncScrollBar() {
    // The bar counts entries: its value is the entry at the top, its maximum
    // the top entry when the list is scrolled to the end.
    qsizetype maxTop = 0;
    const int height = viewport()->height();
    if (m_count > 0 && height > 0) {
        qsizetype i = m_count;
        int total = 0;
        while (i > 0 && total < height)
            total += heightOf(--i);
        maxTop = total > height ? i + 1 : i;
        maxTop = qMin(maxTop, m_count - 1);
    }
    m_syncingScrollBar = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(qMin<qsizetype>(maxTop, INT_MAX)));
    bar->setPageStep(int(qMax<qsizetype>(1, qMin<qsizetype>(m_count - maxTop, INT_MAX))));
    bar->setValue(m_following ? bar->maximum() : int(qMin(m_top, maxTop)));
    m_syncingScrollBar = false;
}

void ResponseWindowView::scrollContentsBy(int, int) {
    if (m_syncingScrollBar)
        return;
    // The user moved the bar.
    QScrollBar* bar = verticalScrollBar();
    m_following = bar->value() >= bar->maximum();
    m_top = bar->value();
    m_topOffset = 0;
    settle();
    updateJumpButton();
    viewport()->update();
}

void ResponseWindowView::updateJumpButton() {
    const bool show = m_laidOut && !m_following;
    const int d = ResponseWindowJumpButton::diameter;
    const int gap = ResponseWindowJumpButton::cornerDistance;
    m_jumpButton->move(viewport()->width() - gap - d, viewport()->height() - gap - d);
    m_jumpButton->setVisible(show);
}

void ResponseWindowView::jumpToNewest() {
    m_following = true;
    settle();
    syncScrollBar();
    updateJumpButton();
    viewport()->update();
}

void ResponseWindowView::scrollByPixels(int dy) {
    if (m_count == 0 || dy == 0)
        return;
    settle();
    m_following = false;
    m_topOffset += dy;
    while (m_topOffset < 0 && m_top > 0)
        m_topOffset += heightOf(--m_top);
    m_topOffset = qMax(0, m_topOffset);
    while (m_top < m_count - 1 && m_topOffset >= heightOf(m_top))
        m_topOffset -= heightOf(m_top++);
    settle();
    syncScrollBar();
    updateJumpButton();
    viewport()->update();
}

std::pair<qsizetype, qsizetype> ResponseWindowView::visibleRange() {
    const std::vector<Placed> placed = placeVisible();
    if (placed.empty())
        return {0, -1};
    return {placed.front().shown, placed.back().shown};
}

QString ResponseWindowView::entryText(qsizetype shown) {
    return entryAt(shown).text();
}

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

void ResponseWindowView::paintEvent(QPaintEvent*) {
    if (m_cache.size() > cacheLimit)
        m_cache.clear();
    QPainter painter(viewport());
    qsizetype firstShown = 0;
    qsizetype lastShown = -1;
    int firstOffset = 0;
    int lastOffset = 0;
    const bool selection = selectionBounds(firstShown, firstOffset, lastShown, lastOffset);
    for (const Placed& p : placeVisible()) {
        int from = 0;
        int to = 0;
        if (selection && p.shown >= firstShown && p.shown <= lastShown) {
            from = p.shown == firstShown ? firstOffset : 0;
            to = p.shown == lastShown ? qMin(lastOffset, p.entry->length()) : p.entry->length();
        }
        p.entry->draw(painter, QPoint(0, p.y), m_style, from, to);
    }
}

void ResponseWindowView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const ResponseWindowStyle style = currentStyle();
    if (!style.sameLayout(m_style)) {
        m_cache.clear();
        m_style = style;
    }
    settle();
    syncScrollBar();
    updateJumpButton();
}

void ResponseWindowView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        scheduleRefresh();
}

void ResponseWindowView::wheelEvent(QWheelEvent* event) {
    int dy = 0;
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
        m_following = false;
        m_top = 0;
        m_topOffset = 0;
        settle();
        syncScrollBar();
        updateJumpButton();
        viewport()->update();
    } else if (event->key() == Qt::Key_End && event->modifiers() & Qt::ControlModifier) {
        jumpToNewest();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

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

bool ResponseWindowView::selectionBounds(qsizetype& firstShown, int& firstOffset,
                                         qsizetype& lastShown, int& lastOffset) const {
    if (m_anchor.log < 0 || m_cursor.log < 0 || m_anchor == m_cursor || m_count == 0)
        return false;
    Position a = m_anchor;
    Position b = m_cursor;
    if (std::tie(b.log, b.offset) < std::tie(a.log, a.offset))
        std::swap(a, b);
    firstShown = shownIndexOfLog(a.log);
    firstOffset = firstShown < m_count && logIndexOf(firstShown) == a.log ? a.offset : 0;
    lastShown = shownIndexOfLog(b.log);
    if (lastShown < m_count && logIndexOf(lastShown) == b.log) {
        lastOffset = b.offset;
    } else {
        --lastShown; // the end entry is no longer shown: up to the end of the one before
        lastOffset = INT_MAX;
    }
    return firstShown < m_count && lastShown >= firstShown;
}

bool ResponseWindowView::hasSelection() const {
    qsizetype f, l;
    int fo, lo;
    return selectionBounds(f, fo, l, lo);
}

QString ResponseWindowView::selectedText() {
    qsizetype firstShown, lastShown;
    int firstOffset, lastOffset;
    if (!selectionBounds(firstShown, firstOffset, lastShown, lastOffset))
        return {};
    QString text;
    for (qsizetype i = firstShown; i <= lastShown; ++i) {
        // Copying does not lay out: a select-all over a million entries
        // only formats their text.
        const QString entry = ResponseWindowEntry::plainText(m_view.entry(m_first + i), m_style);
        const int from = i == firstShown ? qMin(firstOffset, int(entry.size())) : 0;
        const int to = i == lastShown ? qMin(lastOffset, int(entry.size())) : int(entry.size());
        if (i != firstShown)
            text += u'\n';
        text += QStringView(entry).mid(from, qMax(0, to - from));
    }
    return text;
}

void ResponseWindowView::selectAll() {
    if (m_count == 0)
        return;
    m_anchor = {logIndexOf(0), 0};
    m_cursor = {logIndexOf(m_count - 1), INT_MAX};
    viewport()->update();
}

void ResponseWindowView::copy() {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void ResponseWindowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const Position position = positionAt(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor.log < 0)
        m_anchor = position;
    m_cursor = position;
    m_selecting = true;
    m_lastMouse = event->position().toPoint();
    viewport()->update();
}

void ResponseWindowView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting)
        return;
    m_lastMouse = event->position().toPoint();
    m_cursor = positionAt(m_lastMouse);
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
    if (position.log < 0)
        return;
    m_anchor = {position.log, 0};
    m_cursor = {position.log, INT_MAX};
    m_selecting = false;
    viewport()->update();
}

void ResponseWindowView::autoScroll() {
    if (!m_selecting) {
        m_autoScrollTimer.stop();
        return;
    }
    const int line = QFontMetrics(m_style.font).lineSpacing();
    scrollByPixels(m_lastMouse.y() < 0 ? -line : line);
    m_cursor = positionAt(m_lastMouse);
    viewport()->update();
}

void ResponseWindowView::contextMenuEvent(QContextMenuEvent* event) {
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
