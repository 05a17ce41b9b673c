#include "pages/response/response_window_entry.h"

#include "state/response_export.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextLine>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace {
constexpr QChar lineBreak = QChar::LineSeparator;
// A run of this many characters without a blank or line break is wrapped
// anywhere (hex dumps, base64, a wrong line ending).
constexpr int longRun = 160;

QTextCharFormat colored(const QColor& color) {
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

bool hasLongRun(QStringView text) {
    int run = 0;
    for (const QChar c : text) {
        if (c == u' ' || c == lineBreak || c == u'\t')
            run = 0;
        else if (++run >= longRun)
            return true;
    }
    return false;
}

// The end of the piece that starts at `start`, and where the next one
// starts: at the last line break in its second half when there is one (the
// break itself belongs to neither: at the end of a layout it would add an
// empty line), else after maxChars characters.
std::pair<int, int> pieceEnd(QStringView text, int start, int maxChars) {
    const int n = int(text.size());
    if (n - start <= maxChars)
        return {n, n};
    const int limit = start + maxChars;
    for (int i = limit - 1; i >= start + maxChars / 2; --i) {
        if (text[i] == lineBreak)
            return {i, i + 1};
    }
    return {limit, limit};
}

// The ranges of `all` (sorted, not overlapping) inside [from, to), relative
// to `from`; `at` walks on from one piece to the next.
QList<QTextLayout::FormatRange> formatsIn(const QList<QTextLayout::FormatRange>& all, qsizetype& at,
                                          int from, int to) {
    QList<QTextLayout::FormatRange> part;
    while (at < all.size() && all[at].start + all[at].length <= from)
        ++at;
    for (qsizetype i = at; i < all.size() && all[i].start < to; ++i) {
        const int start = qMax(all[i].start, from);
        const int end = qMin(all[i].start + all[i].length, to);
        if (end > start)
            part.append({start - from, end - start, all[i].format});
    }
    return part;
}

qreal rightEdge(const QTextLayout& layout) {
    qreal width = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        width = qMax(width, line.x() + line.naturalTextWidth());
    }
    return width;
}
} // namespace

namespace {
QString nameIn(const std::vector<QString>* names, quint8 number) {
    if (names && number < names->size() && !(*names)[number].isEmpty())
        return (*names)[number];
    return ResponseExport::defaultLinkName(number);
}
} // namespace

QString ResponseWindowStyle::linkName(quint8 number) const {
    return nameIn(linkNames.get(), number);
}

QString ResponseWindowStyle::chipName(const QString& name) {
    if (name.size() <= chipChars)
        return name;
    return name.left(chipChars - 1) + QChar(0x2026);
}

EntryTextOptions ResponseWindowEntry::textOptions(const ResponseWindowStyle& style, bool withEnding,
                                                  bool chipNames) {
    // A bubble shows the content only; the list the timestamp and marks too.
    EntryTextOptions options;
    options.timestamps = style.chat ? TimestampFormat::none : style.tsFormat;
    options.asHex = style.asHex;
    options.showLineEndings = style.showLineEndings;
    options.endingMark = withEnding && !style.chat;
    if (style.linkNames) {
        // The names are a snapshot nobody changes: a copy on the export's
        // worker reads them too.
        options.linkName = [names = style.linkNames, chipNames](quint8 number) {
            const QString name = nameIn(names.get(), number);
            return chipNames ? ResponseWindowStyle::chipName(name) : name;
        };
    }
    return options;
}

int ResponseWindowEntry::copyPosition(const ResponseEntries::Entry& entry,
                                      const ResponseWindowStyle& style, int position) {
    if (!style.linkNames || entry.isSeparator)
        return position;
    const QString name = style.linkName(entry.link).left(EntryTextOptions::nameChars);
    const int cut = int(name.size() - ResponseWindowStyle::chipName(name).size());
    if (cut == 0)
        return position;
    // Where the chip's name ends: the content's start less "] ". Only what
    // comes before the content is formatted.
    ResponseEntries::Entry head = entry;
    head.bytes = {};
    EntryText::Parts parts;
    EntryText(textOptions(style, true, true)).text(head, &parts);
    if (position < parts.contentStart - 2)
        return position;
    return int(qMin<qint64>(qint64(position) + cut, INT_MAX));
}

