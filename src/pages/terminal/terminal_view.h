#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QTimer>

class TerminalScreen;

// Read-only painting view over the terminal state: draws the screen and the
// scrollback in the terminal palette with a block cursor, and resizes the
// terminal to the columns and rows that fit. Takes no keyboard input.
// Repaints at most once per frame however often the terminal changes.
class TerminalView : public QAbstractScrollArea {
    Q_OBJECT
public:
    TerminalView(TerminalScreen& terminal, QWidget* parent = nullptr);

    void setTextFont(const QFont& font);
    const QFont& textFont() const { return m_font; }
    QSize cellSize() const { return {m_cellWidth, m_lineHeight}; }
    // Lines of the scrollback above the screen that are scrolled into view.
    int scrolledBack() const;
    // The first line in view (negative: in the scrollback).
    int topLine() const;

    static constexpr int frameMs = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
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
};
