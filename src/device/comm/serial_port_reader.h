#pragma once

#include "core/wait_list.h"
#include "device/comm/comm_error.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <qcoro/qcorotask.h>

class QThread;
class SerialPortApi;
struct sp_port;

// Background reader of one open serial port. A worker thread waits for the
// receive event (at most `waitMs` at a time), reads exactly what is waiting
// and hands each chunk to the UI thread through queued signals, in arrival
// order. A negative count of waiting bytes (the port failed) is delivered as
// `error` and stops the worker. The object itself lives on the UI thread.
class SerialPortReader : public QObject {
    Q_OBJECT
public:
    SerialPortReader(SerialPortApi& api, sp_port* port, int waitMs);
    // Stops and joins a worker that is still running (blocks for at most one wait).
    ~SerialPortReader() override;

    void start();
    // Stops the worker without blocking the UI thread, then ends the stream:
    // `finished` follows every chunk already delivered.
    QCoro::Task<void> close();
    bool isRunning() const;

Q_SIGNALS:
    void data(const QByteArray& chunk);
    void error(const CommError& error);
    void finished();
    // Internal: the worker has ended. Emitted on the worker, taken through a
    // queued connection made on the UI thread.
    void workerEnded();

private:
    void run();

    SerialPortApi& m_api;
    sp_port* m_port;
    int m_waitMs;
    std::atomic<bool> m_stop{false};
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
};