QString ResponseWindowEntry::compose(const ResponseEntries::Entry& entry,
                                     const ResponseWindowStyle& style,
                                     QList<QTextLayout::FormatRange>* formats, bool withEnding,
                                     std::pair<int, int>* chip) {
    EntryText::Parts parts;
    QString text =
        EntryText(textOptions(style, withEnding, true)).text(entry, formats ? &parts : nullptr);
    if (!formats)
        return text;
    const ResponseWindowColors& colors = style.colors;
    auto add = [formats](int start, int length, const QColor& color) {
        if (length > 0)
            formats->append({start, length, colored(color)});
    };
    // The chip covers "[name]", not the space before the content: the name
    // in the link's colour, the brackets invisible padding.
    int chipStart = parts.contentStart;
    if (style.linkNames && !entry.isSeparator) {
        const int chipEnd = parts.contentStart - 1;
        chipStart =
            chipEnd - int(ResponseWindowStyle::chipName(style.linkName(entry.link)).size()) - 2;
        if (chip)
            *chip = {chipStart, chipEnd};
        if (!style.chat)
            add(0, chipStart, colors.grey);
        add(chipStart, 1, Qt::transparent);
        add(chipStart + 1, chipEnd - chipStart - 2, colors.link(entry.link));
        add(chipEnd - 1, 1, Qt::transparent);
        if (!style.chat)
            add(chipEnd, 1, colors.grey);
    }
    if (style.chat)
        return text;
    if (entry.isSeparator) {
        // The program's own line (where a replay began or ended), in grey.
        add(0, int(text.size()), colors.grey);
        return text;
    }
    // The timestamp in grey, the content in the entry's colour with its
    // line-ending marks in grey, the ending's mark in grey.
    if (chipStart == parts.contentStart)
        add(0, parts.contentStart, colors.grey);
    const QColor entryColor = entry.isCommand ? colors.secondary : colors.text;
    int done = parts.contentStart;
    for (const ResponseLine::MarkRange& mark : parts.marks) {
        add(done, mark.start - done, entryColor);
        add(mark.start, mark.length, colors.grey);
        done = mark.start + mark.length;
    }
    add(done, parts.contentEnd - done, entryColor);
    add(parts.contentEnd, int(text.size()) - parts.contentEnd, colors.grey);
    return text;
}

QString ResponseWindowEntry::plainText(const ResponseEntries::Entry& entry,
                                       const ResponseWindowStyle& style) {
    return compose(entry, style, nullptr, true);
}

QString ResponseWindowEntry::foldMarker(qsizetype bytes) {
    return QStringLiteral("\u2026 %1 bytes \u2014 Show more")
        .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(qint64(bytes)));
}

