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
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

namespace {
// Laid-out entries kept; far more than a screen holds, small next to the log.
constexpr size_t cacheLimit = 4000;

// The text of a selection, entry by entry as copied: entry `i` (0 for the
// first selected) comes from `entryAt(i)`.
template <class EntryAt>
QString selectionText(EntryAt&& entryAt, qsizetype count, int firstOffset, int lastOffset,
                      const ResponseWindowStyle& style) {
    QString text;
    for (qsizetype i = 0; i < count; ++i) {
        // Copying does not lay out: a select-all over a million entries
        // only formats their text.
        QString entry = ResponseWindowEntry::plainText(entryAt(i), style);
        const int from = i == 0 ? qMin(firstOffset, int(entry.size())) : 0;
        const int to = i == count - 1 ? qMin(lastOffset, int(entry.size())) : int(entry.size());
        if (count == 1 && from == 0 && to == int(entry.size()))
            return entry; // one whole entry, perhaps of 50 MB: no second copy
        if (i != 0)
            text += u'\n';
        text += QStringView(entry).mid(from, qMax(0, to - from));
    }
    return text;
}

// What Ctrl+C puts on the clipboard: the selection, made into text only when
// it is pasted. Copying a selection of a 50 MB entry or a million entries
// costs no time at the key press; the entries stay readable after the log is
// cleared (the reader shares its storage).
class SelectionMimeData final : public QMimeData {
public:
    SelectionMimeData(ResponseEntries::Reader reader,
                      std::shared_ptr<const ResponseView::Indices> indices, qsizetype first,
                      qsizetype count, int firstOffset, int lastOffset, ResponseWindowStyle style)
        : m_reader(std::move(reader)), m_indices(std::move(indices)), m_first(first),
          m_count(count), m_firstOffset(firstOffset), m_lastOffset(lastOffset),
          m_style(std::move(style)) {}

    QStringList formats() const override {
        return {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")};
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (!hasFormat(mimeType))
            return {};
        if (!m_built) {
            auto entryAt = [this](qsizetype i) {
                const qsizetype view = m_first + i;
                return m_reader.entry(m_indices ? qsizetype((*m_indices)[size_t(view)]) : view);
            };
            m_text = selectionText(entryAt, m_count, m_firstOffset, m_lastOffset, m_style);
            m_built = true;
            m_reader = {};
            m_indices.reset();
        }
        if (type.id() == QMetaType::QByteArray)
            return m_text.toUtf8();
        return m_text;
    }

private:
    mutable ResponseEntries::Reader m_reader;
    mutable std::shared_ptr<const ResponseView::Indices> m_indices;
    qsizetype m_first;
    qsizetype m_count;
    int m_firstOffset;
    int m_lastOffset;
    ResponseWindowStyle m_style;
    mutable QString m_text;
    mutable bool m_built = false;
};
} // namespace

ResponseWindowView::ResponseWindowView(AppContext& registry, QWidget* parent)
    : QAbstractScrollArea(parent), m_registry(registry) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    // For the pointing hand over a fold marker.
    viewport()->setMouseTracking(true);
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
                               style.colors.secondary != m_style.colors.secondary ||
                               style.colors.grey != m_style.colors.grey;
    if (!style.sameLayout(m_style) || colorsChanged || generation != m_generation ||
        m_cache.size() > cacheLimit)
        m_cache.clear();
    if (generation != m_generation)
        m_unfolded.clear();
    m_style = style;
    // A cleared log: the place and the selection refer to entries that are gone.
    const bool cleared = generation != m_generation;
    m_generation = generation;
    m_scroll.setViewport(viewport()->width(), viewport()->height());
    m_scroll.entriesChanged(cleared);
    showScrollState();
}

const ResponseWindowEntry& ResponseWindowView::entryAt(qsizetype shown) {
    const qsizetype log = logIndexOf(shown);
    auto& slot = m_cache[log];
    if (!slot) {
        const auto unfolded = m_unfolded.find(log);
        slot = std::make_unique<ResponseWindowEntry>(
            m_view.entry(m_first + shown), m_style,
            unfolded == m_unfolded.end() ? ResponseWindowEntry::foldBytes : unfolded->second);
    }
    return *slot;
}

