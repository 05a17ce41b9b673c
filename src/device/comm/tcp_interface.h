#pragma once

#include "device/comm/comm_interface.h"
#include "device/comm/interface_settings.h"

#include <QPointer>

class QTcpSocket;

// A TCP link over QTcpSocket, asynchronous on the UI thread. The received
// stream never ends by itself: a device that closes the connection is not
// reported; a connection that fails reaches the error callback.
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
    // Buffers the bytes for sending. False when there is no socket or the
    // connection is no longer open (the device closed it).
    bool write(const QByteArray& bytes) override;

    static constexpr int connectTimeoutMs = 1000;
    static constexpr qint64 readChunkBytes = 256 * 1024;

Q_SIGNALS:
    // Internal: the pending connect attempt succeeded or failed.
    void connectAttemptEnded();

private:
    void handleConnectionError(CommErrorCallback onError);

    TcpSettings m_settings;
    QPointer<QTcpSocket> m_socket;
};
