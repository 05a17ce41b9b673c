/*
 * Loads, saves and compares command files in two formats, chosen by file name: JSON objects with a
 * line list and scroll offset, or UTF-8 text with one line per command. readFrom reads the bytes,
 * and decode picks fromJson or fromText and records the SHA-256 digest. toBytes writes back in the
 * file's format, reusing storedKeys, the line endings, the final newline, the byte order mark and
 * the wide-line text, so unchanged content comes back byte for byte. needsWrite and markWritten
 * together track whether the disk copy is current.
 */
#include "model/command_file.h"

#include "core/app_directory.h"
#include "core/settings_file.h"
#include "model/json_read.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <stdexcept>

CommandFile::CommandFile(QString fileName, QString filePath)
    : name(std::move(fileName)), path(std::move(filePath)) {
}

CommandFile CommandFile::fromJson(const nlohmann::ordered_json& map, QString name, QString path) {
    if (!map.is_object())
        throw std::runtime_error("the top level is not an object");
    CommandFile file(std::move(name), std::move(path));
    // A cmdLines key that has() reports must hold an array; otherwise cmdLines stays null.
    if (json_read::has(map, "cmdLines")) {
        const auto& array = map["cmdLines"];
        if (!array.is_array())
            json_read::fail("cmdLines", "an array or null");
        // The list is built apart and moved in only after every element has parsed.
        auto lines = std::make_shared<CmdLines>();
        lines->reserve(array.size());
        for (const auto& element : array)
            lines->push_back(CommandLine::fromJson(element));
        file.cmdLines = std::move(lines);
    }
    const auto scroll = map.find("scrollPosition");
    if (scroll == map.end() || !scroll->is_number())
        json_read::fail("scrollPosition", "a number");
    file.scrollPosition = scroll->get<double>();
    // The stored offset matches the read one, so a freshly read file does not need a write.
    file.storedScrollPosition = file.scrollPosition;
    file.storedKeys = nlohmann::ordered_json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const bool known = it.key() == "cmdLines" || it.key() == "scrollPosition";
        // Known keys keep only their place (null here); toMap replaces them there.
        file.storedKeys[it.key()] = known ? nlohmann::ordered_json() : it.value();
    }
    return file;
}

CommandFile CommandFile::readFrom(const QString& path, QString name) {
    QByteArray bytes;
    try {
        bytes = SettingsFile::readRegularFile(path, maxFileBytes);
    } catch (const std::exception& e) {
        // The notice names the file already; keep the reason short.
        const std::string what = e.what();
        const std::string full = path.toStdString();
        const size_t at = what.find(full);
        throw std::runtime_error(at == std::string::npos ? what
                                                         : what.substr(0, at) + "the file" +
                                                               what.substr(at + full.size()));
    }
    CommandFile file = decode(bytes, std::move(name), path);
    // Only readFrom sets this; decode alone leaves it empty.
    file.canonicalPath = QFileInfo(path).canonicalFilePath();
    return file;
}

CommandFile CommandFile::decode(const QByteArray& bytes, QString name, QString path) {
    // An empty placeholder; each branch below replaces it with the decoded file.
    CommandFile file{QString(), QString()};
    if (formatFor(path) == Format::text) {
        file = fromText(bytes, std::move(name), std::move(path));
    } else {
        nlohmann::ordered_json json;
        try {
            json = SettingsFile::parseJson(bytes);
        } catch (const nlohmann::json::exception&) {
            throw std::runtime_error("not a valid JSON file");
        }
        file = fromJson(json, std::move(name), std::move(path));
    }
    file.onDisk = true;
    // Digest of the raw bytes as they are on disk, byte order mark included.
    file.diskDigest = digestOf(bytes);
    return file;
}

