#include "device/comm/tcp_interface.h"

#include "device/comm/tcp_io.h"

#include <QDebug>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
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

// Going away is not the link failing: nothing is reported, the I/O thread
// just stops.
TcpInterface::~TcpInterface() = default;

QCoro::Task<bool> TcpInterface::open(CommErrorCallback onError) {
    if (m_io)
        co_return true;
    // Only ever released with deleteLater, so no coroutine or signal
    // handler sees it vanish.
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

    // The I/O thread takes over a descriptor of its own for the connection;
    // the socket object lets go of its one without ending the connection.
    int fd = -1;
    if (socket->state() == QAbstractSocket::ConnectedState)
        fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        CommError error;
        if (m_settings.ipPort <= 0 || m_settings.ipPort > 65535)
            error = CommError::other(QStringLiteral("invalid port %1").arg(m_settings.ipPort),
                                     CommFailure::invalidPort);
        else if (socket->state() == QAbstractSocket::ConnectedState)
            error = CommError::other(qt_error_string(errno));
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
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Bytes the socket object already took in come first.
    const QByteArray early = socket->readAll();
    socket->abort();
    socket->deleteLater();
    if (!early.isEmpty()) {
        qsizetype capacity = 0;
        for (qsizetype at = 0; at < early.size();) {
            char* to = m_rx.readSpace(&capacity);
            const qsizetype n = std::min(capacity, early.size() - at);
            std::memcpy(to, early.constData() + at, size_t(n));
            m_rx.commit(n, RxStream::nowUs());
            at += n;
        }
    }
    m_onError = std::move(onError);
    m_lost = false;
    m_closing = false;
    m_io = std::make_unique<TcpIo>(fd, m_rx, [this](const CommError& error) {
        m_inbox.post([this, error] { onLost(error); });
    });
    co_return true;
}

bool TcpInterface::hasSeenEnd() const {
    return m_io && m_io->hasFailed();
}

void TcpInterface::wakeIo() {
    if (m_io)
        m_io->wake();
}

// The connection ending while open - the device closed or reset it, or the
// network failed - is the link failing: the error event of the received
// stream, raised once, after every byte that had arrived.
void TcpInterface::onLost(const CommError& error) {
    if (m_lost || m_closing)
        return;
    m_lost = true;
    qWarning().noquote() << "TCP connection to" << m_settings.ipAddr << m_settings.ipPort
                         << "lost:" << error.message;
    if (m_onError)
        m_onError(error);
    Q_EMIT rxError(error);
}

QCoro::Task<void> TcpInterface::close() {
    if (!m_io)
        co_return;
    m_closing = true;
    // Unsent bytes go out first, for at most the connect time-out.
    m_io->finish(connectTimeoutMs, [this] { m_inbox.post([this] { m_endWaiters.notify(); }); });
    while (m_io && !m_io->hasEnded())
        co_await m_endWaiters.wait();
    m_io.reset();
}

QCoro::Task<WriteResult> TcpInterface::write(QByteArray bytes) {
    if (!m_io)
        co_return WriteResult::failed();
    bool lost = false;
    if (!m_io->send(bytes, maxPendingWriteBytes, &lost)) {
        // A device that closed the connection: bytes written would be lost
        // silently. One that stops reading would otherwise let the queue grow
        // without end; a block is refused whole, never cut.
        if (lost || m_closing) {
            qWarning().noquote() << "Cannot write to TCP socket:"
                                 << "connection closed by the device";
            co_return WriteResult::failed();
        }
        qWarning().noquote() << "Cannot write to TCP socket: bytes still unsent,"
                             << "the device is not reading";
        co_return WriteResult::bufferFull();
    }
    co_return WriteResult::written(bytes.size());
}
