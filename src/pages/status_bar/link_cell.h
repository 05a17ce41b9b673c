#pragma once

#include <QAbstractButton>

class LiveLink;

// One link in the status bar while there are several: its state lamp, its
// name in its colour and its byte counters, compact. Clicking it (or Space
// with the keyboard on it) emits clicked(); the bar offers the link's
// actions then. Shows what refresh() last read.
class LinkCell : public QAbstractButton {
    Q_OBJECT
public:
    LinkCell(LiveLink& link, QWidget* parent = nullptr);

    LiveLink& link() const { return m_link; }
    // Reads the link's name, state and counters again.
    void refresh();
    // "Rx: 12 / Tx: 3", as painted after the name.
    QString countersText() const { return m_counters; }
    QColor lampColor() const { return m_lamp; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveLink& m_link;
    QString m_name;
    QString m_counters;
    QColor m_lamp;
};
