#include "state/session_replay.h"

#include "core/logger.h"
#include "core/notice_queue.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

// The worker that reads and decodes the file: batches of records in a
// bounded queue, the window woken through its Inbox when one is ready or
// the file has ended.
class SessionReplay::Loader {
public:
    enum class Take { batch, none, ended };

    Loader(std::unique_ptr<QFile> file, CaptureReader reader, std::function<void()> wake)
        : m_file(std::move(file)), m_reader(std::move(reader)), m_wake(std::move(wake)),
          m_thread([this] { run(); }) {}

    ~Loader() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_space.notify_one();
        m_thread.join();
    }

    // The next batch into `out`; none when the worker is still reading.
    Take take(std::vector<CaptureRecord>& out) {
        std::unique_lock lock(m_mutex);
        if (m_queue.empty())
            return m_ended ? Take::ended : Take::none;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_space.notify_one();
        return Take::batch;
    }
    // Once take() said ended: why reading stopped (empty at the end of the
    // file) and whether the file ended inside a line.
    QString error() const {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }
    bool cutLine() const {
        const std::lock_guard lock(m_mutex);
        return m_cut;
    }
    // Bytes of the file decoded so far.
    qint64 decoded() const { return m_decoded.load(std::memory_order_relaxed); }

private:
    static constexpr size_t batchRecords = 4096;
    static constexpr qsizetype batchBytes = 4 << 20;
    static constexpr size_t queuedBatches = 8;

    void run() {
        std::vector<CaptureRecord> batch;
        qsizetype bytes = 0;
        QByteArray block;
        QString error;
        for (;;) {
            while (auto record = m_reader.next()) {
                bytes += record->bytes.size() + qsizetype(sizeof(CaptureRecord));
                batch.push_back(std::move(*record));
                if (batch.size() >= batchRecords || bytes >= batchBytes) {
                    if (!push(batch))
                        return;
                    bytes = 0;
                }
            }
            if (m_reader.failed()) {
                error = m_reader.error();
                break;
            }
            block.resize(readBlock);
            const ssize_t n = ::read(m_file->handle(), block.data(), size_t(block.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = qt_error_string(errno);
                break;
            }
            if (n == 0)
                break;
            m_reader.feed(QByteArrayView(block.constData(), n));
            m_decoded.fetch_add(n, std::memory_order_relaxed);
        }
        if (!batch.empty() && !push(batch))
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_error = error;
            m_cut = error.isEmpty() && m_reader.pendingBytes() > 0;
            m_ended = true;
        }
        wake();
    }

    // Queues `batch` (emptied) once there is room; false when stopping.
    bool push(std::vector<CaptureRecord>& batch) {
        {
            std::unique_lock lock(m_mutex);
            m_space.wait(lock, [&] { return m_queue.size() < queuedBatches || m_stopping; });
            if (m_stopping)
                return false;
            m_queue.push_back(std::move(batch));
        }
        batch = {};
        batch.reserve(batchRecords);
        wake();
        return true;
    }

    void wake() const { m_wake(); }

    const std::unique_ptr<QFile> m_file;
    CaptureReader m_reader;
    const std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_space; // a batch taken, or stopping
    std::deque<std::vector<CaptureRecord>> m_queue;
    bool m_ended = false;
    bool m_stopping = false;
    bool m_cut = false;
    QString m_error;
    std::atomic<qint64> m_decoded{0};
    std::thread m_thread; // last: starts once the rest is built
};

SessionReplay::SessionReplay(ResponseLog& log, const CommSettingsStore& commSettings,
                             Logger& logger, NoticeQueue& notices)
    : m_log(log), m_commSettings(commSettings), m_logger(logger), m_notices(notices) {
    m_lastRxUs.fill(-1);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SessionReplay::slice);
}

SessionReplay::~SessionReplay() {
    // The loader posts to the inbox: it ends first.
    m_loader.reset();
}