void ResponseWindowView::showScrollState() {
    m_scroll.setViewport(viewport()->width(), viewport()->height());
    m_scroll.settle();
    syncScrollBar();
    updateJumpButton();
    viewport()->update();
}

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
    m_syncingScrollBar = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(qMin<qsizetype>(place.maximum, INT_MAX)));
    bar->setPageStep(int(qMax<qsizetype>(1, qMin<qsizetype>(m_count - place.maximum, INT_MAX))));
    bar->setValue(int(qMin<qsizetype>(place.value, INT_MAX)));
    m_syncingScrollBar = false;
}

void ResponseWindowView::scrollContentsBy(int, int) {
    if (m_syncingScrollBar)
        return;
    // The user moved the bar.
    QScrollBar* bar = verticalScrollBar();
    m_scroll.scrollBarMoved(bar->value(), bar->value() >= bar->maximum());
    showScrollState();
}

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

void ResponseWindowView::paintEvent(QPaintEvent* event) {
    if (m_cache.size() > cacheLimit)
        m_cache.clear();
    QPainter painter(viewport());
    const std::optional<ResponseScrollState::Selection> selection = m_scroll.selection();
    for (const Placed& p : placeVisible()) {
        int from = 0;
        int to = 0;
        if (selection && p.shown >= selection->firstShown && p.shown <= selection->lastShown) {
            from = p.shown == selection->firstShown ? selection->firstOffset : 0;
            to = p.shown == selection->lastShown ? qMin(selection->lastOffset, p.entry->length())
                                                 : p.entry->length();
        }
        p.entry->draw(painter, QPoint(0, p.y), m_style, from, to, event->rect());
    }
}

void ResponseWindowView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const ResponseWindowStyle style = currentStyle();
    if (!style.sameLayout(m_style)) {
        m_cache.clear();
        m_style = style;
    }
    showScrollState();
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
        scrollToTop();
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

QString ResponseWindowView::selectedText() {
    const std::optional<ResponseScrollState::Selection> selection = m_scroll.selection();
    if (!selection)
        return {};
    const auto [firstShown, firstOffset, lastShown, lastOffset] = *selection;
    return selectionText(
        [this, firstShown](qsizetype i) { return m_view.entry(m_first + firstShown + i); },
        lastShown - firstShown + 1, firstOffset, lastOffset, m_style);
}

void ResponseWindowView::selectAll() {
    if (m_count == 0)
        return;
    m_scroll.selectAll();
    viewport()->update();
}

void ResponseWindowView::copy() {
    const std::optional<ResponseScrollState::Selection> selection = m_scroll.selection();
    if (!selection)
        return;
    const auto [firstShown, firstOffset, lastShown, lastOffset] = *selection;
    QApplication::clipboard()->setMimeData(new SelectionMimeData(
        m_registry.responseLog().fullCollection().reader(), m_view.indices(), m_first + firstShown,
        lastShown - firstShown + 1, firstOffset, lastOffset, m_style));
}

bool ResponseWindowView::unfoldAt(QPoint point) {
    for (const Placed& p : placeVisible()) {
        if (point.y() < p.y || point.y() >= p.y + p.entry->height())
            continue;
        if (!p.entry->isOnFoldMarker(point - QPoint(0, p.y)))
            return false;
        const qsizetype log = logIndexOf(p.shown);
        const auto unfolded = m_unfolded.find(log);
        const qsizetype shown =
            unfolded == m_unfolded.end() ? ResponseWindowEntry::foldBytes : unfolded->second;
        m_unfolded[log] = shown + ResponseWindowEntry::unfoldStep;
        m_cache.erase(log);
        showScrollState();
        return true;
    }
    return false;
}

void ResponseWindowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (!event->modifiers().testFlag(Qt::ShiftModifier) && unfoldAt(event->position().toPoint()))
        return;
    const Position position = positionAt(event->position().toPoint());
    m_scroll.pressAt(position, event->modifiers().testFlag(Qt::ShiftModifier));
    m_selecting = true;
    m_lastMouse = event->position().toPoint();
    viewport()->update();
}

void ResponseWindowView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) {
        viewport()->setCursor(isOnFoldMarker(event->position().toPoint()) ? Qt::PointingHandCursor
                                                                          : Qt::IBeamCursor);
        return;
    }
    m_lastMouse = event->position().toPoint();
    m_scroll.dragTo(positionAt(m_lastMouse));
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
    if (!m_selecting) {
        m_autoScrollTimer.stop();
        return;
    }
    const int line = QFontMetrics(m_style.font).lineSpacing();
    scrollByPixels(m_lastMouse.y() < 0 ? -line : line);
    m_scroll.dragTo(positionAt(m_lastMouse));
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
