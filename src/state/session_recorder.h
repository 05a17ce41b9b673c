#pragma once

#include "core/inbox.h"
#include "model/capture_format.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class DeviceConnection;
class Logger;
class NoticeQueue;
class Platform;

// Records the bytes of one connection exactly as they went over the wire:
// every received chunk and every block a command wrote, with its time, and
// markers where the link opened, closed or was lost. One file per recording
// under "captures/" of the application folder (see CaptureFormat).
//
// Received chunks come straight from the link's I/O thread (a ReceiveTap
// given to the connection), stamped there as they arrived; the UI thread
// only queues the blocks commands wrote and the markers. A writer thread
// encodes what is queued and hands it to the kernel with one write(2) as
// soon as it wakes, so a stream at full speed pays for neither the hex
// encoding nor the copy into the page cache on the UI thread. When the
// writer is far behind (a slow disk) the link stops reading until it
// catches up: the kernel buffers, nothing is dropped, and the UI thread
// never waits. After a kill the file holds every chunk but those the writer
// had not yet taken (the last moment's), and a reader drops a line cut
// short. No fsync: the kernel keeps what a killed process wrote. A write
// that fails (a full disk) stops the recording, keeps the file, logs the
// reason and raises a notice naming the file.
//
// stop() returns at once: the writer finishes the file in the background
// and then says where it went (notice, `finished`). A new recording may
// start meanwhile (it gets its own file); destruction waits for them all.
//
// Records every link given to it into the one file. With one link the lines
// name none, as files always did; once it has more than one, every line but
// the end marker names its link ("link_name"). Called on the UI thread only.
class SessionRecorder : public QObject {
    Q_OBJECT
public:
    // A link to record and the name its lines go under.
    struct RecordedLink {
        DeviceConnection* connection = nullptr;
        QString name;
    };

    SessionRecorder(const Platform& platform, Logger& logger, NoticeQueue& notices);
    // Records `connection` only, its lines unnamed.
    SessionRecorder(DeviceConnection& connection, const Platform& platform, Logger& logger,
                    NoticeQueue& notices);
    ~SessionRecorder() override;

    // The session's links: a connection not yet recorded is from now on
    // (also while recording), and the names of those known are updated.
    // Links are never taken away.
    void setLinks(const std::vector<RecordedLink>& links);

    bool isRecording() const { return m_writer != nullptr; }
    // The file of the running recording, or of the last one.
    const QString& filePath() const { return m_path; }
    // Stopped recordings whose writer is still finishing the file.
    int finishingCount() const { return int(m_finishing.size()); }

    // Starts a new file in the captures folder; false (with a notice) when
    // it cannot be created. Does nothing while recording.
    bool start();
    // Ends the file with an end marker; the writer completes it in the
    // background (see `finished`).
    void stop();
    // Returns once every chunk queued so far is in the file (or the
    // recording has failed) and every stopped recording is complete. Blocks:
    // for tests and the end of the program.
    void waitUntilWritten();

    // "captures/" of the application folder.
    QString folder() const;

    // While true, writers take nothing from their queues (tests: a disk far
    // slower than the link).
    static void pauseWritersForTesting(bool paused);

    static constexpr const char* startFailedNotice = "Cannot start recording: %1";
    static constexpr const char* savedNotice = "Recording saved: %1 (%2)";
    static constexpr const char* writeFailedNotice = "Recording stopped - cannot write %1: %2";

Q_SIGNALS:
    // Recording started or stopped.
    void changed();
    // A stopped recording's file is complete (or its writing failed).
    void finished(const QString& path);

private:
    class Writer;
    class Tap;
    struct Link;
    void addLink(DeviceConnection& connection, const QString& name);
    void onWritten(Link& link, const QByteArray& bytes, LineEnding ending, qint64 startedUs);
    void onOpened(Link& link);
    void onClosed(Link& link);
    void onLost(Link& link);
    // Each link's name field for its lines: empty while there is one link.
    void updateLinkFields();
    // Queues a line already formatted (a marker).
    void append(const QByteArray& line);
    // A writer's thread ended: the file is complete, or a write failed.
    void onWriterEnded(Writer* writer);
    void reportFailure(const QString& path, const QString& reason);
    static QString linkAddress(const DeviceConnection& connection);

    const Platform& m_platform;
    Logger& m_logger;
    NoticeQueue& m_notices;
    std::vector<std::unique_ptr<Link>> m_links;
    std::shared_ptr<Writer> m_writer;
    std::vector<std::shared_ptr<Writer>> m_finishing;
    QString m_path;
    // The writers' ends reach this thread here.
    Inbox m_inbox;
};
