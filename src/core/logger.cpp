#include "core/logger.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace {
std::shared_ptr<spdlog::sinks::sink> consoleSink() {
    // One console sink shared by every writer, so switching writers never
    // interleaves two console streams.
    static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    return sink;
}
} // namespace

namespace {
constexpr const char* logPattern = "%Y-%m-%d %H:%M:%S.%e [%l] %v";
} // namespace

Logger::Logger() : m_early(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(earlyMessageLimit)) {
    m_logger = std::make_shared<spdlog::logger>("ostrilo",
                                                spdlog::sinks_init_list{consoleSink(), m_early});
    m_logger->set_pattern(logPattern);
    m_logger->flush_on(spdlog::level::info);
}

Logger::~Logger() = default;

QString Logger::logFileName(const QDate& date) {
    return QStringLiteral("%1_%2_%3.log").arg(date.year()).arg(date.month()).arg(date.day());
}

void Logger::setLoggingFileDirectory(const QString& directory) {
    if (m_hasDirectory && directory == m_logDirectoryPath)
        return;
    m_logDirectoryPath = directory;
    m_hasDirectory = true;

    const QString filePath = directory + logFileName(QDate::currentDate());
    if (!QDir().mkpath(QFileInfo(filePath).absolutePath()))
        throw std::runtime_error("cannot create log folder " + directory.toStdString());
    {
        QFile file(filePath);
        if (!file.open(QIODevice::Append))
            throw std::runtime_error("cannot create log file " + filePath.toStdString());
        // What was logged before there was a file (settings read at start-up)
        // goes in first, so the day's file tells the whole story.
        if (m_early) {
            for (const std::string& line : m_early->last_formatted())
                file.write(line.data(), qint64(line.size()));
            m_early.reset();
        }
    }
    auto fileSink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>(filePath.toStdString(), false);
    auto logger = std::make_shared<spdlog::logger>(
        "ostrilo", spdlog::sinks_init_list{consoleSink(), fileSink});
    logger->set_pattern(logPattern);
    logger->flush_on(spdlog::level::info);
    m_logger = std::move(logger);
    Q_EMIT changed();
}

void Logger::error(const QString& message) {
    m_logger->error(message.toStdString());
}

void Logger::info(const QString& message) {
    m_logger->info(message.toStdString());
}
