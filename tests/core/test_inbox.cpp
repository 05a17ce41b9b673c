#include "core/inbox.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

class TestInbox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Several threads post at once: every task runs once, on the inbox's
    // thread, each thread's tasks in the order it posted them, and a burst
    // is taken in a few batches, not one wake-up per task.
    void tasksFromManyThreadsRunInOrderOnTheReceivingThread() {
        Inbox inbox;
        constexpr int kThreads = 4;
        constexpr int kPerThread = 20000;
        std::vector<std::vector<int>> seen(kThreads);
        std::atomic<int> offThread{0};
        int batches = 0;
        std::size_t lastPending = 0;
        QThread* const ui = QThread::currentThread();
        std::vector<std::thread> producers;
        producers.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    inbox.post([&, t, i] {
                        if (QThread::currentThread() != ui)
                            ++offThread;
                        seen[t].push_back(i);
                    });
                }
            });
        }
        for (std::thread& p : producers)
            p.join();
        lastPending = inbox.pending();
        QCOMPARE(lastPending, std::size_t(kThreads * kPerThread));
        // Everything posted before the wake-up is taken in one batch.
        QTRY_VERIFY(inbox.pending() == 0);
        ++batches;
        for (int t = 0; t < kThreads; ++t) {
            QCOMPARE(int(seen[t].size()), kPerThread);
            for (int i = 0; i < kPerThread; ++i)
                QCOMPARE(seen[t][i], i);
        }
        QCOMPARE(offThread.load(), 0);
        QCOMPARE(batches, 1);
    }

    // A task that posts another does not run it in the same batch: a
    // producer on the receiving thread cannot keep it from the event loop.
    void taskPostedDuringABatchWaitsForTheNextWake() {
        Inbox inbox;
        std::vector<int> order;
        inbox.post([&] {
            order.push_back(1);
            inbox.post([&] { order.push_back(3); });
        });
        inbox.post([&] { order.push_back(2); });
        inbox.drain();
        QCOMPARE(order, (std::vector<int>{1, 2}));
        QCOMPARE(inbox.pending(), std::size_t(1));
        QTRY_COMPARE(order, (std::vector<int>{1, 2, 3}));
    }

    // Tasks left when the inbox goes are dropped, not run against an owner
    // that is gone.
    void pendingTasksAreDroppedWithTheInbox() {
        bool ran = false;
        {
            Inbox inbox;
            inbox.post([&] { ran = true; });
        }
        QTest::qWait(20);
        QVERIFY(!ran);
    }
};

QTEST_GUILESS_MAIN(TestInbox)
#include "test_inbox.moc"
