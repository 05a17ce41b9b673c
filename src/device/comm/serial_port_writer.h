#pragma once

#include "core/inbox.h"
#include "core/wait_list.h"
#include "device/comm/comm_interface.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <qcoro/qcorotask.h>

class QThread;
class SerialPortApi;
struct sp_port;

// Writer of a serial port while it is open. A worker thread takes the
// queued blocks in order and hands each to the port in slices of at most
// `sliceMs`, so a large block at a low baud rate neither holds the UI thread
// nor keeps a close waiting for it. The object itself lives on the UI thread,
// as long as its interface: every write it took completes, also across a
// close and a later start.
class SerialPortWriter : public QObject {
    Q_OBJECT
public:
    SerialPortWriter(SerialPortApi& api, int sliceMs);
    // Stops and joins a worker that is still running (blocks for at most one slice).
    ~SerialPortWriter() override;

    // Starts a worker for the open `port`; no-op while one runs.
    void start(sp_port* port);
    // Queues `bytes` behind every earlier block. Completes on the UI thread
    // once they are written or failed: a port error, a write of no bytes, or
    // a close before the block was through (it keeps what was written).
    QCoro::Task<WriteResult> write(QByteArray bytes);
    // Stops the worker without blocking the UI thread; the block being
    // written and every queued one complete as failed.
    QCoro::Task<void> close();
    bool isRunning() const;
    // Stops and joins the worker on the calling thread (at most one slice).
    void stopNow();

private:
    struct Block {
        quint64 id;
        QByteArray bytes;
    };

    void run();
    WriteResult writeBlock(const QByteArray& bytes);
    void post(quint64 id, WriteResult result);
    // Worker: the UI thread's waiters look again.
    void wakeUiThread();
    void requestStop();

    SerialPortApi& m_api;
    sp_port* m_port = nullptr;
    int m_sliceMs;
    quint64 m_nextId = 0;
    // Writes waiting for their result; told on the UI thread when one came in.
    WaitList m_resultWaiters{this};
    // A close waiting for the worker to end.
    WaitList m_endWaiters{this};

    // Shared with the worker; guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Block> m_queue;
    std::map<quint64, WriteResult> m_results;
    bool m_stopRequested = false;

    // Read by the worker between slices without taking the lock.
    std::atomic<bool> m_stop{false};
    // Set by the worker as its very last step; see SerialPortReader.
    std::atomic<bool> m_workerDone{false};
    // Set by the worker just before it tells the UI thread it has ended.
    std::atomic<bool> m_workerEnding{false};
    QThread* m_thread = nullptr;
    bool m_closed = false;
    // How the worker tells the UI thread; its tasks are dropped with it.
    Inbox m_inbox;
};
