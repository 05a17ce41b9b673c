#include "state/session_replay.h"

#include "core/logger.h"
#include "core/notice_queue.h"
#include "state/comm_settings_store.h"
#include "state/response_log.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

SessionReplay::SessionReplay(ResponseLog& log, const CommSettingsStore& commSettings,
                             Logger& logger, NoticeQueue& notices)
    : m_log(log), m_commSettings(commSettings), m_logger(logger), m_notices(notices) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SessionReplay::slice);
}

SessionReplay::~SessionReplay() = default;

bool SessionReplay::start(const QString& path, Pace pace) {
    stop();
    m_file.setFileName(path);
    m_path = path;
    if (!m_file.open(QIODevice::ReadOnly)) {
        const QString reason = m_file.errorString();
        m_logger.error(QStringLiteral("Cannot replay %1: %2").arg(path, reason));
        m_notices.showError(
            QString::fromLatin1(openFailedNotice).arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    m_pace = pace;
    m_reader = CaptureReader();
    m_waiting.reset();
    m_firstUs = -1;
    m_lastRxUs = -1;
    m_played = 0;
    // The header is checked before anything is played: a file that is no
    // recording is refused with nothing added to the log.
    m_reader.feed(m_file.read(4096));
    m_waiting = nextRecord();
    if (!isPlaying())
        return false;
    if (!m_reader.hasHeader()) {
        finish(QStringLiteral("not a recording of this program"));
        return false;
    }
    m_logger.info(QStringLiteral("Replaying ") + path);
    m_clock.start();
    m_timer.start(0);
    Q_EMIT changed();
    return true;
}

void SessionReplay::stop() {
    if (!isPlaying())
        return;
    m_timer.stop();
    m_file.close();
    m_waiting.reset();
    Q_EMIT changed();
}

double SessionReplay::progress() const {
    if (!isPlaying())
        return m_played ? 1.0 : 0.0;
    const qint64 size = m_file.size();
    if (size <= 0)
        return 1.0;
    return std::clamp(double(m_file.pos() - m_reader.pendingBytes()) / double(size), 0.0, 1.0);
}

std::optional<CaptureRecord> SessionReplay::nextRecord() {
    for (;;) {
        if (auto record = m_reader.next())
            return record;
        if (m_reader.failed()) {
            finish(m_reader.error());
            return std::nullopt;
        }
        // A header line is short: a long first line is some other file.
        if (!m_reader.hasHeader() && m_reader.pendingBytes() > 64 * 1024) {
            finish(QStringLiteral("not a recording of this program"));
            return std::nullopt;
        }
        if (m_file.atEnd())
            return std::nullopt;
        const QByteArray block = m_file.read(readBlock);
        if (block.isEmpty()) {
            if (m_file.error() != QFileDevice::NoError)
                finish(m_file.errorString());
            return std::nullopt;
        }
        m_reader.feed(block);
    }
}

void SessionReplay::slice() {
    QElapsedTimer budget;
    budget.start();
    while (isPlaying()) {
        if (!m_waiting) {
            m_waiting = nextRecord();
            if (!m_waiting) {
                if (isPlaying())
                    finish({});
                return;
            }
        }
        if (m_firstUs < 0)
            m_firstUs = m_waiting->timeUs;
        if (m_pace == Pace::recorded) {
            const qint64 dueMs = (m_waiting->timeUs - m_firstUs) / 1000;
            const qint64 nowMs = m_clock.elapsed();
            if (dueMs > nowMs) {
                // Long pauses are waited out in steps, so a stop is never late.
                m_timer.start(int(std::min<qint64>(dueMs - nowMs, 1000)));
                return;
            }
        }
        play(*m_waiting);
        m_waiting.reset();
        ++m_played;
        if (budget.elapsed() >= sliceMs) {
            m_timer.start(0);
            return;
        }
    }
}

void SessionReplay::play(const CaptureRecord& record) {
    if (record.kind != CaptureRecord::Kind::data)
        return;
    // Without a receive line ending, the live log closed a line after the
    // time-out of silence, before whatever came next; the recorded pauses
    // say where that happened.
    const CommSettings& settings = m_commSettings.settings();
    const qint64 timeoutUs = qint64(std::max(0, settings.rxTimeout)) * 1000;
    if (settings.rxLineEnding == LineEnding::none && m_lastRxUs >= 0 &&
        record.timeUs - m_lastRxUs >= timeoutUs)
        m_log.closePendingLine(m_lastRxUs + timeoutUs);
    if (record.direction == CaptureDirection::tx) {
        m_log.recordCommand(record.commandText(), record.txEnding, record.timeUs);
    } else {
        m_log.receiveData(record.bytes, record.timeUs);
        m_lastRxUs = record.timeUs;
    }
}

void SessionReplay::finish(const QString& error) {
    m_timer.stop();
    m_file.close();
    m_waiting.reset();
    // The recording ended in silence: the time-out closes what is pending.
    const CommSettings& settings = m_commSettings.settings();
    if (settings.rxLineEnding == LineEnding::none && m_lastRxUs >= 0)
        m_log.closePendingLine(m_lastRxUs + qint64(std::max(0, settings.rxTimeout)) * 1000);
    const QString shown = QDir::toNativeSeparators(m_path);
    if (!error.isEmpty()) {
        m_logger.error(QStringLiteral("Cannot replay %1: %2").arg(m_path, error));
        m_notices.showError(QString::fromLatin1(openFailedNotice).arg(shown, error));
    } else {
        m_logger.info(QStringLiteral("Replay finished: ") + m_path);
        m_notices.showInfo(QStringLiteral("Replay finished: ") + QFileInfo(m_path).fileName());
    }
    Q_EMIT changed();
    if (error.isEmpty())
        Q_EMIT finished();
}
