#pragma once

#include "model/response_entries.h"
#include "model/view_settings.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <vector>

// What an entry's text depends on. The list, a copy of it and the export use
// the same formatter and differ only by these.
struct EntryTextOptions {
    TimestampFormat timestamps = TimestampFormat::none;
    bool asHex = false;
    // A "<CR>"/"<LF>" mark before the line break of every CR and LF inside
    // the content, and the mark of the entry's line ending after it.
    bool showLineEndings = false;
    // The line ending's mark after the content (with showLineEndings). A chat
    // bubble and a folded entry leave it out.
    bool endingMark = true;
    // "Command: " or "Response: " first: in a file no colour tells them apart.
    bool directionLabels = false;
    // After a command, "  [9.3 ms · 1 line]" (the entry must come from withContext()).
    bool answers = false;
    // The program's own lines as "-- text --" rather than "—— text ——".
    bool asciiSeparators = false;
    // When set, the short name of the entry's link in brackets before its
    // content, after the timestamp: "12:00:01  [PLC] OK". A separator has
    // none. Names are cut to nameChars characters.
    std::function<QString(quint8)> linkName;
    static constexpr qsizetype nameChars = 32;

    bool relativeTimestamps() const {
        return timestamps == TimestampFormat::sinceCommand ||
               timestamps == TimestampFormat::sincePrevious;
    }
    // Whether an entry must come from withContext() for this text.
    bool needsContext() const { return answers || relativeTimestamps(); }
};

// Turns response entries into text: UTF-8 bytes for a file, a QString for the
// window and the clipboard, the same characters either way. Every byte shows
// as its Latin-1 character (or as hex); control bytes stay as they are. One
// object formats many entries in a row (it keeps the local time of the last
// second it converted), on one thread at a time.
class EntryText {
public:
    explicit EntryText(const EntryTextOptions& options) : m_options(options) {}

    const EntryTextOptions& options() const { return m_options; }

    // Where the parts of a text are, for colouring it: [0, contentStart) is
    // the label and the timestamp, [contentStart, contentEnd) the content with
    // its marks at `marks`, what follows the ending's mark and the answers.
    struct Parts {
        int contentStart = 0;
        int contentEnd = 0;
        std::vector<ResponseLine::MarkRange> marks; // offsets into the whole text
    };
    QString text(const ResponseEntries::Entry& entry, Parts* parts = nullptr);
    QByteArray utf8(const ResponseEntries::Entry& entry);

    // The fast path of the export: writes the UTF-8 text at `out`, which has
    // room for utf8Bound(entry.bytes.size()) bytes, and returns its end.
    char* writeUtf8(char* out, const ResponseEntries::Entry& entry);
    static qsizetype utf8Bound(qsizetype contentBytes);

    // Local "HH:mm:ss" of the last second converted: converting to local
    // time is by far the most expensive step of a timestamp otherwise.
    struct SecondCache {
        bool valid = false;
        qint64 second = 0;
        char text[16] = {};
        qsizetype length = 0;
    };

private:
    template <typename Ch> Ch* write(Ch* out, const ResponseEntries::Entry& entry, Parts* parts);
    template <typename Ch> Ch* writeTimestamp(Ch* out, const ResponseEntries::Entry& entry);

    // "[name] " of a link, made once per link.
    const QString& linkPrefix(quint8 link);
    const QByteArray& linkPrefixUtf8(quint8 link);

    EntryTextOptions m_options;
    SecondCache m_seconds;
    std::array<QString, 256> m_prefixes;
    std::array<QByteArray, 256> m_prefixesUtf8;
};
