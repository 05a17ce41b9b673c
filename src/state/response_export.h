#pragma once

#include "core/inbox.h"
#include "model/response_entries.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <thread>

class Logger;
class NoticeQueue;
class Platform;
class ResponseLog;
class ViewSettingsStore;

// Writes the whole response log to a text file, formatted by the view
// settings (timestamps, hex, line-ending marks) but never filtered.
//
// Formatting and writing run on a worker thread over a Reader of the log
// taken when the export starts: the file holds the log as it was then, lines
// arriving meanwhile are not in it, and a clear meanwhile does not disturb
// it. The same worker builds the text of a large copy. One job at a time:
// while one runs, another export is refused (the window disables the export
// button). Progress is announced a few times a second; a cancelled export
// leaves no file behind, not even the temporary one. Call it on the UI
// thread only.
class ResponseExport : public QObject {
    Q_OBJECT
public:
    enum class Job { none, exporting, copying };
    Q_ENUM(Job)

    ResponseExport(Platform& platform, const ResponseLog& log,
                   const ViewSettingsStore& viewSettings, Logger& logger, NoticeQueue& notices);
    // Cancels a running job and waits for its worker.
    ~ResponseExport() override;

    // Writes the whole log as text. Without `filePath` the user picks a
    // folder and the file is named "<local ISO 8601 time>_rx-data.txt".
    // Completes when the file is written, failed or the export was
    // cancelled; refused at once while another job runs.
    QCoro::Task<void> exportToTxt(std::optional<QString> filePath = std::nullopt,
                                  std::function<void()> onError = {}, bool showSnackBar = true);

    // Builds a text of `count` pieces on the worker: `appendPiece(i, text)`
    // is called for i = 0 .. count-1 in order, on the worker thread, so it
    // must only read what it owns (a Reader, copied indices). nullopt when
    // cancelled or refused because another job runs.
    QCoro::Task<std::optional<QString>>
    buildText(qsizetype count, std::function<void(qsizetype, QString&)> appendPiece);

    Job job() const { return m_job; }
    bool isBusy() const { return m_job != Job::none; }
    // How far the running job is, 0 to 1.
    double progress() const;
    // Entries (or pieces) the running job covers.
    qsizetype jobSize() const;
    // Asks the running job to stop. An export that is already syncing and
    // renaming its complete file finishes.
    void cancel();

    // The text of one entry as the export writes it (without a trailing LF).
    static QByteArray exportEntryText(const ResponseEntries::Entry& entry, TimestampFormat format,
                                      bool asHex, bool showLineEndings);
    // The export file name for a moment (microseconds since the epoch), local time.
    static QString exportFileName(qint64 timestampUs);
    // The whole export text for the log, UTF-8; with `withAnswers` each
    // command is followed by "  [1.3 ms · 4 lines]".
    static QByteArray exportText(const ResponseEntries& log, TimestampFormat format, bool asHex,
                                 bool showLineEndings, bool withAnswers = false);

    // Called on the worker after each slice of a job with the count done so
    // far, so a test can hold a job at a known point. Taken when a job starts.
    void setSliceObserver(std::function<void(qsizetype)> observer) {
        m_sliceObserver = std::move(observer);
    }

    // Progress announcements while a job runs.
    static constexpr int progressIntervalMs = 100;

Q_SIGNALS:
    // A job started or ended.
    void jobChanged();
    // The running job's progress moved on.
    void progressChanged();
    // The running job ended (after jobChanged).
    void jobFinished();

private:
    struct Work {
        std::atomic<bool> cancelled{false};
        std::atomic<qsizetype> done{0};
        qsizetype total = 0;
        std::function<void(qsizetype)> observer;
        void sliceDone(qsizetype done_) {
            done.store(done_, std::memory_order_relaxed);
            if (observer)
                observer(done_);
        }
    };
    // Starts `body` on the worker; false when a job runs.
    bool startJob(Job job, qsizetype total, std::function<void(Work&)> body);
    void finishJob();

    Platform& m_platform;
    const ResponseLog& m_log;
    const ViewSettingsStore& m_viewSettings;
    Logger& m_logger;
    NoticeQueue& m_notices;

    Job m_job = Job::none;
    std::shared_ptr<Work> m_work;
    std::function<void(qsizetype)> m_sliceObserver;
    QTimer m_progressTimer;
    // The worker's end reaches the UI thread here; the destructor joins the
    // worker before the inbox goes.
    Inbox m_inbox;
    std::thread m_thread;
};
