#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <mutex>

namespace spdlog {
class logger;
namespace sinks {
template <typename Mutex> class ringbuffer_sink;
}
} // namespace spdlog

// The program's log writer: console only at first, console plus the day's
// file once the shell has drawn its first frame. The last messages before
// that are kept and written at the top of the file when it opens.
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

    // Messages kept until the day's file opens.
    static constexpr size_t earlyMessageLimit = 200;

    // "y_M_d.log" for the given date, e.g. 2024_3_9.log.
    static QString logFileName(const QDate& date);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink<std::mutex>> m_early;
    QString m_logDirectoryPath;
    bool m_hasDirectory = false;
};