ResponseWindowEntry::ResponseWindowEntry(const ResponseEntries::Entry& entry,
                                         const ResponseWindowStyle& style, qsizetype shownBytes,
                                         ResponseWindowEntry* unfoldedFrom)
    : m_link(entry.link), m_command(entry.isCommand) {
    // Only the shown part is formatted: a folded entry of 50 MB costs what
    // its first bytes cost.
    ResponseEntries::Entry shown = entry;
    m_folded = entry.bytes.size() > qMax<qsizetype>(0, shownBytes);
    if (m_folded)
        shown.bytes = entry.bytes.first(qMax<qsizetype>(0, shownBytes));
    QList<QTextLayout::FormatRange> formats;
    std::pair<int, int> chip{0, 0};
    m_text = compose(shown, style, &formats, !m_folded, &chip);
    std::tie(m_chipStart, m_chipEnd) = chip;
    m_contentLength = int(m_text.size());
    // One character for one: selection positions stay text positions.
    m_text.replace(u'\n', lineBreak);
    if (unfoldedFrom)
        takePiecesOf(*unfoldedFrom);

    const qreal emptyHeight = QFontMetricsF(style.font).height();
    if (style.chat) {
        const int maxBubble =
            qMax(2 * ResponseWindowStyle::bubblePaddingX + 8, int(style.width * 0.8));
        const qreal textWidth = maxBubble - 2 * ResponseWindowStyle::bubblePaddingX;
        layOut(m_text, formats, style, textWidth);
        qreal bottom = m_pieces.back().bottom;
        if (m_folded)
            bottom = layOutMarker(entry.bytes.size(), style, textWidth, bottom);
        qreal natural = 0;
        for (const Piece& piece : m_pieces)
            natural = qMax(natural, rightEdge(*piece.layout));
        if (m_marker)
            natural = qMax(natural, rightEdge(*m_marker));
        const qreal textHeight = qMax(emptyHeight, bottom);
        const int bubbleWidth =
            qMin(maxBubble, int(std::ceil(natural)) + 2 * ResponseWindowStyle::bubblePaddingX);
        const int bubbleHeight =
            int(std::ceil(textHeight)) + 2 * ResponseWindowStyle::bubblePaddingY;
        const int tail = ResponseWindowStyle::tailSize;
        const int x = m_command ? style.width - bubbleWidth - tail : 0;
        m_bubble = QRect(x, 0, bubbleWidth, bubbleHeight);
        m_textOrigin =
            QPointF(x + ResponseWindowStyle::bubblePaddingX, ResponseWindowStyle::bubblePaddingY);
        m_height = bubbleHeight + ResponseWindowStyle::chatSpacing;
    } else {
        // A command's answers at the right of its first line, outside the
        // text: selecting and copying the command gives the command alone.
        int width = style.width;
        if (entry.isCommand && entry.answerCount >= 0) {
            m_answers = entry.answerSummary();
            const int room = QFontMetrics(style.font).horizontalAdvance(m_answers) +
                             QFontMetrics(style.font).averageCharWidth() * 3;
            if (room < width / 2)
                width -= room;
            else
                m_answers.clear();
        }
        layOut(m_text, formats, style, qMax(1, width));
        qreal bottom = m_pieces.back().bottom;
        if (m_folded)
            bottom = layOutMarker(entry.bytes.size(), style, qMax(1, width), bottom);
        const qreal textHeight = qMax(emptyHeight, bottom);
        m_height = int(std::ceil(textHeight)) + ResponseWindowStyle::listSpacing;
    }
}

