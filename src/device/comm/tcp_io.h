#pragma once

#include "device/comm/comm_error.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class RxStream;

// The I/O thread of one TCP connection: waits on the socket with poll(2),
// reads into the link's RxStream while it has room, and sends the bytes
// queued by send(). Owns the socket descriptor and closes it when it goes.
// `lost` runs on the I/O thread, once, when the connection ends or fails
// (after every byte read before it was committed).
class TcpIo {
public:
    TcpIo(int fd, RxStream& stream, std::function<void(const CommError&)> lost);
    // Stops the thread at once (unsent bytes are dropped) and closes the socket.
    ~TcpIo();
    TcpIo(const TcpIo&) = delete;
    TcpIo& operator=(const TcpIo&) = delete;

    // Any thread. Queues bytes unless the queue holds more than `limit`
    // already (a non-empty queue refuses a block that would pass it); false
    // when refused. `*lost` tells that the connection is gone.
    bool send(const QByteArray& bytes, qint64 limit, bool* lost);
    // Any thread: the thread looks at its stream's configuration and room.
    void wake();
    // Any thread: sends what is queued for at most `ms`, then ends the
    // thread, which calls `ended` as its last step.
    void finish(int ms, std::function<void()> ended);
    // Any thread: true once the thread has seen the connection end.
    bool hasFailed() const { return m_failedSeen.load(std::memory_order_acquire); }
    // True once the thread has called `ended`.
    bool hasEnded() const { return m_hasEnded.load(std::memory_order_acquire); }

private:
    void run();
    void readSome();
    void sendSome();
    void fail(const QString& reason);

    const int m_fd;
    int m_wakeFd = -1;
    RxStream& m_stream;
    const std::function<void(const CommError&)> m_lost;
    std::mutex m_mutex;
    QByteArray m_out;         // queued by send()
    qint64 m_sendingLeft = 0; // of m_sending, not yet sent
    bool m_stopping = false;
    qint64 m_stopDeadlineUs = 0;
    bool m_failed = false;
    bool m_writeFailed = false;
    std::function<void()> m_ended;
    // I/O thread only: the block being sent.
    QByteArray m_sending;
    qsizetype m_sent = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failedSeen{false};
    std::atomic<bool> m_hasEnded{false};
    std::thread m_thread;
};
