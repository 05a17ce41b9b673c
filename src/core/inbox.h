#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

class QSocketNotifier;

// The one way a worker thread hands work to the thread an Inbox was made on
// (the UI thread): a queue under a mutex and one eventfd. `post` may be called
// from any thread and never waits for the receiving thread; the first task of
// an empty queue writes the eventfd once, and the receiving thread runs every
// task queued by then in one batch, in the order they were posted. A task
// posted while a batch runs waits for the next wake-up, so a busy producer
// cannot hold the receiving thread in one batch forever.
//
// Tasks still queued when the inbox goes are dropped unrun: the owner stops
// its workers (which post) before it lets the inbox go.
class Inbox : public QObject {
    Q_OBJECT

public:
    using Task = std::function<void()>;

    explicit Inbox(QObject* parent = nullptr);
    ~Inbox() override;
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    // Any thread.
    void post(Task task);

    // The receiving thread: runs what is queued now, for a caller that must
    // not return to the event loop first (a close waiting for its writes).
    void drain();

    // Tasks posted and not yet run (any thread; for tests and back-pressure
    // figures).
    std::size_t pending() const;

private:
    void onWake();

    mutable std::mutex m_mutex;
    std::vector<Task> m_tasks;
    bool m_woken = false;
    int m_wakeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