void ResponseWindowEntry::layOut(const QString& text,
                                 const QList<QTextLayout::FormatRange>& formats,
                                 const ResponseWindowStyle& style, qreal width) {
    const int n = int(text.size());
    const bool long_ = n > pieceChars;
    // Less room than this at the end of a piece's last line: the next piece
    // starts a line of its own.
    const qreal minRest = 2 * QFontMetricsF(style.font).averageCharWidth();
    qreal y = 0;
    qreal continueX = -1; // where the next piece continues the last line, or < 0
    qreal continueY = 0;
    qsizetype formatAt = 0;
    int start = 0;
    if (!m_pieces.empty()) {
        const Piece& last = m_pieces.back();
        y = last.bottom;
        continueX = last.continueX;
        continueY = last.continueY;
        start = last.next;
    }
    do {
        const auto [end, next] = pieceEnd(text, start, pieceChars);
        Piece piece;
        piece.start = start;
        piece.next = next;
        piece.layout = std::make_unique<QTextLayout>();
        QTextLayout& layout = *piece.layout;
        layout.setText(start == 0 && end == n ? text : text.mid(start, end - start));
        layout.setFont(style.font);
        layout.setCacheEnabled(true);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(long_ && hasLongRun(layout.text())
                               ? QTextOption::WrapAnywhere
                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        if (!formats.isEmpty())
            layout.setFormats(formatsIn(formats, formatAt, start, end));
        piece.top = y;
        layout.beginLayout();
        bool first = true;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            if (first && continueX >= 0 && width - continueX >= minRest) {
                line.setLineWidth(width - continueX);
                line.setPosition(QPointF(continueX, continueY));
                piece.top = continueY;
                y = qMax(y, continueY + line.height());
            } else {
                line.setLineWidth(width);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            first = false;
        }
        layout.endLayout();
        piece.bottom = y;
        continueX = -1;
        if (layout.lineCount() > 0 && next == end && end < n) {
            const QTextLine last = layout.lineAt(layout.lineCount() - 1);
            continueX = last.x() + last.horizontalAdvance();
            continueY = last.y();
        }
        piece.continueX = continueX;
        piece.continueY = continueY;
        m_pieces.push_back(std::move(piece));
        start = next;
    } while (start < n);
}

void ResponseWindowEntry::takePiecesOf(ResponseWindowEntry& previous) {
    // Where a piece ends depends only on the text before its end, so every
    // piece but the last of a shorter text that is a prefix of this one
    // comes out the same; the last one may have been cut short by the end.
    if (previous.m_pieces.size() < 2 || previous.m_text.size() >= m_text.size())
        return;
    const size_t keep = previous.m_pieces.size() - 1;
    const int same = previous.m_pieces[keep].start;
    if (QStringView(m_text).first(same) != QStringView(previous.m_text).first(same))
        return;
    m_pieces.reserve(keep + 1);
    for (size_t i = 0; i < keep; ++i)
        m_pieces.push_back(std::move(previous.m_pieces[i]));
    previous.m_pieces.clear();
}

qreal ResponseWindowEntry::layOutMarker(qsizetype bytes, const ResponseWindowStyle& style,
                                        qreal width, qreal top) {
    m_marker = std::make_unique<QTextLayout>(foldMarker(bytes), style.font);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_marker->setTextOption(option);
    qreal y = top;
    m_marker->beginLayout();
    for (QTextLine line = m_marker->createLine(); line.isValid(); line = m_marker->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_marker->endLayout();
    return y;
}

QString ResponseWindowEntry::text() const {
    QString text = m_text;
    text.replace(lineBreak, u'\n');
    if (m_marker)
        text += u'\n' + m_marker->text();
    return text;
}

bool ResponseWindowEntry::isOnFoldMarker(QPoint point) const {
    if (!m_marker || m_marker->lineCount() == 0)
        return false;
    const QPointF local = QPointF(point) - m_textOrigin;
    const QTextLine first = m_marker->lineAt(0);
    const QTextLine last = m_marker->lineAt(m_marker->lineCount() - 1);
    return local.y() >= first.y() && local.y() < last.y() + last.height() && local.x() >= 0 &&
           local.x() <= rightEdge(*m_marker);
}

void ResponseWindowEntry::draw(QPainter& painter, QPoint origin, const ResponseWindowStyle& style,
                               int selectionStart, int selectionEnd, const QRect& clip) const {
    if (style.chat) {
        const QRectF bubble = m_bubble.translated(origin);
        QPainterPath path;
        path.addRoundedRect(bubble, ResponseWindowStyle::bubbleRadius,
                            ResponseWindowStyle::bubbleRadius);
        if (m_command) {
            // The sender's tail at the lower right corner.
            const int tail = ResponseWindowStyle::tailSize;
            QPainterPath tailPath;
            tailPath.moveTo(bubble.right() - tail * 2, bubble.bottom());
            tailPath.lineTo(bubble.right() + tail, bubble.bottom());
            tailPath.quadTo(bubble.right(), bubble.bottom() - tail, bubble.right() - 1,
                            bubble.bottom() - tail * 2.5);
            tailPath.closeSubpath();
            path = path.united(tailPath);
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.fillPath(path, QColor::fromRgba(m_command ? ResponseWindowColors::commandBubble
                                                          : ResponseWindowColors::responseBubble));
        painter.restore();
        painter.setPen(QColor::fromRgba(m_command ? ResponseWindowColors::commandBubbleText
                                                  : ResponseWindowColors::responseBubbleText));
    } else {
        painter.setPen(style.colors.text);
    }
    QTextCharFormat selected;
    selected.setBackground(style.colors.selection);
    const QPointF at = m_textOrigin + origin;
    if (const QRect chip = chipRect(); !chip.isNull()) {
        // An outline in the link's colour on the card's colour: the name reads
        // as on the card, in a bubble too. At half pixels, so the edges are
        // the link's colour itself.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(style.colors.link(m_link), 1));
        painter.setBrush(style.colors.card);
        painter.drawRoundedRect(QRectF(chip.translated(origin)).adjusted(0.5, 0.5, -0.5, -0.5),
                                ResponseWindowStyle::chipRadius, ResponseWindowStyle::chipRadius);
        painter.restore();
    }
    // Only the pieces in sight: a long entry has thousands.
    const qreal top = clip.isNull() ? -1e18 : clip.top() - at.y();
    const qreal bottom = clip.isNull() ? 1e18 : clip.bottom() + 1 - at.y();
    auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), top,
                                  [](qreal y, const Piece& p) { return y < p.bottom; });
    for (; piece != m_pieces.end() && piece->top < bottom; ++piece) {
        const int length = int(piece->layout->text().size());
        const int from = qMax(selectionStart - piece->start, 0);
        const int to = qMin(qMin(selectionEnd, m_contentLength) - piece->start, length);
        QList<QTextLayout::FormatRange> selections;
        if (to > from)
            selections.append({from, to - from, selected});
        piece->layout->draw(&painter, at, selections);
    }
    if (m_marker) {
        QList<QTextLayout::FormatRange> selections;
        if (selectionEnd > m_contentLength && selectionStart < selectionEnd)
            selections.append({0, int(m_marker->text().size()), selected});
        painter.save();
        QColor muted = style.chat ? painter.pen().color() : style.colors.grey;
        if (style.chat)
            muted.setAlphaF(0.65f);
        painter.setPen(muted);
        m_marker->draw(&painter, at, selections);
        painter.restore();
    }
    if (!m_answers.isEmpty() && !m_pieces.empty() && m_pieces.front().layout->lineCount() > 0) {
        const QTextLine first = m_pieces.front().layout->lineAt(0);
        painter.save();
        painter.setFont(style.font);
        painter.setPen(style.colors.grey);
        const QRectF row(origin.x(), origin.y() + m_textOrigin.y() + first.y(), style.width,
                         first.height());
        painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, m_answers);
        painter.restore();
    }
}

