#include "core/file_worker.h"
#include "core/settings_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <qcoro/qcorotask.h>

namespace {
// Holds the worker inside a job until opened, so that what is queued
// meanwhile waits.
class Gate {
public:
    FileWorker::Job job() {
        return [this] {
            std::unique_lock lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        };
    }
    void waitEntered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The file worker over real files: order per path, the newest queued content
// wins, failures come back on the UI thread, and nothing queued is lost.
class TestFileWorker : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::mutex m_mutex;
    QStringList m_ran; // what the jobs wrote, in the order they ran

    FileWorker::Job writeJob(const QString& path, const QByteArray& bytes) {
        return [this, path, bytes] {
            SettingsFile::writeBytes(path, bytes, false);
            const std::lock_guard lock(m_mutex);
            m_ran << QFileInfo(path).fileName() + "=" + QString::fromLatin1(bytes);
        };
    }

private Q_SLOTS:
    void init() { m_ran.clear(); }

    // Writes queued behind a busy worker: those of one path that have not
    // started fold into the newest, each caller learns the outcome (all but
    // the last marked superseded), other paths keep their turn; a write
    // queued while one of its path runs waits for it and runs after it.
    void newestQueuedWriteWins() {
        const QString a = m_dir.filePath("a.json");
        const QString b = m_dir.filePath("b.json");
        FileWorker worker;
        Gate gate;
        worker.run(gate.job());
        gate.waitEntered();
        QList<FileResult> outcomes;
        for (const char* content : {"1", "2", "3"})
            worker.write(a, writeJob(a, content), [&](const FileResult& r) { outcomes << r; });
        worker.write(b, writeJob(b, "x"));
        QVERIFY(!worker.idle());
        gate.open();
        QTRY_VERIFY(worker.idle());
        QCOMPARE(m_ran, (QStringList{"a.json=3", "b.json=x"}));
        QCOMPARE(readAll(a), QByteArray("3"));
        QCOMPARE(outcomes.size(), 3);
        QVERIFY(outcomes[0].ok && outcomes[0].superseded);
        QVERIFY(outcomes[1].ok && outcomes[1].superseded);
        QVERIFY(outcomes[2].ok && !outcomes[2].superseded);

        // The running write is never replaced: the next one follows it.
        Gate inside;
        worker.write(a, [&, job = writeJob(a, "4")] {
            inside.job()();
            job();
        });
        inside.waitEntered();
        worker.write(a, writeJob(a, "5"));
        inside.open();
        QTRY_VERIFY(worker.idle());
        QCOMPARE(m_ran.mid(2), (QStringList{"a.json=4", "a.json=5"}));
        QCOMPARE(readAll(a), QByteArray("5"));
    }

    // A failed write comes back on the UI thread with the reason; the old
    // file stays.
    void failureComesBackOnTheUiThread() {
        const QString blocked = m_dir.filePath("blocked");
        QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
        const QString path = blocked + "/settings.json";
        FileWorker worker;
        std::optional<FileResult> outcome;
        QThread* thread = nullptr;
        worker.write(path, writeJob(path, "x"), [&](const FileResult& r) {
            outcome = r;
            thread = QThread::currentThread();
        });
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }));
        QVERIFY(!outcome->ok);
        QVERIFY2(outcome->error.contains(path), qPrintable(outcome->error));
        QCOMPARE(thread, QThread::currentThread());
        QVERIFY(worker.idle());
    }

    // Going away, the worker writes everything still queued.
    void queuedWritesSurviveTheWorker() {
        const QString path = m_dir.filePath("last.json");
        Gate gate;
        {
            FileWorker worker;
            worker.run(gate.job());
            gate.waitEntered();
            worker.write(path, writeJob(path, "old"));
            worker.write(path, writeJob(path, "new"));
            gate.open();
        }
        QCOMPARE(readAll(path), QByteArray("new"));
    }

    // Awaiting a write in a coroutine: the UI thread runs on meanwhile.
    void awaitedWrite() {
        const QString path = m_dir.filePath("awaited.json");
        FileWorker worker;
        Gate gate;
        worker.run(gate.job());
        bool resumed = false;
        FileResult outcome;
        auto write = [&]() -> QCoro::Task<> {
            outcome = co_await worker.written(path, writeJob(path, "w"));
            resumed = true;
        };
        auto task = write();
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            if (++ticks == 3)
                gate.open();
        });
        timer.start(1);
        QVERIFY(QTest::qWaitFor([&] { return resumed; }));
        QVERIFY(ticks >= 3);
        QVERIFY(outcome.ok);
        QCOMPARE(readAll(path), QByteArray("w"));
    }
};

QTEST_GUILESS_MAIN(TestFileWorker)
#include "test_file_worker.moc"