QByteArray CommandFile::digestOf(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

CommandFile::Format CommandFile::formatFor(const QString& path) {
    // "cmds.JSON" is JSON; "cmds.txt" and "cmds" are text.
    return path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? Format::json : Format::text;
}

namespace {

constexpr char byteOrderMarkBytes[] = "\xEF\xBB\xBF";

// Offset of the first byte that does not start a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF are not
// well-formed), or -1 when there is none.
qsizetype firstInvalidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0, C1, F5-FF and a lone continuation byte 80-BF fall to the else branch and fail at
        // once.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // overlong
            else if (c == 0xED)
                high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90; // overlong
            else if (c == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return i;
        }
        for (int k = 1; k < length; ++k) {
            if (i + k >= n)
                return i;
            const unsigned char t = p[i + k];
            // Only the second byte has a narrowed range. For example, E0 80 80 fails because 80 is
            // below A0, and a sequence cut off by the end fails at its lead byte.
            if (k == 1 ? (t < low || t > high) : (t < 0x80 || t > 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}

} // namespace

CommandFile CommandFile::fromText(QByteArrayView bytes, QString name, QString path) {
    CommandFile file(std::move(name), std::move(path));
    file.format = Format::text;
    file.storedKeys = nlohmann::ordered_json::object();
    QByteArrayView body = bytes;
    if (body.startsWith(QByteArrayView(byteOrderMarkBytes, 3))) {
        file.byteOrderMark = true;
        body = body.sliced(3);
    }
    const qsizetype bad = firstInvalidUtf8(body);
    if (bad >= 0)
        throw std::runtime_error("not valid UTF-8 text (byte " +
                                 std::to_string(bad + 1 + (file.byteOrderMark ? 3 : 0)) + ")");
    const QString text = QString::fromUtf8(body);

    // CR LF only when every line break is one; in a mixed file the CR stays
    // part of its line, so its bytes come back unchanged.
    const qsizetype breaks = text.count(QLatin1Char('\n'));
    // "a\r\nb\n" has two breaks but only one CR LF, so crlf is false and the line "a\r" keeps its
    // CR.
    file.crlf = breaks > 0 && text.count(QLatin1String("\r\n")) == breaks;
    file.finalNewline = text.endsWith(QLatin1Char('\n'));

    auto lines = std::make_shared<CmdLines>();
    qsizetype from = 0;
    // The final LF ends the last line instead of starting an empty one: "a\nb\n" gives two lines,
    // and an empty text gives one empty line.
    const qsizetype end = file.finalNewline ? text.size() - 1 : text.size();
    for (;;) {
        qsizetype to = text.indexOf(QLatin1Char('\n'), from);
        if (to < 0 || to > end)
            to = end;
        QStringView line = QStringView(text).sliced(from, to - from);
        if (file.crlf && line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Numbers run from 1 in list order; fromString keeps each character's low byte.
        CommandLine command = CommandLine::fromString(qint64(lines->size()) + 1, line);
        if (std::any_of(line.begin(), line.end(), [](QChar c) { return c.unicode() > 0xFF; }))
            file.wideLines.insert(command.payload, line.toString());
        lines->push_back(std::move(command));
        if (to >= end)
            break;
        from = to + 1;
    }
    file.cmdLines = std::move(lines);
    return file;
}

bool CommandFile::needsWrite() const {
    // What is on disk has not been read yet: writing would replace it.
    if (loading)
        return false;
    // A text file stores no scroll offset.
    const bool scrolled = format == Format::json && scrollPosition != storedScrollPosition;
    // A file that has never been written always needs a write, even when it is empty.
    return !onDisk || hasUnsavedChanges || scrolled;
}

void CommandFile::markWritten() {
    onDisk = true;
    hasUnsavedChanges = false;
    storedScrollPosition = scrollPosition;
}

nlohmann::ordered_json CommandFile::toMap() const {
    // Assigning to a key that is there keeps its place.
    nlohmann::ordered_json map =
        storedKeys.is_object() ? storedKeys : nlohmann::ordered_json::object();
    if (cmdLines) {
        auto array = nlohmann::ordered_json::array();
        for (const CommandLine& line : *cmdLines)
            array.push_back(line.toMap());
        map["cmdLines"] = std::move(array);
    } else {
        // A null list is written as null, which reads back as a file without a line list.
        map["cmdLines"] = nullptr;
    }
    // A double, so it is always written with a fraction (0.0). A non-finite
    // offset would be written as null and make the file unreadable.
    map["scrollPosition"] = std::isfinite(scrollPosition) ? scrollPosition : 0.0;
    return map;
}

QByteArray CommandFile::toBytes(Format as) const {
    if (as == Format::json)
        return QByteArray::fromStdString(toMap().dump());
    // Lines are joined with the ending found at read time; a mixed file has crlf false, so the CRs
    // kept inside its lines return in place.
    const QLatin1String ending(crlf ? "\r\n" : "\n");
    QString text;
    if (cmdLines) {
        for (size_t i = 0; i < cmdLines->size(); ++i) {
            const QByteArray& payload = (*cmdLines)[i].payload;
            if (i > 0)
                text += ending;
            const auto wide = wideLines.constFind(payload);
            // Each byte as the character of the same code, as the editor shows it.
            text += wide != wideLines.constEnd() ? *wide : QString::fromLatin1(payload);
        }
        // A list with lines gets one trailing ending when the read file had one.
        if (finalNewline && !cmdLines->empty())
            text += ending;
    }
    QByteArray bytes;
    if (byteOrderMark)
        bytes.append(byteOrderMarkBytes, 3);
    bytes += text.toUtf8();
    return bytes;
}

QString CommandFile::nameFromPath(const QString& path) {
    // The part after the last separator, cut at its first dot: "/d/cmds.v2.json" gives "cmds".
    const QString segment = path.section(QLatin1String(pathSeparator), -1);
    return segment.section(QLatin1Char('.'), 0, 0);
}
