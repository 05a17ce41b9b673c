#include "pages/response/response_window_entry.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLine>
#include <cmath>

namespace {
constexpr QChar lineBreak = QChar::LineSeparator;

QTextCharFormat colored(const QColor& color) {
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

// Lays the text out into lines no wider than `width`; returns the height.
qreal layOut(QTextLayout& layout, qreal width) {
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

qreal naturalWidth(const QTextLayout& layout) {
    qreal width = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        width = qMax(width, layout.lineAt(i).naturalTextWidth());
    return width;
}
} // namespace

QString ResponseWindowEntry::answerSummary(const ResponseEntries::Entry& command) {
    if (command.answerCount <= 0)
        return QStringLiteral("no answer");
    return formatDuration(command.answerLatencyUs) + QStringLiteral(" \u00B7 ") +
           (command.answerCount == 1 ? QStringLiteral("1 line")
                                     : QStringLiteral("%L1 lines").arg(command.answerCount));
}

QString ResponseWindowEntry::compose(const ResponseEntries::Entry& entry,
                                     const ResponseWindowStyle& style,
                                     QList<QTextLayout::FormatRange>* formats) {
    const ResponseWindowColors& colors = style.colors;
    std::vector<ResponseLine::MarkRange> marks;
    QString content =
        entry.getString(style.asHex, style.showLineEndings, style.chat ? nullptr : &marks);
    if (style.chat)
        return content;
    auto add = [formats](int start, int length, const QColor& color) {
        if (formats && length > 0)
            formats->append({start, length, colored(color)});
    };
    QString text;
    const QColor entryColor = entry.isCommand ? colors.secondary : colors.text;
    if (style.tsFormat != TimestampFormat::none) {
        text = entry.getTimeStamp(style.tsFormat) + QStringLiteral("  ");
        add(0, int(text.size()), colors.grey);
    }
    // The content in the entry's colour, its line-ending marks in grey.
    const int base = int(text.size());
    int done = 0;
    for (const ResponseLine::MarkRange& mark : marks) {
        add(base + done, mark.start - done, entryColor);
        add(base + mark.start, mark.length, colors.grey);
        done = mark.start + mark.length;
    }
    add(base + done, int(content.size()) - done, entryColor);
    text += content;
    if (style.showLineEndings) {
        const QString mark = entry.getLineEnding(style.asHex);
        add(int(text.size()), int(mark.size()), colors.grey);
        text += mark;
    }
    return text;
}

QString ResponseWindowEntry::plainText(const ResponseEntries::Entry& entry,
                                       const ResponseWindowStyle& style) {
    return compose(entry, style, nullptr);
}

ResponseWindowEntry::ResponseWindowEntry(const ResponseEntries::Entry& entry,
                                         const ResponseWindowStyle& style)
    : m_command(entry.isCommand) {
    QString text = compose(entry, style, &m_formats);
    // One character for one: selection positions stay text positions.
    text.replace(u'\n', lineBreak);

    m_layout.setText(text);
    m_layout.setFont(style.font);
    m_layout.setCacheEnabled(true);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    if (!style.chat)
        m_layout.setFormats(m_formats);

    const qreal emptyHeight = QFontMetricsF(style.font).height();
    if (style.chat) {
        const int maxBubble =
            qMax(2 * ResponseWindowStyle::bubblePaddingX + 8, int(style.width * 0.8));
        const qreal textHeight = qMax(
            emptyHeight, layOut(m_layout, maxBubble - 2 * ResponseWindowStyle::bubblePaddingX));
        const int bubbleWidth = qMin(maxBubble, int(std::ceil(naturalWidth(m_layout))) +
                                                    2 * ResponseWindowStyle::bubblePaddingX);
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
            m_answers = answerSummary(entry);
            const int room = QFontMetrics(style.font).horizontalAdvance(m_answers) +
                             QFontMetrics(style.font).averageCharWidth() * 3;
            if (room < width / 2)
                width -= room;
            else
                m_answers.clear();
        }
        const qreal textHeight = qMax(emptyHeight, layOut(m_layout, qMax(1, width)));
        m_height = int(std::ceil(textHeight)) + ResponseWindowStyle::listSpacing;
    }
}

QString ResponseWindowEntry::text() const {
    return text(0, length());
}

QString ResponseWindowEntry::text(int from, int to) const {
    from = qBound(0, from, length());
    to = qBound(from, to, length());
    QString part = m_layout.text().mid(from, to - from);
    part.replace(lineBreak, u'\n');
    return part;
}

void ResponseWindowEntry::draw(QPainter& painter, QPoint origin, const ResponseWindowStyle& style,
                               int selectionStart, int selectionEnd) const {
    QList<QTextLayout::FormatRange> selections;
    if (selectionEnd > selectionStart) {
        QTextCharFormat format;
        format.setBackground(style.colors.selection);
        selections.append({selectionStart, selectionEnd - selectionStart, format});
    }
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
    m_layout.draw(&painter, m_textOrigin + origin, selections);
    if (!m_answers.isEmpty() && m_layout.lineCount() > 0) {
        const QTextLine first = m_layout.lineAt(0);
        painter.save();
        painter.setFont(style.font);
        painter.setPen(style.colors.grey);
        const QRectF row(origin.x(), origin.y() + m_textOrigin.y() + first.y(), style.width,
                         first.height());
        painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, m_answers);
        painter.restore();
    }
}

int ResponseWindowEntry::hitTest(QPoint point) const {
    const QPointF local = QPointF(point) - m_textOrigin;
    if (m_layout.lineCount() == 0)
        return 0;
    if (local.y() < 0)
        return 0;
    for (int i = 0; i < m_layout.lineCount(); ++i) {
        const QTextLine line = m_layout.lineAt(i);
        if (local.y() < line.y() + line.height())
            return line.xToCursor(local.x());
    }
    return length();
}
