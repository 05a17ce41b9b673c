#pragma once

#include "model/capture_format.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <optional>

class CommSettingsStore;
class Logger;
class NoticeQueue;
class ResponseLog;

// Plays a recording into the response log as if it were received now:
// received chunks go through the log's own line assembly (with the recorded
// times, and closed by the receive time-out where the recorded pause was
// longer than it), written commands are logged as commands. At the recorded
// pace or as fast as possible; either way in slices of a few milliseconds
// on a timer, reading the file as it goes, so a recording of any size never
// holds the window. UI thread only.
class SessionReplay : public QObject {
    Q_OBJECT
public:
    enum class Pace { recorded, fastest };

    SessionReplay(ResponseLog& log, const CommSettingsStore& commSettings, Logger& logger,
                  NoticeQueue& notices);
    ~SessionReplay() override;

    // Opens `path` and starts playing (a replay under way stops first).
    // False, with a notice, when the file cannot be read or is no recording.
    bool start(const QString& path, Pace pace);
    // Stops playing; what was played stays in the log.
    void stop();

    bool isPlaying() const { return m_file.isOpen(); }
    const QString& filePath() const { return m_path; }
    // How far the replay is, 0 to 1.
    double progress() const;
    // Records played so far by the current or last replay.
    qint64 recordsPlayed() const { return m_played; }

    // Time one slice may take on the UI thread.
    static constexpr int sliceMs = 8;
    static constexpr qint64 readBlock = 256 * 1024;

    static constexpr const char* openFailedNotice = "Cannot replay %1: %2";

Q_SIGNALS:
    // Started, stopped or finished.
    void changed();
    // The whole file has been played (not sent on stop()).
    void finished();

private:
    void slice();
    // Plays `record`; the rest of the slice is up to the caller.
    void play(const CaptureRecord& record);
    // The next record, reading more of the file when needed; nullopt at the
    // end of the file or on a bad line (then the replay stops with a notice).
    std::optional<CaptureRecord> nextRecord();
    void finish(const QString& error);

    ResponseLog& m_log;
    const CommSettingsStore& m_commSettings;
    Logger& m_logger;
    NoticeQueue& m_notices;
    QFile m_file;
    QString m_path;
    Pace m_pace = Pace::fastest;
    CaptureReader m_reader;
    std::optional<CaptureRecord> m_waiting; // read, not yet due
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_firstUs = -1;  // the first record's time: the replay's zero
    qint64 m_lastRxUs = -1; // the last received chunk's time
    qint64 m_played = 0;
};
