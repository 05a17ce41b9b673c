#include "state/session_recorder.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "device/comm/rx_stream.h"
#include "model/response_entries.h"
#include "state/device_connection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {
std::atomic<bool> writersPausedForTesting{false};
} // namespace

void SessionRecorder::pauseWritersForTesting(bool paused) {
    writersPausedForTesting.store(paused);
}

// The writer thread of one recording: takes what was queued (received
// chunks from the link's I/O thread, sent blocks and markers from the UI
// thread), encodes it and writes it with one write(2) per wake-up. Owns the
// file's descriptor and closes it when it ends. `ended` runs on its thread
// as the very last step, after a failure or once finish() drained the queue.
class SessionRecorder::Writer {
public:
    Writer(int fd, QString path, std::function<void(Writer*)> ended)
        : m_fd(fd), m_path(std::move(path)), m_ended(std::move(ended)),
          m_thread([this] { run(); }) {}

    ~Writer() {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    const QString& path() const { return m_path; }

    // Any thread.
    void push(qint64 timeUs, CaptureDirection direction, const QByteArray& bytes, LineEnding ending,
              bool formatted, const QByteArray& linkField = {}) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_error || m_closing)
                return;
            m_queuedBytes += bytes.size();
            m_queue.push_back(
                {timeUs, direction, ending, formatted, bytes, {}, linkField, nullptr});
        }
        m_wake.notify_one();
    }
    // A link's I/O thread: one read, shared, not copied. Held back while
    // `held` (a command is being written on that link, `owner`), in order.
    void pushRead(const RxRead& read, bool held, const QByteArray& linkField, const void* owner) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_error || m_closing)
                return;
            m_queuedBytes += read.size;
            Item item{
                read.timeUs, CaptureDirection::rx, LineEnding::none, false, {}, read, linkField,
                owner};
            if (held) {
                m_held.push_back(std::move(item));
                return;
            }
            m_queue.push_back(std::move(item));
        }
        m_wake.notify_one();
    }
    // Queues the reads held for `owner`'s command, in order; another link's
    // stay held until its own command is written.
    void releaseHeld(const void* owner) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_held.empty())
                return;
            std::vector<Item> kept;
            for (Item& item : m_held)
                (item.owner == owner ? m_queue : kept).push_back(std::move(item));
            m_held.swap(kept);
        }
        m_wake.notify_one();
    }
    // The link's I/O thread: false (and `wake` kept for later) while the
    // queue holds maxQueuedBytes.
    bool hasRoom(const std::function<void()>& wake) {
        const std::lock_guard lock(m_mutex);
        if (m_queuedBytes < maxQueuedBytes || m_error || m_closing)
            return true;
        m_roomWake = wake;
        return false;
    }
    // Writes what is queued, then ends.
    void finish() {
        std::function<void()> wake;
        {
            const std::lock_guard lock(m_mutex);
            for (Item& item : m_held)
                m_queue.push_back(std::move(item));
            m_held.clear();
            m_closing = true;
            wake = std::exchange(m_roomWake, nullptr);
        }
        m_wake.notify_one();
        if (wake)
            wake();
    }
    // Blocks until everything queued is written, or the writer failed.
    void drain() {
        std::unique_lock lock(m_mutex);
        m_progress.wait(lock, [&] { return (m_queue.empty() && !m_writing) || m_error || m_done; });
    }
    // Blocks until the thread has ended.
    void waitUntilEnded() {
        std::unique_lock lock(m_mutex);
        m_progress.wait(lock, [&] { return m_done; });
    }
    std::optional<QString> error() const {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }
    qint64 queuedBytes() const {
        const std::lock_guard lock(m_mutex);
        return m_queuedBytes;
    }

    // Past this the link stops reading; below half of it, it reads again.
    static constexpr qint64 maxQueuedBytes = qint64(16) << 20;

