#pragma once

#include <QPointer>
#include <QWidget>

class NoticeQueue;

// The application-wide host of notices: draws the notifier's current notice
// across the bottom of its parent (the window root), always in front of
// every page and dialog there. A long notice wraps onto more lines within
// the window's width. Attaches itself to the notifier while it exists.
class NoticeHost : public QWidget {
    Q_OBJECT
public:
    NoticeHost(NoticeQueue& notices, QWidget* parent);
    ~NoticeHost() override;

    // Notices stand just above `bar` while it is visible (the status bar),
    // so they never cover what it shows; null: at the very bottom.
    void keepClearOf(QWidget* bar);

    // The text on screen now, empty while no notice shows.
    QString text() const;
    QColor background() const;
    QColor textColor() const;

    static constexpr int minimumHeight = 48;
    static constexpr int textInset = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refresh();
    void place();

    QPointer<NoticeQueue> m_notices;
    QPointer<QWidget> m_clearOf;
    bool m_raiseQueued = false;
};
