#pragma once

#include "core/wait_list.h"
#include "device/comm/comm_error.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <qcoro/qcorotask.h>

class Inbox;
class QThread;
class RxStream;
class SerialPortApi;
struct sp_port;

// Background reader of one open serial port. A worker thread waits for the
// receive event (at most `waitMs` at a time), reads what is waiting into the
// link's RxStream (which cuts the lines and wakes the UI thread) and pauses
// while the stream has no room: the port's buffers hold what comes meanwhile.
// A negative count of waiting bytes (the port failed) is delivered as
// `error` and stops the worker. Everything the worker tells the UI thread
// goes through `inbox`, so `error` and `finished` come after every byte read
// before them. The object itself lives on the UI thread.
class SerialPortReader : public QObject {
    Q_OBJECT
public:
    SerialPortReader(SerialPortApi& api, sp_port* port, int waitMs, RxStream& stream, Inbox& inbox);
    // Stops and joins a worker that is still running (blocks for at most one wait).
    ~SerialPortReader() override;

    void start();
    // Stops the worker without blocking the UI thread, then ends the stream:
    // `finished` follows every chunk already delivered.
    QCoro::Task<void> close();
    bool isRunning() const;
    // Any thread: the worker looks at the stream again (room came back).
    void wake();

Q_SIGNALS:
    void error(const CommError& error);
    void finished();

private:
    void run();
    // Worker: waits until woken, stopped or `ms` passed.
    void pause(int ms);
    void stopWorker();

    SerialPortApi& m_api;
    sp_port* m_port;
    int m_waitMs;
    RxStream& m_stream;
    Inbox& m_inbox;
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_woken = false;
    // Set by the worker as its very last step and read after waiting for it.
    // QThread's wait synchronises through a futex ThreadSanitizer cannot see;
    // this pair makes the hand-over of the port and the API visible to it.
    std::atomic<bool> m_workerDone{false};
    // Set by the worker just before it tells the UI thread it has ended.
    std::atomic<bool> m_workerEnding{false};
    QThread* m_thread = nullptr;
    // A close waiting for the worker to end.
    WaitList m_endWaiters{this};
    bool m_closed = false;
    // Gone with this object: inbox tasks of a reader already destroyed do nothing.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