bool SessionReplay::start(const QString& path, Pace pace) {
    stop();
    m_path = path;
    const QString shown = QDir::toNativeSeparators(path);
    auto refuse = [&](const QString& reason) {
        m_logger.error(QStringLiteral("Cannot replay %1: %2").arg(path, reason));
        m_notices.showError(QString::fromLatin1(openFailedNotice).arg(shown, reason));
        return false;
    };
    auto file = std::make_unique<QFile>();
    QString reason;
    if (!CaptureFormat::openForReading(*file, path, &reason))
        return refuse(reason);
    // The header is checked before anything is played: a file that is no
    // recording is refused with nothing added to the log. One short read.
    CaptureReader reader;
    QByteArray head(headerLimit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(file->handle(), head.data() + got, size_t(head.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(qt_error_string(errno));
        if (n == 0)
            break;
        got += n;
    }
    head.truncate(got);
    reader.feed(head);
    std::vector<CaptureRecord> first;
    while (auto record = reader.next())
        first.push_back(std::move(*record));
    if (reader.failed())
        return refuse(reader.error());
    if (!reader.hasHeader())
        return refuse(QStringLiteral("not a recording of this program"));
    m_fileSize = file->size();
    m_pace = pace;
    m_batch = std::move(first);
    m_next = 0;
    m_recordedUs = -1;
    m_dueUs = 0;
    m_lastRxUs.fill(-1);
    m_played = 0;
    m_headBytes = got;
    // A wake-up of an earlier loader still queued only starts a slice early.
    m_loader = std::make_unique<Loader>(std::move(file), std::move(reader),
                                        [this] { m_inbox.post([this] { onLoaderWake(); }); });
    m_logger.info(QStringLiteral("Replaying ") + path);
    m_log.addSeparator(QStringLiteral("Replay of %1").arg(QFileInfo(path).fileName()));
    m_clock.start();
    m_timer.start(0);
    Q_EMIT changed();
    return true;
}

void SessionReplay::stop() {
    if (!isPlaying())
        return;
    close();
    m_logger.info(QStringLiteral("Replay stopped: ") + m_path);
    Q_EMIT changed();
}

void SessionReplay::close() {
    m_timer.stop();
    m_loader.reset();
    m_batch.clear();
    m_next = 0;
    m_log.addSeparator(QStringLiteral("End of replay of %1").arg(QFileInfo(m_path).fileName()));
}

double SessionReplay::progress() const {
    if (!isPlaying())
        return m_played ? 1.0 : 0.0;
    if (m_fileSize <= 0)
        return 1.0;
    return std::clamp(double(m_headBytes + m_loader->decoded()) / double(m_fileSize), 0.0, 1.0);
}

void SessionReplay::onLoaderWake() {
    // A slice waiting for a record's time stays as it is.
    if (isPlaying() && !m_timer.isActive())
        m_timer.start(0);
}

void SessionReplay::slice() {
    QElapsedTimer budget;
    budget.start();
    // Listeners hear of what this slice played once, at its end.
    m_log.beginReplayed();
    while (isPlaying()) {
        if (m_next == m_batch.size()) {
            m_batch.clear();
            m_next = 0;
            const Loader::Take taken = m_loader->take(m_batch);
            if (taken == Loader::Take::none)
                break; // the loader wakes us
            if (taken == Loader::Take::ended) {
                m_log.endReplayed();
                finish(m_loader->error(), m_loader->cutLine());
                return;
            }
        }
        const CaptureRecord& record = m_batch[m_next];
        if (m_recordedUs < 0)
            m_recordedUs = record.timeUs;
        const qint64 dueUs = m_dueUs + std::max<qint64>(0, record.timeUs - m_recordedUs);
        if (m_pace == Pace::recorded) {
            const qint64 nowUs = m_clock.nsecsElapsed() / 1000;
            if (dueUs > nowUs) {
                // Long pauses are waited out in steps, so a stop is never late.
                m_timer.start(int(std::min<qint64>((dueUs - nowUs + 999) / 1000, 1000)));
                break;
            }
        }
        m_dueUs = dueUs;
        m_recordedUs = std::max(m_recordedUs, record.timeUs);
        play(record);
        ++m_next;
        ++m_played;
        if ((m_played & 15) == 0 && budget.elapsed() >= sliceMs) {
            m_timer.start(0);
            break;
        }
    }
    m_log.endReplayed();
}

void SessionReplay::play(const CaptureRecord& record) {
    if (record.kind != CaptureRecord::Kind::data)
        return;
    // Each recorded link's bytes go through its own link's framing.
    std::optional<quint8> known;
    if (!record.linkName.isEmpty() && m_linkOf)
        known = m_linkOf(record.linkName);
    const quint8 link = known.value_or(0);
    qint64& lastRxUs = m_lastRxUs[link];
    // Without a receive line ending, the live log closed a line after the
    // time-out of silence, before whatever came next; the recorded pauses
    // say where that happened.
    const CommSettings& settings = m_commSettings.settings();
    const qint64 timeoutUs = qint64(std::max(0, settings.rxTimeout)) * 1000;
    if (settings.rxLineEnding == LineEnding::none && lastRxUs >= 0 &&
        record.timeUs - lastRxUs >= timeoutUs)
        m_log.closePendingLine(lastRxUs + timeoutUs, link);
    if (record.direction == CaptureDirection::tx) {
        m_log.recordCommand(record.commandText(), record.txEnding, record.timeUs, link);
    } else {
        m_log.receiveData(record.bytes, record.timeUs, link);
        lastRxUs = record.timeUs;
    }
}

void SessionReplay::finish(const QString& error, bool cutLine) {
    // The recording ended in silence: the time-out closes what is pending.
    const CommSettings& settings = m_commSettings.settings();
    if (settings.rxLineEnding == LineEnding::none) {
        m_log.beginReplayed();
        for (size_t link = 0; link < m_lastRxUs.size(); ++link)
            if (m_lastRxUs[link] >= 0)
                m_log.closePendingLine(m_lastRxUs[link] +
                                           qint64(std::max(0, settings.rxTimeout)) * 1000,
                                       quint8(link));
        m_log.endReplayed();
    }
    close();
    const QString shown = QDir::toNativeSeparators(m_path);
    if (!error.isEmpty()) {
        m_logger.error(QStringLiteral("Cannot replay %1: %2").arg(m_path, error));
        m_notices.showError(QString::fromLatin1(openFailedNotice).arg(shown, error));
    } else {
        // A last line without its newline (a recording cut by a crash) is
        // not played; the notice says so rather than pass over it.
        const QString cut =
            cutLine ? QStringLiteral(" (its last line was cut short and skipped)") : QString();
        m_logger.info(QStringLiteral("Replay finished: ") + m_path + cut);
        m_notices.showInfo(QStringLiteral("Replay finished: ") + QFileInfo(m_path).fileName() +
                           cut);
    }
    Q_EMIT changed();
    if (error.isEmpty())
        Q_EMIT finished();
}
