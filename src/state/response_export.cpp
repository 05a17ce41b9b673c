#include "state/response_export.h"

#include "core/app_directory.h"
#include "core/logger.h"
#include "core/notice_queue.h"
#include "core/platform.h"
#include "core/settings_file.h"
#include "state/response_log.h"
#include "state/view_settings_store.h"

#include <QDateTime>
#include <cstring>

ResponseExport::ResponseExport(Platform& platform, const ResponseLog& log,
                               const ViewSettingsStore& viewSettings, Logger& logger,
                               NoticeQueue& notices)
    : m_platform(platform), m_log(log), m_viewSettings(viewSettings), m_logger(logger),
      m_notices(notices) {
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
// Formats timestamps for the export, reusing the local "HH:mm:ss" of the
// previous entry while the second is the same (converting to local time is
// by far the most expensive step otherwise).
class TimestampCache {
public:
    explicit TimestampCache(TimestampFormat format) : m_format(format) {}
    void appendTo(QByteArray& out, qint64 us) {
        if (m_format == TimestampFormat::none)
            return;
        if (m_format == TimestampFormat::ms) {
            out.append(formatTimestamp(m_format, us).toLatin1());
            return;
        }
        qint64 ms = us / 1000;
        if (us % 1000 < 0)
            --ms;
        qint64 sec = ms / 1000;
        qint64 msInSec = ms % 1000;
        if (msInSec < 0) {
            --sec;
            msInSec += 1000;
        }
        if (!m_valid || sec != m_second) {
            m_text = formatTimestamp(TimestampFormat::hhmmss, sec * 1000000).toLatin1();
            m_second = sec;
            m_valid = true;
        }
        out.append(m_text);
        if (m_format == TimestampFormat::hhmmssSSS) {
            char buf[5] = {':', char('0' + msInSec / 100), char('0' + msInSec / 10 % 10),
                           char('0' + msInSec % 10), 0};
            out.append(buf, 4);
        }
    }

private:
    TimestampFormat m_format;
    bool m_valid = false;
    qint64 m_second = 0;
    QByteArray m_text;
};

void appendEntry(QByteArray& out, const ResponseEntries::Entry& e, TimestampCache& stamps,
                 TimestampFormat format, bool asHex, bool showLineEndings) {
    out.append(e.isCommand ? "Command: " : "Response: ");
    if (format != TimestampFormat::none) {
        stamps.appendTo(out, e.timestamp);
        out.append("  ");
    }
    if (asHex) {
        const qsizetype at = out.size();
        out.resize(at + e.bytes.size() * 3);
        out.truncate(at + ResponseLine::hexInto(out.data() + at, e.bytes, true));
    } else {
        // The content as it shows in the list, every byte as its Latin-1
        // character in UTF-8. Written through a pointer: at most 5 bytes per
        // byte ("<LF>" and LF).
        const qsizetype at = out.size();
        out.resize(at + e.bytes.size() * 5);
        char* p = out.data() + at;
        for (const char c : e.bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b == '\n' || b == '\r') {
                if (showLineEndings) {
                    std::memcpy(p, b == '\n' ? "<LF>" : "<CR>", 4);
                    p += 4;
                }
                *p++ = '\n';
            } else if (b < 0x80) {
                *p++ = char(b);
            } else {
                *p++ = char(0xC0 | (b >> 6));
                *p++ = char(0x80 | (b & 0x3F));
            }
        }
        out.truncate(p - out.constData());
    }
    if (showLineEndings) {
        static const char* const marks[2][4] = {{"", "<LF>", "<CR>", "<CR><LF>"},
                                                {"", " 0A", " 0D", " 0D 0A"}};
        out.append(marks[asHex ? 1 : 0][int(e.lineEnding)]);
    }
}
} // namespace

QByteArray ResponseExport::exportEntryText(const ResponseEntries::Entry& entry,
                                           TimestampFormat format, bool asHex,
                                           bool showLineEndings) {
    QByteArray out;
    TimestampCache stamps(format);
    appendEntry(out, entry, stamps, format, asHex, showLineEndings);
    return out;
}

QByteArray ResponseExport::exportText(const ResponseEntries& log, TimestampFormat format,
                                      bool asHex, bool showLineEndings) {
    QByteArray out;
    out.reserve(log.size() * 48);
    TimestampCache stamps(format);
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (i)
            out.append('\n');
        appendEntry(out, log.entry(i), stamps, format, asHex, showLineEndings);
    }
    return out;
}

QCoro::Task<void> ResponseExport::exportToTxt(std::optional<QString> filePath,
                                              std::function<void()> onError, bool showSnackBar) {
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
        const ViewSettings& view = m_viewSettings.viewSettings();
        const QByteArray text =
            exportText(m_log.fullCollection(), view.tsFormat, view.rxAsHex, view.showLineEndings);
        SettingsFile::writeBytes(path, text, false);
    } catch (const std::exception& e) {
        m_logger.error(QStringLiteral("Could not export data to %1: %2")
                           .arg(path, QString::fromUtf8(e.what())));
        if (showSnackBar)
            m_notices.showError(QStringLiteral("Could not export data to txt"));
        if (onError)
            onError();
        co_return;
    }
    if (showSnackBar)
        m_notices.showInfo(QStringLiteral("Successfully exported data to ") + path);
}
