/*
 * Paints a TerminalScreen's screen and scrollback, sizes the terminal to the viewport, and lets
 * the mouse select text. The vertical scroll bar runs from 0 to the scrollback count, so its value
 * minus that count is the first line in view, negative inside the scrollback. Terminal changes are
 * coalesced through a single-shot frame timer into refresh(), which rebuilds the scroll range,
 * trims the selection and repaints. Scroll position and selection ends are kept as absolute line
 * numbers counted from the first line ever scrolled off, so they stay on their text while new
 * lines push old ones up. Press, double-click, move and release build the selection in cell, word
 * or line units, and release offers it as the primary selection.
 */
#include "pages/terminal/terminal_view.h"

#include "state/terminal_screen.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <climits>
#include <cmath>

namespace {
// Characters a double-click takes as part of a word: tag numbers, hex,
// addresses and paths stay whole; separators such as ":" "=" "," do not.
bool isWordCharacter(const QString& text) {
    // A cell with no text never counts, so an empty cell ends a word.
    if (text.isEmpty())
        return false;
    // Only the first QChar is tested, so a cell holding several code units is judged by its base
    // character.
    const QChar c = text.front();
    return c.isLetterOrNumber() || QStringView(u"_-./@#%+~$").contains(c);
}
} // namespace

TerminalView::TerminalView(TerminalScreen& terminal, QWidget* parent)
    : QAbstractScrollArea(parent), m_terminal(terminal) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Takes the focus so that the copy keys reach it; other keys do nothing.
    setFocusPolicy(Qt::StrongFocus);
    // With input methods off no composition starts; inputMethodEvent drops anything that still
    // arrives.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setAutoFillBackground(false);
    // Single-shot, so a burst of changes within frameMs ends in one refresh: scheduleRefresh
    // starts the timer only when it is idle.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(frameMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TerminalView::refresh);
    // While a drag is held outside the view, each 50 ms tick scrolls one line.
    m_autoScrollTimer.setInterval(50);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &TerminalView::autoScroll);
    connect(&m_terminal, &TerminalScreen::changed, this, &TerminalView::scheduleRefresh);
    // The lambda turns the bar value into an absolute line. Example: 1000 lines scrolled off, 200
    // kept in the scrollback and value 50 give 1000 - 200 + 50 = 850. updateScrollBar blocks this
    // signal and sets m_topAbsolute itself.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        m_topAbsolute = m_terminal.linesScrolledOff() - m_terminal.scrollbackCount() + value;
        viewport()->update();
    });
    // Cell metrics have to exist before the first resize divides by them.
    setTextFont(font());
}

void TerminalView::setTextFont(const QFont& font) {
    m_font = font;
    const QFontMetricsF metrics(m_font);
    // Cells are as wide as a (tabular) digit; glyphs are centred in them.
    m_cellWidth = qMax(1, int(std::ceil(metrics.horizontalAdvance(QLatin1Char('0')))));
    // A font set in points is converted at the logical DPI: 10 pt at 96 dpi gives 13.33 px.
    const double pixelSize =
        m_font.pixelSize() > 0 ? m_font.pixelSize() : m_font.pointSizeF() * logicalDpiY() / 72.0;
    // The line is at least 1.3 times the pixel size: 13.33 px gives ceil(17.33) = 18, unless the
    // font's own height is larger.
    m_lineHeight = qMax(int(std::ceil(metrics.height())), int(std::ceil(1.3 * pixelSize)));
    m_ascent = int(std::round((m_lineHeight - metrics.height()) / 2 + metrics.ascent()));
    verticalScrollBar()->setSingleStep(1);
    // The new cell size changes how many columns and rows fit.
    fitTerminal();
    viewport()->update();
}

