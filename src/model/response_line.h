#pragma once

#include "model/line_ending.h"
#include "model/view_settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// One entry of the response log as a value: a received line or a sent
// command. The log itself stores entries compactly (ResponseEntries) and hands
// out ResponseEntries::Entry views; this record is what a caller gets when it
// wants to keep an entry. Never changed after it was created.
struct ResponseLine {
    QByteArray bytes;
    qint64 timestamp = 0; // microseconds since the epoch
    bool isCommand = false;
    LineEnding lineEnding = LineEnding::none;

    // The visible content: hex digits separated by spaces, or the text with
    // line-ending marks delimited by "³" (U+00B3), or the text with every CR
    // shown as LF.
    QString getString(bool asHex, bool showLineEndings) const {
        return getString(bytes, asHex, showLineEndings);
    }
    // The visible mark of `lineEnding`: "<CR>", " 0D", … or "".
    QString getLineEnding(bool asHex) const { return getLineEnding(lineEnding, asHex); }
    QString getTimeStamp(TimestampFormat format) const {
        return formatTimestamp(format, timestamp);
    }

    // The same on a view, so log entries format without a copy.
    static QString getString(QByteArrayView bytes, bool asHex, bool showLineEndings);
    static QString getLineEnding(LineEnding ending, bool asHex);

    // Writes the upper-case hex form of `bytes` to `out` (2 characters per
    // byte, or 3 with `spaced`: a space between bytes) and returns the count.
    // `out` must hold 3 * bytes.size() characters. The hot path of filtering
    // and export, where a QString per entry would cost more than the match.
    static qsizetype hexInto(char* out, QByteArrayView bytes, bool spaced);

    // The delimiter around line-ending marks in getString.
    static constexpr char16_t markDelimiter = u'\u00B3';

    bool operator==(const ResponseLine&) const = default;
};
