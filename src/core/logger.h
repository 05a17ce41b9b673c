#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace spdlog {
class logger;
}

// The program's log writer: console only at first, console plus the day's
// file once the shell has drawn its first frame.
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

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<spdlog::logger> m_logger;
    QString m_logDirectoryPath;
    bool m_hasDirectory = false;
};
