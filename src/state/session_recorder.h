#pragma once

#include "model/capture_format.h"

#include <QFile>
#include <QObject>
#include <QString>

class DeviceConnection;
class Logger;
class NoticeQueue;
class Platform;

// Records the bytes of one connection exactly as they went over the wire:
// every received chunk and every block a command wrote, with its time, and
// markers where the link opened, closed or was lost. One file per recording
// under "captures/" of the application folder (see CaptureFormat).
//
// Each chunk is one write(2) of one complete line to a file opened without
// a buffer: after a crash the file holds every chunk taken before it, and a
// reader drops a line cut short. No fsync: the kernel keeps what a killed
// process wrote. A write that fails (a full disk) stops the recording,
// keeps the file, logs the reason and raises a notice naming the file.
//
// Observes the connection given to it only, so several links can each have
// their recorder. UI thread only.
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

    // "captures/" of the application folder.
    QString folder() const;

    static constexpr const char* startFailedNotice = "Cannot start recording: %1";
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
    void append(const QByteArray& line);
    QString linkName() const;

    DeviceConnection& m_connection;
    const Platform& m_platform;
    Logger& m_logger;
    NoticeQueue& m_notices;
    QFile m_file;
    QString m_path;
    // A connect marker was the last link marker written, so a close gets
    // its disconnect marker (a connect that failed gets none).
    bool m_linkOpenMarked = false;
};
