#pragma once

#include "model/entry_text.h"
#include "model/response_entries.h"
#include "model/view_settings.h"
#include "pages/response/response_window_colors.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <climits>
#include <memory>
#include <vector>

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
    // The links' names by number while entries show their link (a second
    // link has been open in the session); null before: no chips at all.
    std::shared_ptr<const std::vector<QString>> linkNames;

    static constexpr int listSpacing = 2;
    static constexpr int chatSpacing = 6;
    static constexpr int bubblePaddingX = 12;
    static constexpr int bubblePaddingY = 7;
    static constexpr int bubbleRadius = 12;
    static constexpr int tailSize = 6;
    // A chip shows at most this many characters of a link's name, "…" last.
    static constexpr int chipChars = 12;
    static constexpr int chipRadius = 4;

    bool sameLayout(const ResponseWindowStyle& other) const {
        return chat == other.chat && asHex == other.asHex &&
               showLineEndings == other.showLineEndings && tsFormat == other.tsFormat &&
               font == other.font && width == other.width && sameLinkNames(other);
    }
    bool sameLinkNames(const ResponseWindowStyle& other) const {
        if (!linkNames || !other.linkNames)
            return !linkNames && !other.linkNames;
        return linkNames == other.linkNames || *linkNames == *other.linkNames;
    }
    // The name of link `number` as copied (the full name, as the export has it).
    QString linkName(quint8 number) const;
    // The name as its chip shows it: cut to chipChars characters with "…".
    static QString chipName(const QString& name);
};

// One entry of the response window, laid out for a style: a block of text in
// list style (grey timestamp and marks, commands in the secondary colour) or
// a chat bubble. Positions are character offsets into the entry's full text
// (plainText). Once entries show their link, a rounded chip in the link's
// colour names it after the timestamp (at the start of a bubble): the text
// holds "[name] " there, the brackets drawn invisible as the chip's padding.
// The chip shortens a long name; copyPosition() maps a position of the drawn
// text to the copied one, which has the whole name.
//
// A long entry costs one frame whatever its length: it is shown folded, its
// first `shownBytes` bytes and then a muted marker ("… 52,428,800 bytes —
// Show more") that unfolds more of it; only the shown part is formatted and
// laid out, in pieces of at most pieceChars characters, and only the pieces in
// sight are drawn. A run of text without break points is wrapped anywhere:
// wrapping it at word boundaries costs time quadratic in its length.
class ResponseWindowEntry {
public:
    // The bytes a long entry shows at first, and how many more each "Show
    // more" shows.
    static constexpr qsizetype foldBytes = 8 * 1024;
    static constexpr qsizetype unfoldStep = 16 * 1024;
    static constexpr int pieceChars = 2048;
    // A position past the shown text of a folded entry: its very end.
    static constexpr int entryEnd = INT_MAX;

    // `unfoldedFrom`: the same entry laid out for the same style with fewer
    // bytes shown; its pieces that stay the same are taken over, so showing
    // more costs the new part only.
    ResponseWindowEntry(const ResponseEntries::Entry& entry, const ResponseWindowStyle& style,
                        qsizetype shownBytes = foldBytes,
                        ResponseWindowEntry* unfoldedFrom = nullptr);
    ResponseWindowEntry(const ResponseWindowEntry&) = delete;
    ResponseWindowEntry& operator=(const ResponseWindowEntry&) = delete;

    // Height including the spacing below the entry.
    int height() const { return m_height; }
    // The text as drawn, line breaks as LF; a folded entry ends with its marker
    // on a line of its own.
    QString text() const;
    // The whole text as drawn, without laying it out (a copy has a link's
    // name in full: textOptions(style)).
    static QString plainText(const ResponseEntries::Entry& entry, const ResponseWindowStyle& style);
    // How the text is formatted for `style`: a copy of many entries formats
    // them with one EntryText of these options (plainText of each). With
    // `chipNames` link names are cut as the chips show them (the drawn text).
    static EntryTextOptions textOptions(const ResponseWindowStyle& style, bool withEnding = true,
                                        bool chipNames = false);
    // A position in the drawn text of `entry` as a position in its copied
    // text: past a shortened link name, they differ by what the chip left out.
    static int copyPosition(const ResponseEntries::Entry& entry, const ResponseWindowStyle& style,
                            int position);
    // The marker of a folded entry of `bytes` bytes.
    static QString foldMarker(qsizetype bytes);
    // Positions up to length() select the drawn text; entryEnd of a folded
    // entry is its end, the marker included.
    int length() const { return m_folded ? entryEnd : m_contentLength; }
    bool isFolded() const { return m_folded; }
    bool isCommand() const { return m_command; }
    const QString& answers() const { return m_answers; }
    QRect bubble() const { return m_bubble; }
    // Where the link's chip is drawn (relative to the entry's top-left); null
    // without a chip.
    QRect chipRect() const;
    // Whether `point` (relative to the entry's top-left) is on the fold marker.
    bool isOnFoldMarker(QPoint point) const;

    // Draws the entry with its top-left at `origin`, the characters
    // [selectionStart, selectionEnd) selected; only what meets `clip` (in the
    // painter's coordinates; null: all) is drawn.
    void draw(QPainter& painter, QPoint origin, const ResponseWindowStyle& style,
              int selectionStart, int selectionEnd, const QRect& clip = QRect()) const;
    // The character position nearest to `point` (relative to the entry's top-left).
    int hitTest(QPoint point) const;

private:
    // One laid-out stretch of the shown text. A piece cut inside a line of
    // text continues the last line of the one before it.
    struct Piece {
        int start = 0; // in the shown text
        int next = 0;  // where the next piece starts
        std::unique_ptr<QTextLayout> layout;
        qreal top = 0;
        qreal bottom = 0;
        // Where the next piece continues this one's last line; < 0: on a line of its own.
        qreal continueX = -1;
        qreal continueY = 0;
    };

    // The shown text (LF kept) and its colour ranges: in list style all of
    // them, in a bubble the chip's; `chip` gets the chip's [start, end).
    static QString compose(const ResponseEntries::Entry& entry, const ResponseWindowStyle& style,
                           QList<QTextLayout::FormatRange>* formats, bool withEnding,
                           std::pair<int, int>* chip = nullptr);
    // Lays out the pieces after those already in m_pieces.
    void layOut(const QString& text, const QList<QTextLayout::FormatRange>& formats,
                const ResponseWindowStyle& style, qreal width);
    // Takes over the pieces of `previous` that laying out m_text would make again.
    void takePiecesOf(ResponseWindowEntry& previous);
    // Lays the fold marker out from `top`; returns its bottom.
    qreal layOutMarker(qsizetype bytes, const ResponseWindowStyle& style, qreal width, qreal top);

    std::vector<Piece> m_pieces;
    QString m_text; // the shown text, line breaks as QChar::LineSeparator
    std::unique_ptr<QTextLayout> m_marker;
    QPointF m_textOrigin;
    QRect m_bubble;
    // "12.4 ms · 3 lines" beside a command in list style; empty otherwise.
    QString m_answers;
    int m_contentLength = 0;
    int m_height = 0;
    // The chip's characters "[name]" in the text; empty without a chip.
    int m_chipStart = 0;
    int m_chipEnd = 0;
    quint8 m_link = 0;
    bool m_command = false;
    bool m_folded = false;
};