int TerminalView::scrolledBack() const {
    // The maximum is the scrollback count, so this is 0 at the bottom and the full count at the
    // top.
    return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

int TerminalView::topLine() const {
    return verticalScrollBar()->value() - m_terminal.scrollbackCount();
}

void TerminalView::scheduleRefresh() {
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void TerminalView::refresh() {
    updateScrollBar();
    clampSelection();
    viewport()->update();
}

void TerminalView::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    // Read before setRange, which may move the value.
    const bool atEnd = bar->value() == bar->maximum();
    const int count = m_terminal.scrollbackCount();
    const qint64 firstStored = m_terminal.linesScrolledOff() - count;
    // Blocks valueChanged so the lambda does not recompute m_topAbsolute from the in-between
    // values that setRange and setValue produce.
    QSignalBlocker blocker(bar);
    bar->setRange(0, count);
    bar->setPageStep(m_terminal.rows());
    // At the bottom the view follows the screen; scrolled up it keeps the
    // same lines in view while new ones arrive, until they leave the scrollback.
    bar->setValue(atEnd ? count
                        : int(qBound<qint64>(0, m_topAbsolute - firstStored, qint64(count))));
    // Taken from the bounded value, because the blocked signal did not update it.
    m_topAbsolute = firstStored + bar->value();
}

void TerminalView::fitTerminal() {
    // Only a shown view has its real size; a provisional one would push the
    // screen into the scrollback.
    if (isVisible() && viewport()->width() > 0 && viewport()->height() > 0) {
        // Integer division drops partial cells: 805 px at 8 px per cell gives 100 columns. Both
        // counts are at least 1.
        const int columns = qMax(1, viewport()->width() / m_cellWidth);
        const int rows = qMax(1, viewport()->height() / m_lineHeight);
        // Lines are laid out anew at another width: the selected places no
        // longer hold the same text.
        if (columns != m_terminal.columns())
            clearSelection();
        m_terminal.resize(rows, columns);
    }
    // Runs even while hidden, so the range still follows the scrollback.
    updateScrollBar();
}

void TerminalView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    fitTerminal();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    fitTerminal();
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    // Either the fixed Ctrl+Shift+C or the platform's copy sequence copies.
    const QKeyCombination copyKey(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C);
    QScrollBar* bar = verticalScrollBar();
    if (event->keyCombination() == copyKey || event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->key() == Qt::Key_PageUp)
        bar->setValue(bar->value() - qMax(1, m_terminal.rows() - 1));
    else if (event->key() == Qt::Key_PageDown)
        bar->setValue(bar->value() + qMax(1, m_terminal.rows() - 1));
    // Nothing typed here goes anywhere, not even to the widgets around.
    event->accept();
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Ignored, so the view takes no composed text.
    event->ignore();
}

QColor TerminalView::paperColor() {
    // The terminal background at 40 % over the dark card.
    const QColor card = darkTheme().card;
    const QColor background = QColor::fromRgba(TerminalScreen::backgroundColor);
    // Each channel is 60 % card and 40 % background: card 40 over background 0 gives lround(24) =
    // 24.
    auto mix = [](int under, int over) {
        return int(std::lround(under * 0.6 + over * 0.4));
    };
    return QColor(mix(card.red(), background.red()), mix(card.green(), background.green()),
                  mix(card.blue(), background.blue()));
}

// ---- selection ----

int TerminalView::terminalLine(qint64 line) const {
    return int(line - m_terminal.linesScrolledOff());
}

TerminalView::Place TerminalView::placeAt(QPoint point) const {
    const int first = -m_terminal.scrollbackCount();
    const int columns = m_terminal.columns();
    // floor, not truncation, so y = -1 during a drag above the view lands on the line above, not
    // the top line.
    int line = topLine() + int(std::floor(double(point.y()) / m_lineHeight));
    // Rounds to the nearest cell boundary: x = 13 with 8 px cells gives (13 + 4) / 8 = 2, between
    // columns 1 and 2.
    int column = qBound(0, (point.x() + m_cellWidth / 2) / m_cellWidth, columns);
    // Above the oldest kept line the place snaps to its start; below the last row it snaps to the
    // end of that row.
    if (line < first) {
        line = first;
        column = 0;
    } else if (line >= m_terminal.rows()) {
        line = m_terminal.rows() - 1;
        column = columns;
    }
    return {m_terminal.linesScrolledOff() + line, column};
}

