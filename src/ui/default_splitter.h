#pragma once

#include <QWidget>

// The 12-pixel strip between two panes: a drag handle (three short lines) in
// the theme's focus colour, turned upright on a side-by-side split, with the
// resize cursor of the split's direction. It reports pointer drags; the split
// view decides what they do.
class DefaultSplitter : public QWidget {
    Q_OBJECT
public:
    DefaultSplitter(bool isHorizontal, QWidget* parent = nullptr);

    static constexpr int thickness = 12;
    static constexpr int iconSize = 24;

    bool isHorizontal() const { return m_isHorizontal; }
    void setHorizontal(bool isHorizontal);

Q_SIGNALS:
    // Movement since the previous update, in logical pixels.
    void dragUpdated(QPointF movement);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_isHorizontal;
    bool m_pressed = false;
    bool m_dragged = false;
    QPointF m_last;
};
