#pragma once

#include "core/job_runner.h"
#include "model/response_entries.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class Logger;
class NoticeQueue;
class Platform;
class ResponseLog;
class ViewSettingsStore;

// Writes the whole response log to a text file, formatted by the view
// settings (timestamps, hex, line-ending marks) but never filtered.
//
// Formatting and writing run as a job of its JobRunner over a Reader of the
// log taken when the export starts: the file holds the log as it was then,
// lines arriving meanwhile are not in it, and a clear meanwhile does not
// disturb it. The window's large copy runs on the same runner (jobs()), so
// the status bar shows and cancels either. One job at a time: while one runs,
// another export is refused (the window disables the export button). When
// the log holds entries of more than one link, each line names its link
// after the timestamp: "Response: 12:00:01  [PLC] OK" (names from
// setLinkNames, taken when the export starts; with one link the text has no
// link at all). Progress
// is announced a few times a second; a cancelled export leaves no file
// behind, not even the temporary one. Call it on the UI thread only.
class ResponseExport : public QObject {
    Q_OBJECT
public:
    enum class Job { none, exporting, copying };
    Q_ENUM(Job)

    ResponseExport(Platform& platform, const ResponseLog& log,
                   const ViewSettingsStore& viewSettings, Logger& logger, NoticeQueue& notices);
    // Cancels a running job and waits for its worker.
    ~ResponseExport() override = default;

    // Writes the whole log as text. Without `filePath` the user picks a
    // folder and the file is named "<local ISO 8601 time>_rx-data.txt".
    // Completes when the file is written, failed or the export was
    // cancelled; refused at once while another job runs.
    QCoro::Task<void> exportToTxt(std::optional<QString> filePath = std::nullopt,
                                  std::function<void()> onError = {}, bool showSnackBar = true);

    // A copy's text as a job of the runner (JobRunner::buildText, kind
    // Job::copying): nullopt when cancelled or refused because another job runs.
    QCoro::Task<std::optional<QString>>
    buildText(qsizetype count, std::function<void(qsizetype, QString&)> appendPiece);

    // The runner of the export and the copy: one job at a time.
    JobRunner& jobs() { return m_jobs; }

    Job job() const { return Job(m_jobs.kind()); }
    bool isBusy() const { return m_jobs.isBusy(); }
    // How far the running job is, 0 to 1.
    double progress() const { return m_jobs.progress(); }
    // Entries (or pieces) the running job covers.
    qsizetype jobSize() const { return m_jobs.size(); }
    // Asks the running job to stop. An export that is already syncing and
    // renaming its complete file finishes.
    void cancel() { m_jobs.cancel(); }

    // The short names of the links for the export, asked on the UI thread
    // when an export starts, for the links the log holds. Unset: "link 1",
    // "link 2"… (the link number plus one).
    void setLinkNames(std::function<QString(quint8)> names) { m_linkNames = std::move(names); }
    static QString defaultLinkName(quint8 link);

    // The text of one entry as the export writes it (without a trailing LF).
    static QByteArray exportEntryText(const ResponseEntries::Entry& entry, TimestampFormat format,
                                      bool asHex, bool showLineEndings);
    // The export file name for a moment (microseconds since the epoch), local time.
    static QString exportFileName(qint64 timestampUs);
    // The whole export text for the log, UTF-8; with `withAnswers` each
    // command is followed by "  [1.3 ms · 4 lines]"; with entries of more
    // than one link, each names its link (`linkNames`, unset: defaultLinkName).
    static QByteArray exportText(const ResponseEntries& log, TimestampFormat format, bool asHex,
                                 bool showLineEndings, bool withAnswers = false,
                                 const std::function<QString(quint8)>& linkNames = {});

    // Called on the worker after each slice of a job with the count done so
    // far, so a test can hold a job at a known point. Taken when a job starts.
    void setSliceObserver(std::function<void(qsizetype)> observer) {
        m_jobs.setSliceObserver(std::move(observer));
    }

    // Progress announcements while a job runs.
    static constexpr int progressIntervalMs = JobRunner::progressIntervalMs;

Q_SIGNALS:
    // A job started or ended.
    void jobChanged();
    // The running job's progress moved on.
    void progressChanged();
    // The running job ended (after jobChanged).
    void jobFinished();

private:
    Platform& m_platform;
    const ResponseLog& m_log;
    const ViewSettingsStore& m_viewSettings;
    Logger& m_logger;
    NoticeQueue& m_notices;
    std::function<QString(quint8)> m_linkNames;
    // Its destructor cancels a running job and waits for its worker.
    JobRunner m_jobs;
};
