#pragma once

#include "model/line_ending.h"
#include "model/view_settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

// One entry of the response log as a value: a received line or a sent
// command. The log itself stores entries compactly (ResponseEntries) and hands
// out ResponseEntries::Entry views; this record is what a caller gets when it
// wants to keep an entry. Never changed after it was created.
struct ResponseLine {
    QByteArray bytes;
    qint64 timestamp = 0; // microseconds since the epoch
    bool isCommand = false;
    LineEnding lineEnding = LineEnding::none;

    // Where a line-ending mark ("<CR>", "<LF>") sits in the text of
    // getString: character offset and length.
    struct MarkRange {
        int start = 0;
        int length = 0;
        bool operator==(const MarkRange&) const = default;
    };

    // The visible content: hex digits separated by spaces, or the text with
    // a "<CR>" or "<LF>" mark before the line break of every CR and LF, or the
    // text with every CR shown as LF. Every other byte shows as its Latin-1
    // character. The marks' places go to `marks` (when given), never into the
    // text, so received bytes are shown as they are.
    QString getString(bool asHex, bool showLineEndings,
                      std::vector<MarkRange>* marks = nullptr) const {
        return getString(bytes, asHex, showLineEndings, marks);
    }
    // The visible mark of `lineEnding`: "<CR>", " 0D", … or "".
    QString getLineEnding(bool asHex) const { return getLineEnding(lineEnding, asHex); }
    QString getTimeStamp(TimestampFormat format) const {
        return formatTimestamp(format, timestamp);
    }

    // The same on a view, so log entries format without a copy.
    static QString getString(QByteArrayView bytes, bool asHex, bool showLineEndings,
                             std::vector<MarkRange>* marks = nullptr);
    static QString getLineEnding(LineEnding ending, bool asHex);

    // Writes the upper-case hex form of `bytes` to `out` (2 characters per
    // byte, or 3 with `spaced`: a space between bytes) and returns the count.
    // `out` must hold 3 * bytes.size() characters. The hot path of filtering
    // and export, where a QString per entry would cost more than the match.
    static qsizetype hexInto(char* out, QByteArrayView bytes, bool spaced);

    bool operator==(const ResponseLine&) const = default;
};
