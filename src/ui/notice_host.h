#pragma once

#include <QPointer>
#include <QWidget>

class NoticeQueue;

// The application-wide host of notices: draws the notifier's current notice
// across the bottom of its parent (the window root), always in front of
// every page and dialog there. Attaches itself to the notifier while it exists.
class NoticeHost : public QWidget {
    Q_OBJECT
public:
    NoticeHost(NoticeQueue& notices, QWidget* parent);
    ~NoticeHost() override;

    // The text on screen now, empty while no notice shows.
    QString text() const;
    QColor background() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refresh();
    void place();

    QPointer<NoticeQueue> m_notices;
    bool m_raiseQueued = false;
};
