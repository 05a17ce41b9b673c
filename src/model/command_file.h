#pragma once

#include "model/command_line.h"

#include <QByteArrayView>
#include <QHash>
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
    // How the file is stored: a JSON command file, or plain UTF-8 text with
    // one command line per line (no scroll offset, no other keys).
    enum class Format { json, text };
    Format format = Format::json;
    // Plain text only, as read, so a write changes nothing but the lines:
    // lines end with CR LF (else LF), the last line ends with one, and the
    // text starts with a byte order mark.
    bool crlf = false;
    bool finalNewline = false;
    bool byteOrderMark = false;
    // Plain text only: the text of read lines holding characters above
    // U+00FF, by payload. A command keeps only the low byte of such a
    // character; while the line is unchanged its original text is written.
    QHash<QByteArray, QString> wideLines;
    // Lines changed since creation, read or last write; never stored.
    bool hasUnsavedChanges = false;
    // Whether the file is on disk as read or last written, and the scroll
    // offset it has there: a file is written at close only when it differs.
    bool onDisk = false;
    double storedScrollPosition = 0.0;
    // Never stored: the file's canonical path when last read or written
    // (one tab per file on disk), the digest of the bytes last read or
    // written (a change on disk that is not one's own write differs), and a
    // count of reloads from disk (a view showing the file rebuilds on it).
    QString canonicalPath;
    QByteArray diskDigest;
    int revision = 0;
    // The digest of a version on disk the user was asked about while the
    // file had unsaved changes: not asked about again.
    QByteArray askedDigest;
    // Never stored: the content is still being read (in the background): no
    // lines yet, and nothing of it is edited or written until it is read.
    bool loading = false;
    // Never stored: writes of the file queued and not yet done. A change
    // seen on disk meanwhile may be one of them; it is looked at after.
    int pendingWrites = 0;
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
    // Builds a file from plain UTF-8 text: each line is one command line,
    // taken as a typed line is. Throws std::runtime_error naming the first
    // byte that is not valid UTF-8 (counted from 1).
    static CommandFile fromText(QByteArrayView bytes, QString name, QString path);
    // Reads and decodes the regular file at `path` (at most maxFileBytes) in
    // the format its name asks for (formatFor). Throws std::runtime_error
    // with a short reason when it cannot be read or decoded. The result is
    // marked as on disk.
    static CommandFile readFrom(const QString& path, QString name);
    // Decodes `bytes` read from `path` as readFrom does.
    static CommandFile decode(const QByteArray& bytes, QString name, QString path);
    // The digest kept in diskDigest.
    static QByteArray digestOf(QByteArrayView bytes);
    // A name ending with ".json" (any case) is a JSON command file; any
    // other is plain text.
    static Format formatFor(const QString& path);

    // Lines or scroll offset differ from the file on disk, or it has never
    // been written; never while it is loading.
    bool needsWrite() const;
    // After a successful write of toBytes() to `path`.
    void markWritten();

    // The stored object with the lines and the scroll offset replaced; other
    // keys keep their place and value.
    nlohmann::ordered_json toMap() const;
    // The file's content in `format`: the compact JSON text of toMap(), or
    // the lines as UTF-8 text.
    QByteArray toBytes(Format format) const;
    QByteArray toBytes() const { return toBytes(format); }

    // The display name for a path: its last segment up to the first ".".
    static QString nameFromPath(const QString& path);
};

using CommandFilePtr = std::shared_ptr<CommandFile>;
