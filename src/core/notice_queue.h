#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <optional>

// One short notice at the bottom of the window.
struct Notice {
    QString text;
    bool isError = false;
    // How often the same notice was raised while it waited or showed.
    int repeats = 1;
    // Background colour, 0xAARRGGBB: a red and a light blue dark enough for
    // white text to read at 4.5:1 or more (5.6:1 and 4.8:1).
    static constexpr quint32 errorColor = 0xFFC62828u;
    static constexpr quint32 infoColor = 0xFF0277BDu;
    quint32 color() const { return isError ? errorColor : infoColor; }
    // The text as shown: repeats are counted, "… (×12)".
    QString shownText() const;
    bool sameAs(const Notice& other) const {
        return text == other.text && isError == other.isError;
    }
    bool operator==(const Notice&) const = default;
};

// Queues notices and shows them one after another, 3 s each, in the order
// they were raised. A notice raised again while the same one shows or waits
// only counts up that one, and at most maxPending wait: past that the oldest
// info notice is dropped, or, when all are errors, the oldest error, so the
// newest error always shows. Without a host on screen notices are dropped.
class NoticeQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int displayMs = 3000;
    static constexpr std::size_t maxPending = 5;

    NoticeQueue();

    void showError(const QString& text) { raise({text, true}); }
    void showInfo(const QString& text) { raise({text, false}); }

    // The shell attaches its notice host while it is on screen.
    void setHostAttached(bool attached);
    bool hostAttached() const { return m_hostAttached; }

    // The notice on screen now, if any, and those waiting behind it.
    const std::optional<Notice>& current() const { return m_current; }
    const std::deque<Notice>& pending() const { return m_pending; }

Q_SIGNALS:
    void changed();
    // Every notice accepted by a host, when it is raised.
    void noticeRaised(const Notice& notice);

private:
    void raise(Notice notice);
    void showNext();

    bool m_hostAttached = false;
    std::optional<Notice> m_current;
    std::deque<Notice> m_pending;
    QTimer m_timer;
};
