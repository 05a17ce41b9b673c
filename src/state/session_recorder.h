#pragma once

#include "model/capture_format.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <memory>

class DeviceConnection;
class Logger;
class NoticeQueue;
class Platform;

// Records the bytes of one connection exactly as they went over the wire:
// every received chunk and every block a command wrote, with its time, and
// markers where the link opened, closed or was lost. One file per recording
// under "captures/" of the application folder (see CaptureFormat).
//
// The UI thread only stamps each chunk and queues it (the bytes are shared,
// not copied); a writer thread encodes what is queued and hands it to the
// kernel with one write(2) as soon as it wakes, so a stream at full speed
// pays for neither the hex encoding nor the copy into the page cache. After
// a kill the file holds every chunk but those the writer had not yet taken
// (the last moment's), and a reader drops a line cut short. No fsync: the
// kernel keeps what a killed process wrote. A write that fails (a full
// disk) stops the recording, keeps the file, logs the reason and raises a
// notice naming the file.
//
// Observes the connection given to it only, so several links can each have
// their recorder. Called on the UI thread only.
class SessionRecorder : public QObject {
    Q_OBJECT
public:
    SessionRecorder(DeviceConnection& connection, const Platform& platform, Logger& logger,
                    NoticeQueue& notices);
    ~SessionRecorder() override;

    bool isRecording() const { return m_file.isOpen(); }
    // The file of the running recording, or of the last one.
    const QString& filePath() const { return m_path; }

    // Starts a new file in the captures folder; false (with a notice) when
    // it cannot be created. Does nothing while recording.
    bool start();
    // Ends the file with an end marker and closes it.
    void stop();
    // Returns once every chunk queued so far is in the file (or the
    // recording has failed).
    void waitUntilWritten();

    // "captures/" of the application folder.
    QString folder() const;

    static constexpr const char* startFailedNotice = "Cannot start recording: %1";
    static constexpr const char* savedNotice = "Recording saved: %1 (%2)";
    static constexpr const char* writeFailedNotice = "Recording stopped - cannot write %1: %2";

Q_SIGNALS:
    // Recording started or stopped.
    void changed();

private:
    void onReceived(const QByteArray& chunk);
    void onWritten(const QByteArray& bytes, LineEnding ending, qint64 startedUs);
    void onOpened();
    void onClosed();
    void onLost();
    class Writer;
    // Queues a chunk, or a line already formatted (a marker).
    void append(qint64 timeUs, CaptureDirection direction, const QByteArray& bytes,
                LineEnding ending);
    void append(const QByteArray& line);
    // The writer failed: closes the file and says why.
    void onWriteFailed();
    void reportFailure(const QString& reason);
    QString linkName() const;

    DeviceConnection& m_connection;
    const Platform& m_platform;
    Logger& m_logger;
    NoticeQueue& m_notices;
    QFile m_file;
    std::unique_ptr<Writer> m_writer;
    QString m_path;
    // A connect marker was the last link marker written, so a close gets
    // its disconnect marker (a connect that failed gets none).
    bool m_linkOpenMarked = false;
};