bool TerminalView::isSelected(int line, int column) const {
    if (!hasSelection())
        return false;
    const Place cell{m_terminal.linesScrolledOff() + line, column};
    // Place's defaulted comparison orders by line, then column. A cell is selected when its left
    // boundary lies in the half-open span [start, end), whichever way the drag went.
    return std::min(m_anchor, m_end) <= cell && cell < std::max(m_anchor, m_end);
}

void TerminalView::clearSelection() {
    if (!hasSelection() && !m_selecting)
        return;
    // Equal ends mean no selection.
    m_anchor = m_end = Place{};
    m_selecting = false;
    m_autoScrollTimer.stop();
    viewport()->update();
}

void TerminalView::clampSelection() {
    if (!hasSelection())
        return;
    const Place first{m_terminal.linesScrolledOff() - m_terminal.scrollbackCount(), 0};
    // A selection wholly above the oldest kept line is dropped. Otherwise an end that fell out is
    // raised to the start of that line.
    if (std::max(m_anchor, m_end) <= first) {
        clearSelection();
        return;
    }
    m_anchor = std::max(m_anchor, first);
    m_end = std::max(m_end, first);
}

QString TerminalView::selectedText() const {
    if (!hasSelection())
        return {};
    const Place from = std::min(m_anchor, m_end);
    const Place to = std::max(m_anchor, m_end);
    QStringList lines;
    // Inclusive of the last line. Middle lines pass INT_MAX, leaving the end of the line to
    // lineText.
    for (qint64 line = from.line; line <= to.line; ++line) {
        const int at = terminalLine(line);
        // Lines outside the screen and kept scrollback are skipped.
        if (at < -m_terminal.scrollbackCount() || at >= m_terminal.rows())
            continue;
        lines.append(m_terminal.lineText(at, line == from.line ? from.column : 0,
                                         line == to.line ? to.column : INT_MAX));
    }
    return lines.join(u'\n');
}

void TerminalView::selectAll() {
    // Trailing empty screen rows are left out. If the screen and scrollback hold no text, last
    // falls below first and nothing is selected.
    int last = m_terminal.rows() - 1;
    while (last >= 0 && m_terminal.lineText(last).isEmpty())
        --last;
    const int first = -m_terminal.scrollbackCount();
    if (last < first)
        return;
    m_anchor = {m_terminal.linesScrolledOff() + first, 0};
    m_end = {m_terminal.linesScrolledOff() + last, m_terminal.columns()};
    // Select all also offers the text as the primary selection, as a finished drag does.
    publishSelection();
    viewport()->update();
}

void TerminalView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TerminalView::publishSelection() {
    // X11 and Wayland users paste the last selection with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Where the clipboard has no primary selection, nothing is offered.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TerminalView::selectWordAt(QPoint point) {
    const Place at = placeAt(point);
    const int line = terminalLine(at.line);
    const int columns = m_terminal.columns();
    // Unlike placeAt this does not round, so a click on a cell's right half still picks that cell.
    // It is bounded to the last column.
    const int column = qBound(0, point.x() / m_cellWidth, columns - 1);
    auto text = [&](int x) {
        return m_terminal.cell(line, x).text;
    };
    // On a non-word character only that one cell is taken. Example: clicking the 4 in "id=42"
    // grows the selection over "42" and stops at "=".
    int start = column;
    int end = column + 1;
    if (isWordCharacter(text(column))) {
        while (start > 0 && isWordCharacter(text(start - 1)))
            --start;
        while (end < columns && isWordCharacter(text(end)))
            ++end;
    }
    m_unit = Unit::word;
    // The clicked word is kept as the unit that later drags extend from.
    m_unitStart = m_anchor = {at.line, start};
    m_unitEnd = m_end = {at.line, end};
    viewport()->update();
}