private:
    struct Item {
        qint64 timeUs;
        CaptureDirection direction;
        LineEnding ending;
        bool formatted; // `bytes` is a whole line already
        QByteArray bytes;
        RxRead read;          // a received chunk, when `bytes` is empty
        QByteArray linkField; // `,"link_name":"…"` or empty
        const void* owner;    // the tap of a held read
        QByteArrayView view() const { return read.buffer ? read.bytes() : QByteArrayView(bytes); }
    };
    static constexpr qsizetype pieceBytes = qsizetype(1) << 20;

    void run() {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "recorder");
#endif
        std::vector<Item> batch;
        QByteArray buffer;
        std::optional<QString> failure;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_queue.empty() || m_closing; });
                while (writersPausedForTesting.load()) {
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    lock.lock();
                }
                if (m_queue.empty())
                    break;
                batch.swap(m_queue);
                m_writing = true;
            }
            // Encoded in pieces of about a mebibyte into one buffer kept for
            // the whole recording: it stays in cache, and no fresh pages
            // are faulted in and zeroed for every batch.
            qint64 taken = 0;
            for (const Item& item : batch) {
                const QByteArrayView bytes = item.view();
                taken += bytes.size();
                if (item.formatted)
                    buffer.append(bytes.data(), bytes.size());
                else
                    CaptureWriter::appendDataLine(buffer, item.timeUs, item.direction, bytes,
                                                  item.ending, item.linkField);
                if (buffer.size() >= pieceBytes && !failure) {
                    failure = writeAll(buffer);
                    buffer.resize(0); // keeps the capacity
                }
            }
            batch.clear(); // lets go of the link's buffers
            if (!failure && !buffer.isEmpty())
                failure = writeAll(buffer);
            buffer.resize(0);
            // One very large chunk does not keep its buffer for the rest of the recording.
            if (buffer.capacity() > 4 * pieceBytes)
                buffer = QByteArray();
            std::function<void()> wake;
            {
                const std::lock_guard lock(m_mutex);
                m_writing = false;
                m_queuedBytes -= taken;
                if (failure) {
                    m_error = failure;
                    m_queue.clear();
                    m_held.clear();
                }
                if (m_queuedBytes < maxQueuedBytes / 2 || failure)
                    wake = std::exchange(m_roomWake, nullptr);
            }
            m_progress.notify_all();
            if (wake)
                wake();
            if (failure)
                break;
        }
        ::close(m_fd);
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_progress.notify_all();
        m_ended(this);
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
    const QString m_path;
    const std::function<void(Writer*)> m_ended;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // something queued, or closing
    std::condition_variable m_progress; // a batch written, the writer failed or ended
    std::vector<Item> m_queue;
    std::vector<Item> m_held;
    qint64 m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closing = false;
    bool m_done = false;
    std::optional<QString> m_error;
    std::function<void()> m_roomWake;
    std::thread m_thread; // last: starts once the rest is built
};

