/*
 * Keeps one process per application folder by pairing a lock file with a local socket, both named
 * from a hash of the folder's path. claim() first tries the lock. The process that gets it removes
 * any leftover socket, listens, and answers later starts in onNewConnection(). A process that
 * loses sends its file list through handOver() as one compact JSON line and waits for the
 * acknowledgement line. It retries every 100 ms until the five-second window runs out, because the
 * owner may hold the lock before it listens. Each accepted request emits activationRequested()
 * with the absolute paths it carried.
 */
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <utility>

namespace {
// A request is a JSON array of paths on one line; anything longer is not ours.
constexpr qint64 maxRequestBytes = 4 * 1024 * 1024;
// Bounds the whole retry loop of claim() and also each wait for the write and for the answer
// inside handOver().
constexpr int handOverMs = 5000;
// Sent by the owner once a request is parsed. handOver() accepts only this exact byte sequence, so
// an answer with extra bytes counts as no answer.
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

QString folderKey(const QString& applicationFolder) {
    // The same folder reached by another spelling is the same folder.
    QString canonical = QFileInfo(applicationFolder).canonicalFilePath();
    // canonicalFilePath() is empty when the folder does not exist yet, so the key falls back to
    // the cleaned absolute path.
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QDir(applicationFolder).absolutePath());
    // Only the first 20 hex digits (80 bits) of the SHA-256 are kept, which keeps the socket and
    // lock names short.
    return QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(20));
}
} // namespace

SingleInstance::SingleInstance(const QString& applicationFolder, QString runtimeFolder,
                               QObject* parent)
    : QObject(parent) {
    // An empty argument selects the platform runtime folder; that location may itself be empty,
    // hence the second fallback.
    if (runtimeFolder.isEmpty())
        runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeFolder.isEmpty())
        runtimeFolder = QDir::tempPath();
    const QString base =
        QDir(runtimeFolder).filePath(QStringLiteral("ostrilo2-") + folderKey(applicationFolder));
    m_serverName = base + QStringLiteral(".sock");
    m_lockPath = base + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const QStringList& files, QString* error) {
    const QDeadlineTimer deadline(handOverMs);
    while (true) {
        m_lock = std::make_unique<QLockFile>(m_lockPath);
        // A lock left by a process that is gone is taken over at once.
        m_lock->setStaleLockTime(0);
        // A zero timeout makes the attempt return at once; the waiting is done by the outer loop
        // instead.
        if (m_lock->tryLock(0)) {
            // A socket file left by a crashed owner is ours to replace.
            QLocalServer::removeServer(m_serverName);
            m_server = new QLocalServer(this);
            // Restricts connections to the socket to the current user.
            m_server->setSocketOptions(QLocalServer::UserAccessOption);
            if (!m_server->listen(m_serverName)) {
                // The window still works alone; later starts will not find it.
                qWarning("Cannot listen on %s: %s", qPrintable(m_serverName),
                         qPrintable(m_server->errorString()));
            }
            connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
            return Claim::owner;
        }
        // The failed lock object is dropped, so the next pass builds a fresh one.
        m_lock.reset();
        QString reason;
        if (handOver(files, &reason))
            return Claim::handedOver;
        // The owner may still be starting (locked, not yet listening).
        if (deadline.hasExpired()) {
            if (error)
                *error = reason;
            return Claim::failed;
        }
        // Example: an owner that needs about 300 ms between locking and listening is reached on
        // roughly the fourth pass.
        QThread::msleep(100);
    }
}

bool SingleInstance::handOver(const QStringList& files, QString* error) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000)) {
        *error = socket.errorString();
        return false;
    }
    QByteArray request =
        QJsonDocument(QJsonArray::fromStringList(files)).toJson(QJsonDocument::Compact) + '\n';
    socket.write(request);
    if (!socket.waitForBytesWritten(handOverMs)) {
        *error = socket.errorString();
        return false;
    }
    QByteArray answer;
    const QDeadlineTimer deadline(handOverMs);
    // Reads until a newline arrives or the deadline passes. The remaining time is clamped to at
    // least 1 ms, because Qt treats -1 as waiting forever.
    while (!answer.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        answer += socket.readAll();
    }
    if (answer != acknowledgement) {
        *error = QStringLiteral("the running window did not answer");
        return false;
    }
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Checked before canReadLine(), so a peer that streams bytes without a newline is cut
            // off at the limit instead of being buffered further.
            if (socket->bytesAvailable() > maxRequestBytes) {
                socket->abort();
                return;
            }
            // A partial line stays buffered in the socket until the next readyRead.
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(maxRequestBytes);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            QStringList files;
            // Input that is not a JSON array is dropped without an acknowledgement, and that
            // includes a parse failure, which yields a null document. The sender then reports that
            // the window did not answer.
            if (!document.isArray()) {
                socket->abort();
                return;
            }
            // Non-string and relative entries are skipped silently. An empty list still activates
            // the window.
            for (const auto& value : std::as_const(document).array())
                if (value.isString() && QFileInfo(value.toString()).isAbsolute())
                    files << value.toString();
            // The acknowledgement goes out before the signal, so the sender can exit without
            // waiting for the window to handle the files.
            socket->write(acknowledgement);
            socket->disconnectFromServer();
            Q_EMIT activationRequested(files);
        });
    }
}