void TerminalView::selectLineAt(QPoint point) {
    const Place at = placeAt(point);
    m_unit = Unit::line;
    m_unitStart = m_anchor = {at.line, 0};
    m_unitEnd = m_end = {at.line, m_terminal.columns()};
    viewport()->update();
}

void TerminalView::extendTo(QPoint point) {
    const Place at = placeAt(point);
    switch (m_unit) {
    case Unit::cell:
        // In cell mode the anchor stays at the press and only the end follows the mouse.
        m_end = at;
        break;
    case Unit::word:
    case Unit::line: {
        // Whole units from the one first clicked to the one under the mouse.
        Place start = at;
        Place end = at;
        if (m_unit == Unit::line) {
            start.column = 0;
            end.column = m_terminal.columns();
        } else {
            const int line = terminalLine(at.line);
            const int columns = m_terminal.columns();
            auto word = [&](int x) {
                return x >= 0 && x < columns && isWordCharacter(m_terminal.cell(line, x).text);
            };
            // A boundary moves left only while the cells on both sides of it are word characters,
            // so a boundary inside a word reaches the word's edges, and one between non-word cells
            // stays put.
            while (word(start.column - 1) && word(start.column))
                --start.column;
            while (word(end.column) && word(end.column - 1))
                ++end.column;
        }
        // When dragging before the first unit, the anchor moves to that unit's end, so the
        // first-clicked word or line stays selected whichever way the drag goes.
        if (at < m_unitStart) {
            m_anchor = m_unitEnd;
            m_end = start;
        } else {
            m_anchor = m_unitStart;
            m_end = std::max(end, m_unitEnd);
        }
        break;
    }
    }
    viewport()->update();
}

void TerminalView::autoScroll() {
    // The selection ended between ticks, so the timer stops itself.
    if (!m_selecting) {
        m_autoScrollTimer.stop();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // One line per tick, up or down depending on the pointer's side; the bar bounds the value.
    bar->setValue(bar->value() + (m_lastMouse.y() < 0 ? -1 : 1));
    // The same pointer position now lies over another line, so the end is recomputed.
    extendTo(m_lastMouse);
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    // Other buttons are swallowed without touching the selection; the context menu comes through
    // its own event.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint point = event->position().toPoint();
    m_lastMouse = point;
    m_selecting = true;
    // A press counts as a triple-click when it falls within the double-click interval after the
    // last double-click and within the drag distance of where it happened.
    const bool tripleClick =
        m_sinceDoubleClick.isValid() &&
        m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (point - m_doubleClickPoint).manhattanLength() <
            QGuiApplication::styleHints()->startDragDistance();
    // Invalidated on every press, so a fourth press starts a fresh cell selection.
    m_sinceDoubleClick.invalidate();
    if (tripleClick) {
        selectLineAt(point);
    } else {
        m_unit = Unit::cell;
        // A plain press leaves an empty selection (anchor equals end) at the press point.
        m_anchor = m_end = placeAt(point);
        viewport()->update();
    }
    event->accept();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint point = event->position().toPoint();
    m_lastMouse = point;
    m_selecting = true;
    selectWordAt(point);
    // Starts the clock that the next press compares against for a triple-click.
    m_sinceDoubleClick.start();
    m_doubleClickPoint = point;
    event->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only while a left-button selection that started in this view is held.
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    m_lastMouse = event->position().toPoint();
    extendTo(m_lastMouse);
    // Held above or below the view, the selection goes on into the lines there.
    const bool outside = m_lastMouse.y() < 0 || m_lastMouse.y() >= viewport()->height();
    // The timer starts once, on leaving the view, and stops as soon as the pointer comes back in.
    if (outside && !m_autoScrollTimer.isActive())
        m_autoScrollTimer.start();
    else if (!outside)
        m_autoScrollTimer.stop();
    event->accept();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        m_autoScrollTimer.stop();
        // Only a finished drag is offered as the primary selection, not every intermediate step.
        publishSelection();
    }
    event->accept();
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    // The menu deletes itself when closed, and popup does not block.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction = menu->addAction(QStringLiteral("Copy"), this, &TerminalView::copy);
    // The shortcuts only label the items here; keyPressEvent does the actual key handling.
    copyAction->setShortcut(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_C));
    copyAction->setEnabled(hasSelection());
    QAction* all = menu->addAction(QStringLiteral("Select all"), this, &TerminalView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu->popup(event->globalPos());
    event->accept();
}

