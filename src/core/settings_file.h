#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// The shared mechanism behind the settings files: one compact JSON object per
// file. Writes replace the file atomically, so a crash or a full disk never
// leaves a truncated file behind.
class SettingsFile {
public:
    // nullopt when the file does not exist. Throws std::runtime_error when it
    // cannot be read, is not JSON or its top level is not an object.
    static std::optional<nlohmann::ordered_json> readObject(const QString& path);

    // Writes `object` compactly as the whole new content. With
    // `createFolders`, missing parent folders are created first. Throws
    // std::runtime_error on failure; the old content then stays intact.
    static void writeObject(const QString& path, const nlohmann::ordered_json& object,
                            bool createFolders);

    // Atomic whole-file write of raw bytes; throws std::runtime_error on failure.
    static void writeBytes(const QString& path, const QByteArray& bytes, bool createFolders);
};

class Logger;

// Loads a settings record from `path`: nullopt when the file is missing
// (silently) or unreadable/malformed (logged, at info level when asked).
template <typename Record>
std::optional<Record> loadSettingsRecord(const QString& path, Logger& log, bool logAsInfo = false);

// Writes a record; a failure is logged and returns false.
bool saveSettingsObject(const QString& path, const nlohmann::ordered_json& object,
                        bool createFolders, Logger& log);

void logSettingsFailure(Logger& log, bool asInfo, const QString& path, const char* what);

template <typename Record>
std::optional<Record> loadSettingsRecord(const QString& path, Logger& log, bool logAsInfo) {
    try {
        if (auto object = SettingsFile::readObject(path))
            return Record::fromJson(*object);
    } catch (const std::exception& e) {
        logSettingsFailure(log, logAsInfo, path, e.what());
    }
    return std::nullopt;
}
