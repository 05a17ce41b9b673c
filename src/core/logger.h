#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace spdlog {
class logger;
}

class LogFileSide;

// The program's log writer: console only at first, console plus the day's
// file once the shell has drawn its first frame. The last messages before
// that (`earlyMessageLimit`) are kept and written at the top of the file when
// it opens.
//
// While a Logger exists, Qt's messages (qInfo, qWarning, qCritical from any
// thread) also reach the file of the newest Logger; their console output
// stays Qt's own.
class Logger : public QObject {
    Q_OBJECT
public:
    Logger();
    ~Logger() override;

    std::shared_ptr<spdlog::logger> value() const { return m_logger; }
    QString logDirectoryPath() const { return m_logDirectoryPath; }

    // Switches to a writer that also appends to "<directory>y_M_d.log",
    // creating missing folders. A repeated call with the same directory does
    // nothing. Throws when the file cannot be created; the old writer stays.
    void setLoggingFileDirectory(const QString& directory);

    void error(const QString& message);
    void info(const QString& message);

    // "y_M_d.log" for the given date, e.g. 2024_3_9.log.
    static QString logFileName(const QDate& date);

    // Messages kept until the day's file opens.
    static constexpr size_t earlyMessageLimit = 200;

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<LogFileSide> m_fileSide;
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::logger> m_qtLogger;
    QString m_logDirectoryPath;
    bool m_hasDirectory = false;
};
