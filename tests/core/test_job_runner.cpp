/*
 * Tests for JobRunner, which runs one job at a time on a worker thread and hands the callable
 * returned by the job back to the UI thread. A job function receives a JobRunner::Job, reports
 * progress with sliceDone and may poll cancelled(). Gate pauses the job or the slice observer
 * partway through, so a test can inspect kind, size and progress, try a second start, or cancel
 * while the job is still running. QTRY_* macros spin the event loop until the UI-thread result and
 * jobFinished have arrived.
 */
#include "core/job_runner.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <qcoro/qcorotask.h>

class TestJobRunner : public QObject {
    Q_OBJECT

    // Holds a job at a slice until released, so a test acts while it runs.
    struct Gate {
        // held is set by the paused side, open by release; both only ever go from false to true.
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool open = false;
        // Marks the gate held, wakes waitHeld, then blocks until release; once open, later calls
        // pass straight through.
        void wait() {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
        }
        // Gives up after ten seconds and returns false, so a job that never reaches the gate fails
        // the test instead of hanging it.
        bool waitHeld() {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(10), [this] { return held; });
        }
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
    };

private Q_SLOTS:
    // One job at a time: its result reaches the UI thread before
    // jobFinished; another job started meanwhile is refused; progress and
    // size describe the running job.
    void oneJobItsResultOnTheUiThread() {
        JobRunner runner;
        QSignalSpy changed(&runner, &JobRunner::jobChanged);
        QSignalSpy finished(&runner, &JobRunner::jobFinished);
        Gate gate;
        QThread* const ui = QThread::currentThread();
        QThread* worker = nullptr;
        QThread* resultThread = nullptr;
        int resultsAtFinish = -1;
        int results = 0;
        connect(&runner, &JobRunner::jobFinished, this, [&] { resultsAtFinish = results; });
        // Kind 7 and size 10: the job reports 4 slices done and then parks at the gate.
        QVERIFY(runner.start(7, 10, [&](JobRunner::Job& job) {
            worker = QThread::currentThread();
            job.sliceDone(4);
            gate.wait();
            job.sliceDone(10);
            // This callable is what must later run on the UI thread, before jobFinished.
            return std::function<void()>([&] {
                resultThread = QThread::currentThread();
                ++results;
            });
        }));
        QCOMPARE(runner.kind(), 7);
        QCOMPARE(runner.size(), qsizetype(10));
        QVERIFY(gate.waitHeld());
        // 4 slices done of a size of 10 gives a progress of 0.4.
        QCOMPARE(runner.progress(), 0.4);
        bool otherRan = false;
        // A start while a job runs is refused, and its function is never called.
        QVERIFY(!runner.start(8, 1, [&](JobRunner::Job&) {
            otherRan = true;
            return std::function<void()>();
        }));
        QCOMPARE(runner.kind(), 7);
        gate.release();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(results, 1);
        QCOMPARE(resultsAtFinish, 1);
        QCOMPARE(resultThread, ui);
        QVERIFY(worker != ui);
        QVERIFY(!otherRan);
        QCOMPARE(runner.kind(), 0);
        // jobChanged fired twice: once when the job started and once when it ended.
        QCOMPARE(changed.size(), 2);
        // The next job starts once the first has ended.
        QVERIFY(runner.start(8, 1, [](JobRunner::Job&) { return std::function<void()>(); }));
        QTRY_COMPARE(finished.size(), 2);
    }

    // A cancelled text build gives nothing; the slice observer sees the
    // slices as they are done.
    void cancelledTextGivesNothing() {
        JobRunner runner;
        Gate gate;
        std::atomic<qsizetype> observed{0};
        // Called on the worker with the count of slices done; blocking here stops the build
        // partway so cancel lands mid-build.
        runner.setSliceObserver([&](qsizetype done) {
            observed = done;
            gate.wait();
        });
        std::optional<std::optional<QString>> got;
        // The coroutine runs until co_await suspends, and the test goes on. The outer optional
        // shows that the build finished, the inner one whether it produced text.
        [](JobRunner& r, std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
            *out = co_await r.buildText(1, 100000, [](qsizetype, QString& t) { t += u'x'; });
        }(runner, &got);
        QVERIFY(gate.waitHeld());
        QVERIFY(observed.load() > 0);
        // A count strictly between 0 and 100000 shows that the build was stopped partway.
        QVERIFY(observed.load() < 100000);
        runner.cancel();
        gate.release();
        QTRY_VERIFY(got.has_value());
        QVERIFY(!got->has_value());

        // With the observer cleared, the second build runs without stopping.
        runner.setSliceObserver({});
        got.reset();
        [](JobRunner& r, std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
            *out = co_await r.buildText(
                1, 5000, [](qsizetype i, QString& t) { t += QString::number(i % 10); });
        }(runner, &got);
        QTRY_VERIFY(got.has_value());
        QVERIFY(got->has_value());
        QCOMPARE((*got)->size(), 5000);
        // Each index appends i % 10, so the text starts with the digit sequence repeated.
        QVERIFY((*got)->startsWith(QStringLiteral("0123456789012")));
    }

    // Going away while a job runs cancels it and waits for the worker; the
    // result is never run.
    void destroyedWhileRunningCancelsAndJoins() {
        std::atomic<bool> sawCancel{false};
        bool resultRan = false;
        {
            JobRunner runner;
            Gate gate;
            // The job spins until cancelled, and only destroying the runner cancels it.
            QVERIFY(runner.start(1, 1, [&](JobRunner::Job& job) {
                gate.wait();
                while (!job.cancelled())
                    QThread::usleep(100);
                sawCancel = true;
                return std::function<void()>([&] { resultRan = true; });
            }));
            QVERIFY(gate.waitHeld());
            gate.release();
        }
        // sawCancel is already true once the scope ends, which shows that the destructor waited
        // for the worker.
        QVERIFY(sawCancel.load());
        // Any queued result would be delivered by processEvents, yet it must not run.
        QCoreApplication::processEvents();
        QVERIFY(!resultRan);
    }
};

QTEST_GUILESS_MAIN(TestJobRunner)
#include "test_job_runner.moc"
