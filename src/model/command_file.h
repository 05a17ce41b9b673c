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

    // A new, empty file: no line list, scroll 0.0, nothing unsaved.
    CommandFile(QString name, QString path);

    // Builds a file from the decoded top-level object. Throws
    // std::runtime_error on any format violation; nothing partial remains.
    static CommandFile fromJson(const nlohmann::ordered_json& map, QString name, QString path);
    // Reads and decodes the file at `path` (UTF-8 JSON). Throws
    // std::runtime_error with a short reason when it cannot be read or decoded.
    static CommandFile readFrom(const QString& path, QString name);

    nlohmann::ordered_json toMap() const;
    // The compact JSON text of toMap(), UTF-8.
    QByteArray toBytes() const;

    // The display name for a path: its last segment up to the first ".".
    static QString nameFromPath(const QString& path);
};

using CommandFilePtr = std::shared_ptr<CommandFile>;