// ---- painting ----

void TerminalView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // The terminal colours are a dark theme of their own: in the light theme
    // too they sit on the dark card, or light grey text would sit on grey.
    painter.fillRect(viewport()->rect(), paperColor());

    const int rows = m_terminal.rows();
    const int columns = m_terminal.columns();
    // The same value as topLine(): 0 at the bottom, negative when scrolled back.
    const int firstLine = verticalScrollBar()->value() - m_terminal.scrollbackCount();
    QFont bold = m_font;
    bold.setBold(true);
    QFont italic = m_font;
    italic.setItalic(true);
    QFont boldItalic = bold;
    boldItalic.setItalic(true);

    for (int y = 0; y < rows; ++y) {
        const int line = firstLine + y;
        if (line >= rows)
            break;
        const int top = y * m_lineHeight;
        for (int x = 0; x < columns; ++x) {
            const TerminalScreen::Cell cell = m_terminal.cell(line, x);
            // A wide cell spans its width in cells; width 0 still gets one cell.
            const int width = qMax(1, cell.width) * m_cellWidth;
            const QRect box(x * m_cellWidth, top, width, m_lineHeight);
            const bool selected = isSelected(line, x);
            // Selected text is drawn in one pair of colours that always reads.
            const QColor foreground =
                selected ? selectedTextColor() : QColor::fromRgba(cell.foreground);
            // Default-background cells are not filled, so the paper shows through.
            if (selected)
                painter.fillRect(box, selectionColor());
            else if (!cell.defaultBackground)
                painter.fillRect(box, QColor::fromRgba(cell.background));
            // Blank and space cells skip text drawing but can still be underlined or struck.
            if (!cell.text.isEmpty() && cell.text != QLatin1String(" ")) {
                painter.setFont(cell.bold ? (cell.italic ? boldItalic : bold)
                                          : (cell.italic ? italic : m_font));
                painter.setPen(foreground);
                const qreal advance = painter.fontMetrics().horizontalAdvance(cell.text);
                // The glyph is centred in its box: box 8, advance 7 gives a 0.5 px offset.
                painter.drawText(QPointF(box.left() + (width - advance) / 2, top + m_ascent),
                                 cell.text);
            }
            if (cell.underline || cell.strike) {
                painter.setPen(foreground);
                // The underline sits 2 px below the baseline and the strike at mid-line; a cell
                // with both draws only the underline.
                const int yLine = cell.underline ? top + m_ascent + 2 : top + m_lineHeight / 2;
                painter.drawLine(box.left(), yLine, box.right(), yLine);
            }
            // Skips the columns a wide cell already covered.
            if (cell.width > 1)
                x += cell.width - 1;
        }
    }
    // Block cursor, only when the screen's bottom is in view.
    const QPoint cursor = m_terminal.cursor();
    // Example: scrolled back 5 lines, firstLine is -5, so cursor row 20 is drawn on row 25 of the
    // view, or not at all if that is past the last row.
    const int cursorY = cursor.y() - firstLine;
    if (m_terminal.isCursorVisible() && cursorY >= 0 && cursorY < rows) {
        painter.fillRect(
            QRect(cursor.x() * m_cellWidth, cursorY * m_lineHeight, m_cellWidth, m_lineHeight),
            QColor::fromRgba(TerminalScreen::cursorColor));
    }
}
