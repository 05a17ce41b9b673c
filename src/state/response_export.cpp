#include "state/response_export.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "core/platform.h"
#include "core/settings_file.h"
#include "model/entry_text.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"

#include <QDateTime>
#include <QLocale>
#include <cstring>
#include <qcoro/qcorosignal.h>

ResponseExport::ResponseExport(Platform& platform, const ResponseLog& log,
                               const ViewSettingsStore& viewSettings, Logger& logger,
                               NoticeQueue& notices)
    : QObject(nullptr), m_platform(platform), m_log(log), m_viewSettings(viewSettings),
      m_logger(logger), m_notices(notices) {
    connect(&m_jobs, &JobRunner::jobChanged, this, &ResponseExport::jobChanged);
    connect(&m_jobs, &JobRunner::progressChanged, this, &ResponseExport::progressChanged);
    connect(&m_jobs, &JobRunner::jobFinished, this, &ResponseExport::jobFinished);
}

QString ResponseExport::exportFileName(qint64 timestampUs) {
    qint64 ms = timestampUs / 1000;
    qint64 us = timestampUs % 1000;
    if (us < 0) {
        --ms;
        us += 1000;
    }
    QString name =
        QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (us)
        name += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return name + QStringLiteral("_rx-data.txt");
}

namespace {
// Growing output buffer written through a raw pointer: the caller asks for
// room for the worst case of an entry, then writes without further checks.
class OutBuffer {
public:
    char* room(qsizetype bytes) {
        if (m_used + bytes > m_data.size())
            m_data.resize(qMax(m_data.size() * 2, m_used + bytes));
        return m_data.data() + m_used;
    }
    void commit(const char* end) { m_used = end - m_data.constData(); }
    void append(const char* text, qsizetype n) {
        std::memcpy(room(n), text, size_t(n));
        m_used += n;
    }
    qsizetype size() const { return m_used; }
    const char* data() const { return m_data.constData(); }
    void reserve(qsizetype bytes) { m_data.resize(qMax(m_data.size(), bytes)); }
    void clear() { m_used = 0; }
    QByteArray take() {
        m_data.truncate(m_used);
        m_used = 0;
        return std::move(m_data);
    }

private:
    QByteArray m_data;
    qsizetype m_used = 0;
};

// Appends entries [from, to) of `entries` (a log or a Reader), each but
// entry `unbroken` (the very first of the export) after an LF.
template <typename Entries>
void appendEntries(OutBuffer& out, const Entries& entries, qsizetype from, qsizetype to,
                   EntryText& format, qsizetype unbroken) {
    const bool context = format.options().needsContext();
    for (qsizetype i = from; i < to; ++i) {
        const ResponseEntries::Entry e = context ? entries.withContext(i) : entries.entry(i);
        char* p = out.room(1 + EntryText::utf8Bound(e.bytes.size()));
        if (i != unbroken)
            *p++ = '\n';
        out.commit(format.writeUtf8(p, e));
    }
}

// The export's look: the view settings' options, each entry labelled.
EntryTextOptions exportOptions(TimestampFormat format, bool asHex, bool showLineEndings,
                               bool withAnswers) {
    EntryTextOptions o;
    o.timestamps = format;
    o.asHex = asHex;
    o.showLineEndings = showLineEndings;
    o.directionLabels = true;
    o.answers = withAnswers;
    o.asciiSeparators = true;
    return o;
}

// The link names of the export: none with one link, else each link's name
// asked now (on the UI thread), so the worker calls nothing of the caller's.
std::function<QString(quint8)> exportLinkNames(const ResponseEntries::Links& seen,
                                               const std::function<QString(quint8)>& names) {
    if (seen.count() <= 1)
        return {};
    auto table = std::make_shared<std::vector<QString>>(seen.size());
    for (size_t l = 0; l < seen.size(); ++l) {
        if (seen.test(l))
            (*table)[l] = names ? names(quint8(l)) : ResponseExport::defaultLinkName(quint8(l));
    }
    return [table](quint8 link) {
        return (*table)[link];
    };
}

// The export's first line when the log dropped its `dropped` oldest entries
// to stay within the memory budget; empty when none.
QByteArray droppedLine(qsizetype dropped) {
    if (dropped <= 0)
        return {};
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Each entry after it starts with the LF that ends it.
    return QStringLiteral("(%1 older lines dropped to stay within the memory budget)")
        .arg(us.toString(qlonglong(dropped)))
        .toUtf8();
}

// Outside the coroutines: g++ 12 cannot build some string literals inside them.
QString refusedText() {
    return QStringLiteral("An export or copy is running; the new export was not started");
}
QString cancelledText(const QString& path) {
    return QStringLiteral("Export to %1 cancelled").arg(path);
}

// Entries between two looks at the cancel flag and the progress: a few
// milliseconds of work.
constexpr qsizetype sliceEntries = 16384;
// Written to the file whenever this much text is ready.
constexpr qsizetype flushBytes = qsizetype(1) << 20;
struct ExportOutcome {
    bool cancelled = false;
    std::optional<QString> error;
};

// Writes the export file on the runner's worker.
ExportOutcome writeExport(const ResponseEntries::Reader& reader, const EntryTextOptions& format,
                          const QString& path, JobRunner::Job& job) {
    ExportOutcome outcome;
    try {
        SettingsFile::Writer writer(path, false);
        OutBuffer out;
        out.reserve(flushBytes + EntryText::utf8Bound(4096));
        EntryText text(format);
        const qsizetype first = reader.first();
        const qsizetype n = reader.size();
        // The file says first that the log no longer holds its oldest lines.
        const QByteArray dropped = droppedLine(first);
        out.append(dropped.constData(), dropped.size());
        const qsizetype unbroken = dropped.isEmpty() ? first : -1;
        for (qsizetype at = first; at < n; at += sliceEntries) {
            if (job.cancelled()) {
                writer.abandon();
                outcome.cancelled = true;
                return outcome;
            }
            appendEntries(out, reader, at, qMin(n, at + sliceEntries), text, unbroken);
            if (out.size() >= flushBytes) {
                writer.write(out.data(), out.size());
                out.clear();
            }
            job.sliceDone(qMin(n, at + sliceEntries) - first);
        }
        writer.write(out.data(), out.size());
        if (job.cancelled()) {
            writer.abandon();
            outcome.cancelled = true;
            return outcome;
        }
        // From here on the file is complete: a cancel no longer stops it.
        writer.commit();
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}
} // namespace

QByteArray ResponseExport::exportEntryText(const ResponseEntries::Entry& entry,
                                           TimestampFormat format, bool asHex,
                                           bool showLineEndings) {
    return EntryText(exportOptions(format, asHex, showLineEndings, false)).utf8(entry);
}

QString ResponseExport::defaultLinkName(quint8 link) {
    return QStringLiteral("link %1").arg(int(link) + 1);
}

QByteArray ResponseExport::exportText(const ResponseEntries& log, TimestampFormat format,
                                      bool asHex, bool showLineEndings, bool withAnswers,
                                      const std::function<QString(quint8)>& linkNames) {
    OutBuffer out;
    out.reserve(log.heldCount() * 48);
    EntryTextOptions options = exportOptions(format, asHex, showLineEndings, withAnswers);
    options.linkName = exportLinkNames(log.linksSeen(), linkNames);
    EntryText text(options);
    const QByteArray dropped = droppedLine(log.first());
    out.append(dropped.constData(), dropped.size());
    appendEntries(out, log, log.first(), log.size(), text, dropped.isEmpty() ? log.first() : -1);
    return out.take();
}

QCoro::Task<void> ResponseExport::exportToTxt(std::optional<QString> filePath,
                                              std::function<void()> onError, bool showSnackBar) {
    if (isBusy()) {
        m_logger.info(refusedText());
        co_return;
    }
    QString path;
    try {
        if (filePath) {
            path = *filePath;
        } else {
            Platform& platform = m_platform;
            const QString directory = co_await platform.pickDirectory(
                QStringLiteral("Select save location"), getApplicationDirectory(platform));
            if (directory.isEmpty())
                co_return;
            path = directory;
            if (!path.endsWith(QLatin1String(pathSeparator)))
                path += QLatin1String(pathSeparator);
            path += exportFileName(ResponseEntries::nowUs());
        }
    } catch (const std::exception& e) {
        m_logger.error(QStringLiteral("Could not export data to %1: %2")
                           .arg(path, QString::fromUtf8(e.what())));
        if (showSnackBar)
            m_notices.showError(QStringLiteral("Could not export data to txt"));
        if (onError)
            onError();
        co_return;
    }
    // Another job may have started while the folder was being picked.
    if (isBusy()) {
        m_logger.info(refusedText());
        co_return;
    }

    auto outcome = std::make_shared<ExportOutcome>();
    const ViewSettings& view = m_viewSettings.viewSettings();
    // With answers kept with their command, each command says how it was answered.
    EntryTextOptions format = exportOptions(view.tsFormat, view.rxAsHex, view.showLineEndings,
                                            m_log.isFilterKeepingAnswers());
    // The log as it is now: lines arriving meanwhile are not part of this export.
    auto reader = std::make_shared<const ResponseEntries::Reader>(m_log.fullCollection().reader());
    format.linkName = exportLinkNames(reader->linksSeen(), m_linkNames);
    const qsizetype held = reader->size() - reader->first();
    m_jobs.start(int(Job::exporting), held, [reader, format, path, outcome](JobRunner::Job& job) {
        // Handed over on the UI thread, through the runner's inbox.
        return std::function<void()>(
            [outcome, done = writeExport(*reader, format, path, job)] { *outcome = done; });
    });
    co_await qCoro(this, &ResponseExport::jobFinished);
    if (outcome->cancelled) {
        m_logger.info(cancelledText(path));
        co_return;
    }
    if (outcome->error) {
        m_logger.error(
            QStringLiteral("Could not export data to %1: %2").arg(path, *outcome->error));
        if (showSnackBar)
            m_notices.showError(QStringLiteral("Could not export data to txt"));
        if (onError)
            onError();
        co_return;
    }
    if (showSnackBar)
        m_notices.showInfo(QStringLiteral("Successfully exported data to ") + path);
}

QCoro::Task<std::optional<QString>>
ResponseExport::buildText(qsizetype count, std::function<void(qsizetype, QString&)> appendPiece) {
    return m_jobs.buildText(int(Job::copying), count, std::move(appendPiece));
}
