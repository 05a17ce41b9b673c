#pragma once

#include "device/comm/comm_interface.h"
#include "device/comm/interface_settings.h"

#include <QAbstractSocket>
#include <QPointer>

class QTcpSocket;

// A TCP link over QTcpSocket, asynchronous on the UI thread. A connection
// that the device closes or resets, or that fails, while open raises the
// received stream's error event once (and reaches the error callback), after
// the last bytes received.
class TcpInterface : public CommInterface {
    Q_OBJECT
public:
    explicit TcpInterface(TcpSettings settings);
    ~TcpInterface() override;

    const TcpSettings& settings() const { return m_settings; }

    // Connects within 1 second (host names are resolved); a refusal fails at
    // once, without waiting for the time-out.
    QCoro::Task<bool> open(CommErrorCallback onError) override;
    QCoro::Task<void> close() override;
    bool isConnected() const override { return !m_socket.isNull(); }
    // Buffers the bytes for sending and completes at once. Fails when there
    // is no socket or the connection is no longer open; refused as
    // `bufferFull` when unsent bytes are waiting and these would take the
    // buffer past `maxPendingWriteBytes` (an empty buffer takes any block).
    QCoro::Task<WriteResult> write(QByteArray bytes) override;

    // A failed connect as the link's error, sorted by cause.
    static CommError connectError(QAbstractSocket::SocketError error, const QString& text);

    static constexpr int connectTimeoutMs = 1000;
    static constexpr qint64 readChunkBytes = 256 * 1024;
    static constexpr qint64 maxPendingWriteBytes = 4 * 1024 * 1024;

Q_SIGNALS:
    // Internal: the pending connect attempt succeeded or failed.
    void connectAttemptEnded();

private:
    void watchConnection(CommErrorCallback onError);
    void deliverReceived();

    TcpSettings m_settings;
    QPointer<QTcpSocket> m_socket;
    // The connection's end was reported.
    bool m_lost = false;
};
