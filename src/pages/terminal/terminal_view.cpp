#include "pages/terminal/terminal_view.h"

#include "state/terminal_screen.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

TerminalView::TerminalView(TerminalScreen& terminal, QWidget* parent)
    : QAbstractScrollArea(parent), m_terminal(terminal) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setAutoFillBackground(false);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(frameMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TerminalView::refresh);
    connect(&m_terminal, &TerminalScreen::changed, this, &TerminalView::scheduleRefresh);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        m_topAbsolute = m_terminal.linesScrolledOff() - m_terminal.scrollbackCount() + value;
        viewport()->update();
    });
    setTextFont(font());
}

void TerminalView::setTextFont(const QFont& font) {
    m_font = font;
    const QFontMetricsF metrics(m_font);
    // Cells are as wide as a (tabular) digit; glyphs are centred in them.
    m_cellWidth = qMax(1, int(std::ceil(metrics.horizontalAdvance(QLatin1Char('0')))));
    const double pixelSize =
        m_font.pixelSize() > 0 ? m_font.pixelSize() : m_font.pointSizeF() * logicalDpiY() / 72.0;
    m_lineHeight = qMax(int(std::ceil(metrics.height())), int(std::ceil(1.3 * pixelSize)));
    m_ascent = int(std::round((m_lineHeight - metrics.height()) / 2 + metrics.ascent()));
    verticalScrollBar()->setSingleStep(1);
    fitTerminal();
    viewport()->update();
}

int TerminalView::scrolledBack() const {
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
    viewport()->update();
}

void TerminalView::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    const int count = m_terminal.scrollbackCount();
    const qint64 firstStored = m_terminal.linesScrolledOff() - count;
    QSignalBlocker blocker(bar);
    bar->setRange(0, count);
    bar->setPageStep(m_terminal.rows());
    // At the bottom the view follows the screen; scrolled up it keeps the
    // same lines in view while new ones arrive, until they leave the scrollback.
    bar->setValue(atEnd ? count
                        : int(qBound<qint64>(0, m_topAbsolute - firstStored, qint64(count))));
    m_topAbsolute = firstStored + bar->value();
}

void TerminalView::fitTerminal() {
    // Only a shown view has its real size; a provisional one would push the
    // screen into the scrollback.
    if (isVisible() && viewport()->width() > 0 && viewport()->height() > 0) {
        const int columns = qMax(1, viewport()->width() / m_cellWidth);
        const int rows = qMax(1, viewport()->height() / m_lineHeight);
        m_terminal.resize(rows, columns);
    }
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
    event->ignore();
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    event->ignore();
}

void TerminalView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // The terminal colours are a dark theme of their own: in the light theme
    // too they sit on the dark card, or light grey text would sit on grey.
    painter.fillRect(viewport()->rect(), darkTheme().card);
    QColor background(TerminalScreen::backgroundColor);
    background.setAlphaF(0.4f);
    painter.fillRect(viewport()->rect(), background);

    const int rows = m_terminal.rows();
    const int columns = m_terminal.columns();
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
            const int width = qMax(1, cell.width) * m_cellWidth;
            const QRect box(x * m_cellWidth, top, width, m_lineHeight);
            if (!cell.defaultBackground)
                painter.fillRect(box, QColor(cell.background));
            if (!cell.text.isEmpty() && cell.text != QLatin1String(" ")) {
                painter.setFont(cell.bold ? (cell.italic ? boldItalic : bold)
                                          : (cell.italic ? italic : m_font));
                painter.setPen(QColor(cell.foreground));
                const qreal advance = painter.fontMetrics().horizontalAdvance(cell.text);
                painter.drawText(QPointF(box.left() + (width - advance) / 2, top + m_ascent),
                                 cell.text);
            }
            if (cell.underline || cell.strike) {
                painter.setPen(QColor(cell.foreground));
                const int yLine = cell.underline ? top + m_ascent + 2 : top + m_lineHeight / 2;
                painter.drawLine(box.left(), yLine, box.right(), yLine);
            }
            if (cell.width > 1)
                x += cell.width - 1;
        }
    }
    // Block cursor, only when the screen's bottom is in view.
    const QPoint cursor = m_terminal.cursor();
    const int cursorY = cursor.y() - firstLine;
    if (m_terminal.isCursorVisible() && cursorY >= 0 && cursorY < rows) {
        painter.fillRect(
            QRect(cursor.x() * m_cellWidth, cursorY * m_lineHeight, m_cellWidth, m_lineHeight),
            QColor::fromRgba(TerminalScreen::cursorColor));
    }
}
