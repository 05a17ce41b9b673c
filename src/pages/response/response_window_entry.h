#pragma once

#include "model/response_entries.h"
#include "model/view_settings.h"
#include "pages/response/response_window_colors.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QTextLayout>

class QPainter;

// Everything an entry's look depends on; a change of any of it invalidates
// every laid-out entry.
struct ResponseWindowStyle {
    bool chat = false;
    bool asHex = false;
    bool showLineEndings = false;
    TimestampFormat tsFormat = TimestampFormat::hhmmss;
    QFont font;
    ResponseWindowColors colors;
    int width = 0; // of the viewport

    static constexpr int listSpacing = 2;
    static constexpr int chatSpacing = 6;
    static constexpr int bubblePaddingX = 12;
    static constexpr int bubblePaddingY = 7;
    static constexpr int bubbleRadius = 12;
    static constexpr int tailSize = 6;

    bool sameLayout(const ResponseWindowStyle& other) const {
        return chat == other.chat && asHex == other.asHex &&
               showLineEndings == other.showLineEndings && tsFormat == other.tsFormat &&
               font == other.font && width == other.width;
    }
};

// One entry of the response window, laid out for a style: a block of text in
// list style (grey timestamp and marks, commands in the secondary colour) or
// a chat bubble. Positions are character offsets into text().
class ResponseWindowEntry {
public:
    ResponseWindowEntry(const ResponseEntries::Entry& entry, const ResponseWindowStyle& style);
    ResponseWindowEntry(const ResponseWindowEntry&) = delete;
    ResponseWindowEntry& operator=(const ResponseWindowEntry&) = delete;

    // Height including the spacing below the entry.
    int height() const { return m_height; }
    // The text as shown, line breaks as LF.
    QString text() const;
    // "12.4 ms · 3 lines": a command's latency to its first answer and its
    // answer lines ("no answer" without any).
    static QString answerSummary(const ResponseEntries::Entry& command);
    // The same text without laying it out (for copying many entries).
    static QString plainText(const ResponseEntries::Entry& entry, const ResponseWindowStyle& style);
    QString text(int from, int to) const;
    int length() const { return int(m_layout.text().size()); }
    bool isCommand() const { return m_command; }
    const QString& answers() const { return m_answers; }
    QRect bubble() const { return m_bubble; }

    // Draws the entry with its top-left at `origin`, the characters
    // [selectionStart, selectionEnd) selected.
    void draw(QPainter& painter, QPoint origin, const ResponseWindowStyle& style,
              int selectionStart, int selectionEnd) const;
    // The character position nearest to `point` (relative to the entry's top-left).
    int hitTest(QPoint point) const;

private:
    // The shown text (LF kept) and, in list style, its colour ranges.
    static QString compose(const ResponseEntries::Entry& entry, const ResponseWindowStyle& style,
                           QList<QTextLayout::FormatRange>* formats);

    QTextLayout m_layout;
    QList<QTextLayout::FormatRange> m_formats;
    QPointF m_textOrigin;
    QRect m_bubble;
    // "12.4 ms · 3 lines" beside a command in list style; empty otherwise.
    QString m_answers;
    int m_height = 0;
    bool m_command = false;
};