// What one link's I/O thread sees: hands each read to the running
// recording's writer with the link's name field, and holds reads back while
// the UI thread asks.
class SessionRecorder::Tap : public ReceiveTap {
public:
    void setWriter(std::shared_ptr<Writer> writer) {
        const std::lock_guard lock(m_mutex);
        if (m_writer)
            m_writer->releaseHeld(this);
        m_writer = std::move(writer);
    }
    void setLinkField(const QByteArray& field) {
        const std::lock_guard lock(m_mutex);
        m_linkField = field;
    }
    void received(const RxRead& read) override {
        const std::lock_guard lock(m_mutex);
        if (m_writer)
            m_writer->pushRead(read, m_holds > 0, m_linkField, this);
    }
    bool hasRoom(const std::function<void()>& wake) override {
        const std::lock_guard lock(m_mutex);
        return !m_writer || m_writer->hasRoom(wake);
    }
    void hold(bool on) override {
        const std::lock_guard lock(m_mutex);
        m_holds = std::max(0, m_holds + (on ? 1 : -1));
        if (m_holds == 0 && m_writer)
            m_writer->releaseHeld(this);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Writer> m_writer;
    QByteArray m_linkField;
    int m_holds = 0;
};

// A recorded link: its tap, its name and whether its connect was marked.
struct SessionRecorder::Link {
    DeviceConnection* connection;
    QString name;
    std::shared_ptr<Tap> tap;
    // The name field its lines carry; empty while the recorder has one link.
    QByteArray field;
    // A connect marker was the last link marker written, so a close gets
    // its disconnect marker (a connect that failed gets none).
    bool openMarked = false;
};

SessionRecorder::SessionRecorder(const Platform& platform, Logger& logger, NoticeQueue& notices)
    : m_platform(platform), m_logger(logger), m_notices(notices) {
}

SessionRecorder::SessionRecorder(DeviceConnection& connection, const Platform& platform,
                                 Logger& logger, NoticeQueue& notices)
    : SessionRecorder(platform, logger, notices) {
    addLink(connection, QString());
}

void SessionRecorder::setLinks(const std::vector<RecordedLink>& links) {
    for (const RecordedLink& given : links) {
        const auto known = std::find_if(m_links.begin(), m_links.end(), [&](const auto& link) {
            return link->connection == given.connection;
        });
        if (known == m_links.end())
            addLink(*given.connection, given.name);
        else
            (*known)->name = given.name;
    }
    updateLinkFields();
}

void SessionRecorder::addLink(DeviceConnection& connection, const QString& name) {
    m_links.push_back(std::make_unique<Link>(Link{&connection, name, std::make_shared<Tap>(), {}}));
    Link& link = *m_links.back();
    connection.setReceiveTap(link.tap);
    connect(&connection, &DeviceConnection::bytesWritten, this,
            [this, &link](const QByteArray& bytes, LineEnding ending, qint64 startedUs) {
                onWritten(link, bytes, ending, startedUs);
            });
    connect(&connection, &DeviceConnection::linkOpened, this, [this, &link] { onOpened(link); });
    connect(&connection, &DeviceConnection::linkClosed, this, [this, &link] { onClosed(link); });
    connect(&connection, &DeviceConnection::linkLost, this, [this, &link] { onLost(link); });
    updateLinkFields();
    if (isRecording()) {
        // A link added while recording is recorded from here on.
        if (connection.connectionState() == DeviceConnectionState::connected)
            onOpened(link);
        link.tap->setWriter(m_writer);
    }
}

void SessionRecorder::updateLinkFields() {
    for (const auto& link : m_links) {
        link->field = m_links.size() > 1 ? CaptureWriter::linkNameField(link->name) : QByteArray();
        link->tap->setLinkField(link->field);
    }
}

SessionRecorder::~SessionRecorder() {
    stop();
    for (const auto& link : m_links)
        link->tap->setWriter(nullptr);
    // The files are complete before the program goes on to end.
    for (const std::shared_ptr<Writer>& writer : m_finishing)
        writer->waitUntilEnded();
    m_finishing.clear();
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
        QFile file(path);
        // The writer writes to a descriptor of its own; no buffer in between.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            const int fd = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                reason = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path),
                                                      qt_error_string(errno));
            } else {
                m_path = path;
                m_writer = std::make_shared<Writer>(fd, path, [this](Writer* writer) {
                    m_inbox.post([this, writer] { onWriterEnded(writer); });
                });
            }
        } else {
            reason =
                QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        }
    }
    if (!reason.isEmpty()) {
        m_logger.error(QStringLiteral("Cannot start recording: ") + reason);
        m_notices.showError(QString::fromLatin1(startFailedNotice).arg(reason));
        return false;
    }
    m_logger.info(QStringLiteral("Recording to ") + m_path);
    append(CaptureWriter::headerLine(startedUs, started));
    for (const auto& link : m_links) {
        link->openMarked = false;
        // A link already open is marked, so the file says where its bytes came from.
        if (link->connection->connectionState() == DeviceConnectionState::connected)
            onOpened(*link);
        // Received chunks from here on.
        link->tap->setWriter(m_writer);
    }
    Q_EMIT changed();
    return isRecording();
}

