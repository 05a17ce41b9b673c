#include "state/session_recorder.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "model/response_entries.h"
#include "state/device_connection.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

SessionRecorder::SessionRecorder(DeviceConnection& connection, const Platform& platform,
                                 Logger& logger, NoticeQueue& notices)
    : m_connection(connection), m_platform(platform), m_logger(logger), m_notices(notices) {
    connect(&connection, &DeviceConnection::received, this, &SessionRecorder::onReceived);
    connect(&connection, &DeviceConnection::bytesWritten, this, &SessionRecorder::onWritten);
    connect(&connection, &DeviceConnection::linkOpened, this, &SessionRecorder::onOpened);
    connect(&connection, &DeviceConnection::linkClosed, this, &SessionRecorder::onClosed);
    connect(&connection, &DeviceConnection::linkLost, this, &SessionRecorder::onLost);
}

SessionRecorder::~SessionRecorder() {
    stop();
}

QString SessionRecorder::folder() const {
    return getApplicationDirectory(m_platform, QLatin1String(CaptureFormat::folder));
}

bool SessionRecorder::start() {
    if (isRecording())
        return true;
    const QDateTime started = QDateTime::currentDateTime();
    const qint64 startedUs = ResponseEntries::nowUs();
    const QString dir = folder();
    QString reason;
    if (!QDir().mkpath(dir)) {
        reason = QStringLiteral("cannot create folder %1").arg(QDir::toNativeSeparators(dir));
    } else {
        // Two recordings started in the same second get their own files.
        const QString base = CaptureFormat::fileName(started);
        QString path = dir + base;
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = dir + QFileInfo(base).completeBaseName() + QStringLiteral("_%1.").arg(n) +
                   QLatin1String(CaptureFormat::extension);
        m_file.setFileName(path);
        // Unbuffered: every line is one write(2), in the kernel at once.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_path = path;
        } else {
            reason =
                QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), m_file.errorString());
        }
    }
    if (!reason.isEmpty()) {
        m_logger.error(QStringLiteral("Cannot start recording: ") + reason);
        m_notices.showError(QString::fromLatin1(startFailedNotice).arg(reason));
        return false;
    }
    m_logger.info(QStringLiteral("Recording to ") + m_path);
    m_linkOpenMarked = false;
    append(CaptureWriter::headerLine(startedUs, started));
    // A link already open is marked, so the file says where its bytes came from.
    if (isRecording() && m_connection.connectionState() == DeviceConnectionState::connected)
        onOpened();
    Q_EMIT changed();
    return isRecording();
}

void SessionRecorder::stop() {
    if (!isRecording())
        return;
    append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::end));
    if (m_file.isOpen()) {
        m_file.close();
        m_logger.info(QStringLiteral("Recording ended: ") + m_path);
    }
    Q_EMIT changed();
}

void SessionRecorder::append(const QByteArray& line) {
    if (!m_file.isOpen())
        return;
    // One write(2) in the common case; a short one (the disk just filled)
    // is continued, so the reason comes from the write that fails.
    qint64 done = 0;
    while (done < line.size()) {
        const qint64 written = m_file.write(line.constData() + done, line.size() - done);
        if (written <= 0)
            break;
        done += written;
    }
    if (done == line.size())
        return;
    // What is in the file stays; a cut last line is skipped by readers.
    const QString reason = m_file.errorString();
    m_file.close();
    const QString shown = QDir::toNativeSeparators(m_path);
    m_logger.error(QStringLiteral("Recording stopped, cannot write %1: %2").arg(shown, reason));
    m_notices.showError(QString::fromLatin1(writeFailedNotice).arg(shown, reason));
    Q_EMIT changed();
}

void SessionRecorder::onReceived(const QByteArray& chunk) {
    if (isRecording())
        append(CaptureWriter::dataLine(ResponseEntries::nowUs(), CaptureDirection::rx, chunk));
}

void SessionRecorder::onWritten(const QByteArray& bytes, LineEnding ending, qint64 startedUs) {
    if (isRecording())
        append(CaptureWriter::dataLine(startedUs, CaptureDirection::tx, bytes, ending));
}

void SessionRecorder::onOpened() {
    if (!isRecording())
        return;
    m_linkOpenMarked = true;
    append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::connect, linkName()));
}

void SessionRecorder::onClosed() {
    if (!isRecording() || !m_linkOpenMarked)
        return;
    m_linkOpenMarked = false;
    append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::disconnect));
}

void SessionRecorder::onLost() {
    if (isRecording())
        append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::linkLost));
}

QString SessionRecorder::linkName() const {
    const auto& settings = m_connection.connectionSettings();
    if (!settings)
        return {};
    if (settings->connType == ConnectionType::serial)
        return QStringLiteral("%1 @ %2 baud")
            .arg(settings->serialPort.value_or(QString()))
            .arg(settings->baudrate);
    return settings->ipAddr.value_or(QString()) + ':' +
           (settings->ipPort ? QString::number(*settings->ipPort) : QString());
}
