#pragma once

#include <QObject>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

// Coroutines of one thread waiting for something that other code of that
// thread announces. `co_await list.wait()` suspends until the next
// `notify()`; the waiters then resume from the event loop, each exactly once,
// in the order they began to wait. Unlike awaiting a queued signal, a waiter
// that was already resumed is never reached again by a later notice.
//
// Waiters still suspended when the list (or its context object) goes are
// never resumed.
class WaitList {
public:
    // `context` is the object whose thread resumes the waiters.
    explicit WaitList(QObject* context) : m_context(context) {}
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    auto wait() {
        struct Awaiter {
            WaitList& list;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { list.m_waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

    void notify() {
        if (m_waiters.empty())
            return;
        QMetaObject::invokeMethod(
            m_context,
            [waiters = std::exchange(m_waiters, {}), alive = std::weak_ptr<int>(m_alive)] {
                for (const std::coroutine_handle<> handle : waiters) {
                    if (alive.expired())
                        return;
                    handle.resume();
                }
            },
            Qt::QueuedConnection);
    }

private:
    QObject* m_context;
    std::vector<std::coroutine_handle<>> m_waiters;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
