#pragma once

#include "core/inbox.h"
#include "model/capture_format.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CommSettingsStore;
class Logger;
class NoticeQueue;
class ResponseLog;

// Plays a recording into the response log as if it were received now:
// received chunks go through the log's own line assembly (with the recorded
// times, and closed by the receive time-out where the recorded pause was
// longer than it), written commands are logged as commands. At the recorded
// pace or as fast as possible; either way in slices of a few milliseconds
// on a timer, so a recording of any size never holds the window. A worker
// thread reads and decodes the file ahead of the slices (a bounded queue of
// records in between; it wakes the window through an Inbox), so neither a slow disk nor a damaged
// file with an endless line holds the window either. The log counts what is played as replayed, not
// as received, and shows where the replay began and ended. UI thread only.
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

    // The session's link of a recorded link name; a line of a name it does
    // not give (and an unnamed one) plays under the first link, 0.
    using LinkOf = std::function<std::optional<quint8>(const QString& linkName)>;
    void setLinkOf(LinkOf linkOf) { m_linkOf = std::move(linkOf); }

    bool isPlaying() const { return m_loader != nullptr; }
    const QString& filePath() const { return m_path; }
    // How far the replay is, 0 to 1.
    double progress() const;
    // Records played so far by the current or last replay.
    qint64 recordsPlayed() const { return m_played; }

    // Time one slice may take on the UI thread.
    static constexpr int sliceMs = 8;
    static constexpr qint64 readBlock = 1024 * 1024;
    // A header line is short: a longer first line is some other file.
    static constexpr qint64 headerLimit = 64 * 1024;

    static constexpr const char* openFailedNotice = "Cannot replay %1: %2";

Q_SIGNALS:
    // Started, stopped or finished.
    void changed();
    // The whole file has been played (not sent on stop()).
    void finished();

private:
    class Loader;
    void slice();
    // Plays `record`; the rest of the slice is up to the caller.
    void play(const CaptureRecord& record);
    // The loader has more, or has ended.
    void onLoaderWake();
    // `cutLine`: the file ended inside a line, which was skipped.
    void finish(const QString& error, bool cutLine = false);
    // Ends the loader and closes the log's separator.
    void close();

    ResponseLog& m_log;
    const CommSettingsStore& m_commSettings;
    Logger& m_logger;
    NoticeQueue& m_notices;
    std::unique_ptr<Loader> m_loader;
    QString m_path;
    qint64 m_fileSize = 0;
    qint64 m_headBytes = 0; // read by start() itself
    Pace m_pace = Pace::fastest;
    // Records taken from the loader; [m_next, end) not yet played.
    std::vector<CaptureRecord> m_batch;
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // The recorded time reached so far (it never goes back: a record stamped
    // earlier than one before it plays at once) and when, in replay time,
    // it was reached.
    qint64 m_recordedUs = -1;
    qint64 m_dueUs = 0;
    // Each link's last received chunk's time; -1 for none.
    std::array<qint64, 256> m_lastRxUs{};
    LinkOf m_linkOf;
    qint64 m_played = 0;
    // The loader's wake-ups (a batch ready, or the end).
    Inbox m_inbox;
};
