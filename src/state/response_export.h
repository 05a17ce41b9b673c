#pragma once

#include "model/response_entries.h"

#include <QByteArray>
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
// settings (timestamps, hex, line-ending marks) but never filtered. UI thread
// only.
class ResponseExport {
public:
    ResponseExport(Platform& platform, const ResponseLog& log,
                   const ViewSettingsStore& viewSettings, Logger& logger, NoticeQueue& notices);

    // Writes the whole log as text. Without `filePath` the user picks a
    // folder and the file is named "<local ISO 8601 time>_rx-data.txt".
    QCoro::Task<void> exportToTxt(std::optional<QString> filePath = std::nullopt,
                                  std::function<void()> onError = {}, bool showSnackBar = true);

    // The text of one entry as the export writes it (without a trailing LF).
    static QByteArray exportEntryText(const ResponseEntries::Entry& entry, TimestampFormat format,
                                      bool asHex, bool showLineEndings);
    // The export file name for a moment (microseconds since the epoch), local time.
    static QString exportFileName(qint64 timestampUs);
    // The whole export text for the log, UTF-8.
    static QByteArray exportText(const ResponseEntries& log, TimestampFormat format, bool asHex,
                                 bool showLineEndings);

private:
    Platform& m_platform;
    const ResponseLog& m_log;
    const ViewSettingsStore& m_viewSettings;
    Logger& m_logger;
    NoticeQueue& m_notices;
};