void SessionRecorder::stop() {
    if (!isRecording())
        return;
    // Chunks held for a command being written go in before the end.
    for (const auto& link : m_links)
        link->tap->setWriter(nullptr);
    append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::end));
    m_writer->finish();
    m_finishing.push_back(std::exchange(m_writer, nullptr));
    Q_EMIT changed();
}

void SessionRecorder::waitUntilWritten() {
    if (m_writer)
        m_writer->drain();
    for (const std::shared_ptr<Writer>& writer : m_finishing)
        writer->waitUntilEnded();
    // Their ends are told now, not at the next turn of the event loop.
    m_inbox.drain();
}

void SessionRecorder::append(const QByteArray& line) {
    if (m_writer)
        m_writer->push(0, CaptureDirection::rx, line, LineEnding::none, true);
}

void SessionRecorder::onWriterEnded(Writer* writer) {
    const std::optional<QString> failure = writer->error();
    if (m_writer.get() == writer) {
        // A write failed while recording: the recording stops here.
        for (const auto& link : m_links)
            link->tap->setWriter(nullptr);
        const std::shared_ptr<Writer> ended = std::exchange(m_writer, nullptr);
        reportFailure(ended->path(), failure.value_or(QStringLiteral("the writer ended")));
        Q_EMIT changed();
        Q_EMIT finished(ended->path());
        return;
    }
    const auto it = std::find_if(m_finishing.begin(), m_finishing.end(),
                                 [writer](const auto& w) { return w.get() == writer; });
    if (it == m_finishing.end())
        return;
    const std::shared_ptr<Writer> ended = *it;
    m_finishing.erase(it);
    const QString path = ended->path();
    if (failure) {
        reportFailure(path, *failure);
    } else {
        m_logger.info(QStringLiteral("Recording ended: ") + path);
        // Where it went and how much it holds, so the user can find it.
        const QString size =
            QLocale(QLocale::English, QLocale::UnitedStates)
                .formattedDataSize(QFileInfo(path).size(), 1, QLocale::DataSizeSIFormat);
        m_notices.showInfo(QString::fromLatin1(savedNotice).arg(QFileInfo(path).fileName(), size));
    }
    Q_EMIT changed();
    Q_EMIT finished(path);
}

void SessionRecorder::reportFailure(const QString& path, const QString& reason) {
    // What is in the file stays; a cut last line is skipped by readers.
    const QString shown = QDir::toNativeSeparators(path);
    m_logger.error(QStringLiteral("Recording stopped, cannot write %1: %2").arg(shown, reason));
    m_notices.showError(QString::fromLatin1(writeFailedNotice).arg(shown, reason));
}

void SessionRecorder::onWritten(Link& link, const QByteArray& bytes, LineEnding ending,
                                qint64 startedUs) {
    if (m_writer)
        m_writer->push(startedUs, CaptureDirection::tx, bytes, ending, false, link.field);
}

void SessionRecorder::onOpened(Link& link) {
    if (!isRecording())
        return;
    link.openMarked = true;
    append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::connect,
                                     linkAddress(*link.connection),
                                     m_links.size() > 1 ? link.name : QString()));
}

void SessionRecorder::onClosed(Link& link) {
    if (!isRecording() || !link.openMarked)
        return;
    link.openMarked = false;
    append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::disconnect, {},
                                     m_links.size() > 1 ? link.name : QString()));
}

void SessionRecorder::onLost(Link& link) {
    if (isRecording())
        append(CaptureWriter::markerLine(ResponseEntries::nowUs(), CaptureMarker::linkLost, {},
                                         m_links.size() > 1 ? link.name : QString()));
}

QString SessionRecorder::linkAddress(const DeviceConnection& connection) {
    const auto& settings = connection.connectionSettings();
    if (!settings)
        return {};
    if (settings->connType == ConnectionType::serial)
        return QStringLiteral("%1 @ %2 baud")
            .arg(settings->serialPort.value_or(QString()))
            .arg(settings->baudrate);
    return settings->ipAddr.value_or(QString()) + ':' +
           (settings->ipPort ? QString::number(*settings->ipPort) : QString());
}
