#include "state/session_recorder.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "model/response_entries.h"
#include "state/device_connection.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

// The writer thread: takes what the UI thread queued, encodes it and writes
// it with one write(2) per wake-up.
class SessionRecorder::Writer {
public:
    // `failed` runs on the writer thread once, after a write failed.
    Writer(int fd, std::function<void()> failed)
        : m_fd(fd), m_failed(std::move(failed)), m_thread([this] { run(); }) {}

    // Writes everything queued, then ends the thread.
    ~Writer() {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void push(qint64 timeUs, CaptureDirection direction, const QByteArray& bytes, LineEnding ending,
              bool formatted) {
        std::unique_lock lock(m_mutex);
        // A disk slower than the link must not let the queue grow without
        // bound: past the limit the UI thread waits for the disk.
        m_progress.wait(lock, [&] { return m_queuedBytes < maxQueuedBytes || m_error; });
        if (m_error)
            return;
        m_queuedBytes += bytes.size();
        m_queue.push_back({timeUs, direction, ending, formatted, bytes});
        lock.unlock();
        m_wake.notify_one();
    }

    void drain() {
        std::unique_lock lock(m_mutex);
        m_progress.wait(lock, [&] { return (m_queue.empty() && !m_writing) || m_error; });
    }

    std::optional<QString> error() const {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    struct Item {
        qint64 timeUs;
        CaptureDirection direction;
        LineEnding ending;
        bool formatted; // `bytes` is a whole line already
        QByteArray bytes;
    };
    static constexpr qint64 maxQueuedBytes = qint64(64) << 20;
    static constexpr qsizetype pieceBytes = qsizetype(1) << 20;

    void run() {
        std::vector<Item> batch;
        QByteArray buffer;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_queue.empty() || m_closing; });
                if (m_queue.empty())
                    return;
                batch.swap(m_queue);
                m_writing = true;
            }
            // Encoded in pieces of about a mebibyte into one buffer kept for
            // the whole recording: it stays in cache, and no fresh pages
            // are faulted in and zeroed for every batch.
            qint64 taken = 0;
            std::optional<QString> failure;
            for (const Item& item : batch) {
                taken += item.bytes.size();
                // Copied, not shared: buffer += would share an empty buffer's
                // data with the item and give up the kept capacity.
                if (item.formatted)
                    buffer.append(item.bytes.constData(), item.bytes.size());
                else
                    CaptureWriter::appendDataLine(buffer, item.timeUs, item.direction, item.bytes,
                                                  item.ending);
                if (buffer.size() >= pieceBytes && !failure) {
                    failure = writeAll(buffer);
                    buffer.resize(0); // keeps the capacity
                }
            }
            batch.clear();
            if (!failure && !buffer.isEmpty())
                failure = writeAll(buffer);
            buffer.resize(0);
            // One very large chunk does not keep its buffer for the rest of the recording.
            if (buffer.capacity() > 4 * pieceBytes)
                buffer = QByteArray();
            {
                const std::lock_guard lock(m_mutex);
                m_writing = false;
                m_queuedBytes -= taken;
                if (failure) {
                    m_error = failure;
                    m_queue.clear();
                }
            }
            m_progress.notify_all();
            if (failure) {
                m_failed();
                return;
            }
        }
    }

    // Continues a short write (the disk just filled), so the reason comes
    // from the write that fails.
    std::optional<QString> writeAll(const QByteArray& bytes) const {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t written =
                ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? qt_error_string(errno) : QStringLiteral("nothing was written");
            done += written;
        }
        return std::nullopt;
    }

    const int m_fd;
    const std::function<void()> m_failed;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // something queued, or closing
    std::condition_variable m_progress; // a batch written, or the writer failed
    std::vector<Item> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closing = false;
    std::optional<QString> m_error;
    std::thread m_thread; // last: starts once the rest is built
};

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
        // The writer writes to the descriptor itself; no buffer in between.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_path = path;
            // The writer ends before the recorder (stop() joins it); the
            // queued call is dropped if the recorder goes first.
            m_writer = std::make_unique<Writer>(m_file.handle(), [this] {
                QMetaObject::invokeMethod(this, &SessionRecorder::onWriteFailed,
                                          Qt::QueuedConnection);
            });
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
    m_writer->drain();
    const std::optional<QString> failure = m_writer->error();
    m_writer.reset();
    m_file.close();
    if (failure) {
        reportFailure(*failure);
    } else {
        m_logger.info(QStringLiteral("Recording ended: ") + m_path);
        // Where it went and how much it holds, so the user can find it.
        const QString size =
            QLocale(QLocale::English, QLocale::UnitedStates)
                .formattedDataSize(QFileInfo(m_path).size(), 1, QLocale::DataSizeSIFormat);
        m_notices.showInfo(
            QString::fromLatin1(savedNotice).arg(QFileInfo(m_path).fileName(), size));
    }
    Q_EMIT changed();
}

void SessionRecorder::waitUntilWritten() {
    if (m_writer)
        m_writer->drain();
}

void SessionRecorder::append(qint64 timeUs, CaptureDirection direction, const QByteArray& bytes,
                             LineEnding ending) {
    if (m_writer)
        m_writer->push(timeUs, direction, bytes, ending, false);
}

void SessionRecorder::append(const QByteArray& line) {
    if (m_writer)
        m_writer->push(0, CaptureDirection::rx, line, LineEnding::none, true);
}

void SessionRecorder::onWriteFailed() {
    // A stop may have come first and said so already.
    if (!m_writer)
        return;
    const std::optional<QString> failure = m_writer->error();
    if (!failure)
        return;
    m_writer.reset();
    m_file.close();
    reportFailure(*failure);
    Q_EMIT changed();
}

void SessionRecorder::reportFailure(const QString& reason) {
    // What is in the file stays; a cut last line is skipped by readers.
    const QString shown = QDir::toNativeSeparators(m_path);
    m_logger.error(QStringLiteral("Recording stopped, cannot write %1: %2").arg(shown, reason));
    m_notices.showError(QString::fromLatin1(writeFailedNotice).arg(shown, reason));
}

void SessionRecorder::onReceived(const QByteArray& chunk) {
    if (isRecording())
        append(ResponseEntries::nowUs(), CaptureDirection::rx, chunk, LineEnding::none);
}

void SessionRecorder::onWritten(const QByteArray& bytes, LineEnding ending, qint64 startedUs) {
    if (isRecording())
        append(startedUs, CaptureDirection::tx, bytes, ending);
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
