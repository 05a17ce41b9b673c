#pragma once

#include <QWidget>

class ElidedLabel;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QToolButton;

// One tab of the command tab strip: the file's name and, in a 24-pixel slot
// at its right end, the close button or the 8-pixel dot that marks unsaved
// changes. The two cross-fade over 200 ms. A tap selects, a drag scrolls the
// strip; both are reported to the strip. A name too long for the width the
// strip gives is cut with "…" (full name as tooltip). The current tab is the
// strip's one keyboard stop; with the focus it draws a ring and reports the
// keys that move between tabs.
class CommandTabBarTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int slotWidth = 24;
    static constexpr int dotSize = 8;
    static constexpr int fadeMs = 200;
    // The narrowest a tab gets before the strip scrolls instead, and the
    // widest a long name makes it.
    static constexpr int minimumWidth = 96;
    static constexpr int maximumWidth = 240;

    explicit CommandTabBarTab(QWidget* parent = nullptr);

    // What the tab shows; `hovered` is whether the pointer is over it.
    void setState(const QString& name, bool current, bool unsaved, bool hovered);

    // The link the file sends to, while there are several: a short line in
    // the link's colour along the tab's top, and its name in the tooltip.
    // An empty name: none shown.
    void setLink(const QString& name, const QColor& color);
    const QString& linkName() const { return m_linkName; }

    QString name() const;
    bool isCurrent() const { return m_current; }
    // True while the slot holds (or fades to) the close button.
    bool showsCloseButton() const { return m_showsClose; }
    QToolButton* closeButton() const { return m_close; }
    QWidget* unsavedDot() const { return m_dot; }
    QLabel* label() const;
    // The width that shows the whole name, within the bounds above.
    int preferredWidth() const;

Q_SIGNALS:
    void tapped();
    void closePressed();
    void hoverChanged(bool hovered);
    // The pointer dragged the tab sideways by `dx` pixels.
    void dragged(int dx);
    // The pointer let go after a drag.
    void dragFinished();
    // A key that moves between or acts on tabs, pressed while this tab has
    // the keyboard focus (Left, Right, Home, End, Delete, Return, Enter, Space).
    void keyPressed(int key);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fadeTo(bool showClose);
    void applyLabelColor();
    // The width that shows the whole name, unbounded.
    int fullWidth() const;
    // The full name as tooltip while it is cut.
    void updateTip();

    ElidedLabel* m_label = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_dot = nullptr;
    QGraphicsOpacityEffect* m_closeOpacity = nullptr;
    QGraphicsOpacityEffect* m_dotOpacity = nullptr;
    QPropertyAnimation* m_closeFade = nullptr;
    QPropertyAnimation* m_dotFade = nullptr;
    bool m_current = false;
    QString m_linkName;
    QColor m_linkColor;
    bool m_showsClose = true;
    bool m_pressed = false;
    bool m_dragging = false;
    int m_lastX = 0;
    int m_pressX = 0;
};
