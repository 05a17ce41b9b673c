#include "core/logger.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <deque>
#include <mutex>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <vector>

// Where the file side of the log goes: into the day's file once it is open,
// before that into a store of the last messages that the file receives first. Holding the
// sink's own lock while the store is handed over keeps every message once and
// in order, whichever thread logs meanwhile.
class LogFileSide final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void open(std::shared_ptr<spdlog::sinks::sink> file) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& message : m_early)
            file->log(message);
        m_early = {};
        file->flush();
        m_file = std::move(file);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (m_file)
            m_file->log(message);
        else {
            if (m_early.size() == Logger::earlyMessageLimit)
                m_early.pop_front();
            m_early.emplace_back(message);
        }
    }
    void flush_() override {
        if (m_file)
            m_file->flush();
    }

private:
    std::shared_ptr<spdlog::sinks::sink> m_file;
    std::deque<spdlog::details::log_msg_buffer> m_early;
};

namespace {
constexpr const char* pattern = "%Y-%m-%d %H:%M:%S.%e [%l] %v";

std::shared_ptr<spdlog::sinks::sink> consoleSink() {
    // One console sink shared by every writer, so switching writers never
    // interleaves two console streams.
    static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    return sink;
}

std::shared_ptr<spdlog::logger> makeLogger(spdlog::sinks_init_list sinks) {
    auto logger = std::make_shared<spdlog::logger>("ostrilo", sinks);
    logger->set_pattern(pattern);
    logger->flush_on(spdlog::level::info);
    return logger;
}

spdlog::level::level_enum levelOf(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return spdlog::level::debug;
    case QtInfoMsg:
        return spdlog::level::info;
    case QtWarningMsg:
        return spdlog::level::warn;
    case QtCriticalMsg:
        return spdlog::level::err;
    case QtFatalMsg:
        break;
    }
    return spdlog::level::critical;
}

// Qt's message handler is one per process; the Loggers alive share it and
// the newest one receives. The handler Qt had before stays in charge of the
// console (and of a test's message log).
struct QtMessageRoute {
    std::mutex mutex;
    QtMessageHandler previous = nullptr;
    std::vector<std::shared_ptr<spdlog::logger>> targets;
};

QtMessageRoute& qtMessageRoute() {
    static QtMessageRoute route;
    return route;
}

void routeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QtMessageRoute& route = qtMessageRoute();
    QtMessageHandler previous = nullptr;
    std::shared_ptr<spdlog::logger> target;
    {
        std::lock_guard<std::mutex> lock(route.mutex);
        previous = route.previous;
        if (!route.targets.empty())
            target = route.targets.back();
    }
    // Into the file first: the previous handler ends the process on a fatal message.
    if (target)
        target->log(levelOf(type), qFormatLogMessage(type, context, message).toStdString());
    if (previous)
        previous(type, context, message);
}

void addQtMessageTarget(std::shared_ptr<spdlog::logger> target) {
    QtMessageRoute& route = qtMessageRoute();
    std::lock_guard<std::mutex> lock(route.mutex);
    if (route.targets.empty())
        route.previous = qInstallMessageHandler(routeQtMessage);
    route.targets.push_back(std::move(target));
}

void removeQtMessageTarget(const std::shared_ptr<spdlog::logger>& target) {
    QtMessageRoute& route = qtMessageRoute();
    std::lock_guard<std::mutex> lock(route.mutex);
    route.targets.erase(std::remove(route.targets.begin(), route.targets.end(), target),
                        route.targets.end());
    if (!route.targets.empty())
        return;
    // Gives the handler back, unless another one was installed over this one meanwhile.
    const QtMessageHandler current = qInstallMessageHandler(route.previous);
    if (current != routeQtMessage)
        qInstallMessageHandler(current);
    route.previous = nullptr;
}
} // namespace

Logger::Logger() : m_fileSide(std::make_shared<LogFileSide>()) {
    m_logger = makeLogger({consoleSink(), m_fileSide});
    m_qtLogger = makeLogger({m_fileSide});
    addQtMessageTarget(m_qtLogger);
}

Logger::~Logger() {
    removeQtMessageTarget(m_qtLogger);
}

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
    }
    auto fileSink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>(filePath.toStdString(), false);
    fileSink->set_pattern(pattern);
    m_fileSide->open(std::move(fileSink));
    Q_EMIT changed();
}

void Logger::error(const QString& message) {
    m_logger->error(message.toStdString());
}

void Logger::info(const QString& message) {
    m_logger->info(message.toStdString());
}
