#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

class TerminalScreen;

// Read-only painting view over the terminal state: draws the screen and the
// scrollback in the terminal palette with a block cursor, and resizes the
// terminal to the columns and rows that fit. Text can be selected with the
// mouse (drag, double-click a word, triple-click a line; the scrollback too)
// and copied with Ctrl+Shift+C, Ctrl+C or the context menu; other keys do
// nothing and send nothing. Repaints at most once per frame however often
// the terminal changes.
class TerminalView : public QAbstractScrollArea {
    Q_OBJECT
public:
    TerminalView(TerminalScreen& terminal, QWidget* parent = nullptr);

    void setTextFont(const QFont& font);
    const QFont& textFont() const { return m_font; }
    // The terminal it shows.
    TerminalScreen& terminal() const { return m_terminal; }
    QSize cellSize() const { return {m_cellWidth, m_lineHeight}; }
    // Lines of the scrollback above the screen that are scrolled into view.
    int scrolledBack() const;
    // The first line in view (negative: in the scrollback).
    int topLine() const;

    // Whether text is selected, and its text: the selected part of each
    // line without trailing blanks, lines joined with LF.
    bool hasSelection() const { return m_anchor != m_end; }
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    // Puts the selected text on the clipboard (nothing without a selection).
    void copy();

    // What the text sits on: the dark card under the terminal background.
    static QColor paperColor();
    // Selected cells: a light band with dark text, on the dark paper in
    // either theme.
    static QColor selectionColor() { return QColor::fromRgb(0xA6C8F0); }
    static QColor selectedTextColor() { return QColor::fromRgb(0x14181C); }

    static constexpr int frameMs = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A place between two cells: a line counted from the first line ever
    // scrolled off (so it stays with its text while lines scroll), and a
    // column from 0 to columns().
    struct Place {
        qint64 line = 0;
        int column = 0;
        // NOLINTNEXTLINE(modernize-use-nullptr): no pointer here; clang-tidy 14 misreads the default
        auto operator<=>(const Place&) const = default;
    };
    Place placeAt(QPoint point) const;
    // The line of the terminal (negative: scrollback) a place is on.
    int terminalLine(qint64 line) const;
    bool isSelected(int line, int column) const;
    void selectWordAt(QPoint point);
    void selectLineAt(QPoint point);
    void extendTo(QPoint point);
    void autoScroll();
    // Keeps the selection on lines that still exist.
    void clampSelection();
    void publishSelection();

    void scheduleRefresh();
    void refresh();
    void fitTerminal();
    void updateScrollBar();

    TerminalScreen& m_terminal;
    QFont m_font;
    int m_cellWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    QTimer m_refreshTimer;
    // Where the view was, counted from the first line ever scrolled off.
    qint64 m_topAbsolute = 0;

    Place m_anchor; // where the selection started
    Place m_end;    // where it ends (either side of the anchor)
    bool m_selecting = false;
    enum class Unit { cell, word, line } m_unit = Unit::cell;
    Place m_unitStart; // the word or line first clicked, for extending by units
    Place m_unitEnd;
    QPoint m_lastMouse;
    QTimer m_autoScrollTimer;
    // A press this soon after a double-click near it is a triple-click.
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickPoint;
};