QRect ResponseWindowEntry::chipRect() const {
    if (m_chipEnd <= m_chipStart || m_pieces.empty())
        return {};
    // The chip comes before the content: in the first piece, unless the
    // entry is narrower than the chip and it wrapped.
    const QTextLayout& layout = *m_pieces.front().layout;
    if (m_chipEnd > layout.text().size())
        return {};
    const QTextLine line = layout.lineForTextPosition(m_chipStart);
    if (!line.isValid() ||
        layout.lineForTextPosition(m_chipEnd - 1).lineNumber() != line.lineNumber())
        return {};
    const qreal left = line.cursorToX(m_chipStart);
    const qreal right = line.cursorToX(m_chipEnd);
    const QPointF top = m_textOrigin + QPointF(left, line.y());
    return QRect(int(std::round(top.x())), int(std::round(top.y())) + 1,
                 int(std::round(right - left)), int(std::floor(line.height())) - 1);
}

int ResponseWindowEntry::hitTest(QPoint point) const {
    const QPointF local = QPointF(point) - m_textOrigin;
    if (local.y() < 0)
        return 0;
    if (m_marker && m_marker->lineCount() > 0 && local.y() >= m_marker->lineAt(0).y())
        return entryEnd;
    // The pieces on the row of the point: a row may begin in one piece and
    // go on in the next. The last line starting left of the point wins.
    auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), local.y(),
                                  [](qreal y, const Piece& p) { return y < p.bottom; });
    if (piece == m_pieces.end())
        return m_contentLength;
    int best = -1;
    qreal bestX = -1;
    for (; piece != m_pieces.end() && piece->top <= local.y(); ++piece) {
        const QTextLayout& layout = *piece->layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (local.y() < line.y() || local.y() >= line.y() + line.height())
                continue;
            if (best < 0 || (line.x() <= local.x() && line.x() > bestX)) {
                best = piece->start + line.xToCursor(local.x());
                bestX = line.x();
            }
        }
    }
    return best < 0 ? m_contentLength : best;
}
