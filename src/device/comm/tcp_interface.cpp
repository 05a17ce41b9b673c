#include "device/comm/tcp_interface.h"

#include <QDebug>
#include <QTcpSocket>
#include <chrono>
#include <qcoro/qcorosignal.h>

CommError TcpInterface::connectError(QAbstractSocket::SocketError error, const QString& text) {
    CommFailure failure = CommFailure::other;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        failure = CommFailure::refused;
        break;
    case QAbstractSocket::HostNotFoundError:
        failure = CommFailure::hostNotFound;
        break;
    case QAbstractSocket::SocketTimeoutError:
        failure = CommFailure::timedOut;
        break;
    case QAbstractSocket::SocketAccessError:
        failure = CommFailure::permissionDenied;
        break;
    case QAbstractSocket::AddressInUseError:
        failure = CommFailure::busy;
        break;
    case QAbstractSocket::NetworkError:
        // One code for several system errors; the text still tells them
        // apart (Qt's own, untranslated: no translator is installed).
        if (text.contains(QLatin1String("unreachable"), Qt::CaseInsensitive))
            failure = CommFailure::noRoute;
        else if (text.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            failure = CommFailure::timedOut;
        break;
    default:
        break;
    }
    return CommError::other(text, failure);
}

TcpInterface::TcpInterface(TcpSettings settings) : m_settings(std::move(settings)) {
}

TcpInterface::~TcpInterface() {
    if (m_socket) {
        // Going away is not the link failing: whoever listened may be gone.
        disconnect(m_socket.data(), nullptr, this, nullptr);
        m_socket->abort();
    }
}

QCoro::Task<bool> TcpInterface::open(CommErrorCallback onError) {
    if (m_socket)
        co_return true;
    // Owned by this interface; only ever released with deleteLater, so no
    // coroutine or signal handler sees it vanish.
    auto* socket = new QTcpSocket(this);
    // Race success and failure against the time-out: a refused connection
    // must fail at once, not after the full second.
    const auto onConnected =
        connect(socket, &QTcpSocket::connected, this, &TcpInterface::connectAttemptEnded);
    const auto onFailed =
        connect(socket, &QTcpSocket::errorOccurred, this, &TcpInterface::connectAttemptEnded);
    if (m_settings.ipPort > 0 && m_settings.ipPort <= 65535)
        socket->connectToHost(m_settings.ipAddr, static_cast<quint16>(m_settings.ipPort));
    if (socket->state() != QAbstractSocket::ConnectedState &&
        socket->state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(this, &TcpInterface::connectAttemptEnded,
                       std::chrono::milliseconds(connectTimeoutMs));
    disconnect(onConnected);
    disconnect(onFailed);

    if (socket->state() != QAbstractSocket::ConnectedState) {
        CommError error;
        if (m_settings.ipPort <= 0 || m_settings.ipPort > 65535)
            error = CommError::other(QStringLiteral("invalid port %1").arg(m_settings.ipPort),
                                     CommFailure::invalidPort);
        else if (socket->error() == QAbstractSocket::UnknownSocketError)
            error = CommError::other(QStringLiteral("connection timed out"), CommFailure::timedOut);
        else
            error = connectError(socket->error(), socket->errorString());
        socket->abort();
        socket->deleteLater();
        qWarning().noquote() << "Cannot connect to" << m_settings.ipAddr << m_settings.ipPort << ":"
                             << error.message;
        if (onError)
            onError(error);
        co_return false;
    }

    m_socket = socket;
    // Take a fast stream in bounded bites: the event loop gets a turn (and
    // the window a frame) between them instead of after megabytes at once.
    socket->setReadBufferSize(readChunkBytes);
    connect(socket, &QTcpSocket::readyRead, this, &TcpInterface::deliverReceived);
    watchConnection(std::move(onError));
    co_return true;
}

void TcpInterface::deliverReceived() {
    if (!m_socket)
        return;
    const QByteArray chunk = m_socket->readAll();
    if (!chunk.isEmpty())
        Q_EMIT dataReceived(chunk);
}

// The connection ending while open - the device closed or reset it, or the
// network failed - is the link failing: the error event of the received
// stream, raised once, after every byte that had arrived.
void TcpInterface::watchConnection(CommErrorCallback onError) {
    const auto lost = [this, onError = std::move(onError)](const QString& reason) {
        if (m_lost)
            return;
        m_lost = true;
        deliverReceived();
        qWarning().noquote() << "TCP connection to" << m_settings.ipAddr << m_settings.ipPort
                             << "lost:" << reason;
        const CommError error = CommError::other(reason);
        if (onError)
            onError(error);
        Q_EMIT rxError(error);
    };
    connect(m_socket.data(), &QTcpSocket::errorOccurred, this,
            [this, lost](QAbstractSocket::SocketError) {
                lost(m_socket ? m_socket->errorString() : QStringLiteral("socket error"));
            });
    connect(m_socket.data(), &QTcpSocket::disconnected, this,
            [lost] { lost(QStringLiteral("connection closed by the device")); });
}

QCoro::Task<void> TcpInterface::close() {
    QPointer<QTcpSocket> socket = m_socket;
    if (!socket)
        co_return;
    try {
        disconnect(socket, nullptr, this, nullptr);
        socket->disconnectFromHost();
        if (socket && socket->state() != QAbstractSocket::UnconnectedState)
            co_await qCoro(socket.data(), &QTcpSocket::disconnected,
                           std::chrono::milliseconds(connectTimeoutMs));
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
        m_socket.clear();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Cannot close TCP socket:" << e.what();
    }
}

QCoro::Task<WriteResult> TcpInterface::write(QByteArray bytes) {
    if (!m_socket)
        co_return WriteResult::failed();
    // A device that closed the connection leaves the socket set but closed;
    // bytes written there would be lost silently.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        qWarning().noquote() << "Cannot write to TCP socket:"
                             << "connection closed by the device";
        co_return WriteResult::failed();
    }
    // A device that stops reading would otherwise let the buffer grow
    // without end; a block is refused whole, never cut.
    const qint64 pending = m_socket->bytesToWrite();
    if (pending > 0 && pending + bytes.size() > maxPendingWriteBytes) {
        qWarning().noquote() << "Cannot write to TCP socket:" << pending
                             << "bytes still unsent, the device is not reading";
        co_return WriteResult::bufferFull();
    }
    if (m_socket->write(bytes) < 0) {
        qWarning().noquote() << "Cannot write to TCP socket:" << m_socket->errorString();
        co_return WriteResult::failed();
    }
    co_return WriteResult::written(bytes.size());
}
