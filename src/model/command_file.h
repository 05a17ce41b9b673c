#pragma once

#include "model/command_line.h"

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

// One open command file. Owned by the store (CommandFileStore); screens
// hold shared references to the file they show.
struct CommandFile {
    // Tab label and suggested save name.
    QString name;
    // The lines in order, or null for a file without a line list (new and
    // never edited, or stored with "cmdLines": null). The list is only ever
    // replaced as a whole, so a reference to an old list stays valid.
    std::shared_ptr<const CmdLines> cmdLines;
    // Editor scroll offset in logical pixels; written by the editor directly.
    double scrollPosition = 0.0;
    // Full path the file is read from and written to.
    QString path;
    // Lines changed since creation, read or last write; never stored.
    bool hasUnsavedChanges = false;
    // Whether the file is on disk as read or last written, and the scroll
    // offset it has there: a file is written at close only when it differs.
    bool onDisk = false;
    double storedScrollPosition = 0.0;
    // The keys of the object read from disk in their order, with the values
    // of those this version does not know: written back unchanged, so a
    // later version's fields survive. The known keys hold null here.
    nlohmann::ordered_json storedKeys;

    // Command files are rarely above a megabyte; the limit keeps a wrong
    // file from taking all memory.
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

    // A new, empty file: no line list, scroll 0.0, nothing unsaved.
    CommandFile(QString name, QString path);

    // Builds a file from the decoded top-level object. Throws
    // std::runtime_error on any format violation; nothing partial remains.
    static CommandFile fromJson(const nlohmann::ordered_json& map, QString name, QString path);
    // Reads and decodes the regular file at `path` (UTF-8 JSON, at most
    // maxFileBytes). Throws std::runtime_error with a short reason when it
    // cannot be read or decoded. The result is marked as on disk.
    static CommandFile readFrom(const QString& path, QString name);

    // Lines or scroll offset differ from the file on disk, or it has never
    // been written.
    bool needsWrite() const;
    // After a successful write of toBytes() to `path`.
    void markWritten();

    // The stored object with the lines and the scroll offset replaced; other
    // keys keep their place and value.
    nlohmann::ordered_json toMap() const;
    // The compact JSON text of toMap(), UTF-8.
    QByteArray toBytes() const;

    // The display name for a path: its last segment up to the first ".".
    static QString nameFromPath(const QString& path);
};

using CommandFilePtr = std::shared_ptr<CommandFile>;
