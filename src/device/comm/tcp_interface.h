#pragma once

#include "core/wait_list.h"
#include "device/comm/comm_interface.h"
#include "device/comm/interface_settings.h"

#include <QAbstractSocket>
#include <memory>

class TcpIo;

// A TCP link. QTcpSocket makes the connection (host names are resolved);
// once it stands, the link's I/O thread owns the socket: it reads, cuts lines
// (RxStream) and sends what write() queued. A connection that the device
// closes or resets, or that fails, while open raises the received stream's
// error event once (and reaches the error callback), after the last bytes
// received.
class TcpInterface : public CommInterface {
    Q_OBJECT
public:
    explicit TcpInterface(TcpSettings settings);
    ~TcpInterface() override;

    const TcpSettings& settings() const { return m_settings; }

    // Connects within 1 second (host names are resolved); a refusal fails at
    // once, without waiting for the time-out.
    QCoro::Task<bool> open(CommErrorCallback onError) override;
    // Sends what is still queued (for at most a second), then closes.
    QCoro::Task<void> close() override;
    bool isConnected() const override { return m_io != nullptr; }
    // True once the I/O thread has seen the connection end, which the UI
    // thread hears of on its next turn (rxError).
    bool hasSeenEnd() const;
    // Queues the bytes for the I/O thread and completes at once. Fails when
    // there is no connection or it is no longer open; refused as
    // `bufferFull` when unsent bytes are waiting and these would take the
    // queue past `maxPendingWriteBytes` (an empty queue takes any block).
    QCoro::Task<WriteResult> write(QByteArray bytes) override;

    // A failed connect as the link's error, sorted by cause.
    static CommError connectError(QAbstractSocket::SocketError error, const QString& text);

    static constexpr int connectTimeoutMs = 1000;
    static constexpr qint64 maxPendingWriteBytes = 4 * 1024 * 1024;

Q_SIGNALS:
    // Internal: the pending connect attempt succeeded or failed.
    void connectAttemptEnded();

protected:
    void wakeIo() override;

private:
    void onLost(const CommError& error);

    TcpSettings m_settings;
    CommErrorCallback m_onError;
    std::unique_ptr<TcpIo> m_io;
    // The connection's end was reported.
    bool m_lost = false;
    bool m_closing = false;
    // A close waiting for the I/O thread to end.
    WaitList m_endWaiters{this};
};
