#include "model/command_editor_text.h"

#include "shared/byte_text.h"
#include "shared/comment_syntax.h"
#include "shared/ecma_regexp.h"

#include <algorithm>

namespace CommandEditorText {

namespace {

// Hex digits and whitespace, each stretch optionally ended by a comment. A
// "\" is no hex text, so here a "#" behind one starts a comment too.
const EcmaRegExp& hexTextRegExp() {
    static const EcmaRegExp re(
        QStringLiteral(R"(([0-9a-fA-F\s]*((%1(.*?)(\n|$))|(%2(.*?)(\n|$)))?)*)")
            .arg(CommentMarks::slashes, CommentMarks::hash));
    return re;
}

constexpr char16_t crPicture = u'\u240D';
constexpr char16_t lfPicture = u'\u240A';

void showBreaksAsPictures(QString& line) {
    for (QChar& c : line) {
        if (c == u'\r')
            c = QChar(crPicture);
        else if (c == u'\n')
            c = QChar(lfPicture);
    }
}

bool hasNonWhitespace(QStringView text) {
    for (QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

// Every match of `re` in `text` joined (characters between matches dropped).
QString concatenatedMatches(const EcmaRegExp& re, QStringView text) {
    QString result;
    qsizetype from = 0;
    while (from <= text.size()) {
        const auto m = re.firstMatch(text, from);
        if (!m)
            break;
        result += text.mid(m->start, m->length);
        from = m->length == 0 ? m->start + 1 : m->start + m->length;
    }
    return result;
}

} // namespace

QString textLine(QByteArrayView payload) {
    QString line = toAscii(payload);
    showBreaksAsPictures(line);
    return line;
}

QString hexLine(QByteArrayView payload) {
    QString line = toHexString(payload, QStringLiteral(" "), &commentRegExp());
    showBreaksAsPictures(line);
    return line;
}

QString lineText(QByteArrayView payload, bool asHex) {
    if (!asHex)
        return textLine(payload);
    // Only the pairs collapse: a comment that reads "5C 23" keeps its text.
    const auto comment = commentRegExp().firstMatchLatin1(payload);
    const qsizetype pairs = comment ? comment->start : payload.size();
    QString line = toHexString(payload.first(pairs), QStringLiteral(" "));
    collapseEscapedHashPairs(line);
    if (comment) {
        line += u' ';
        line += textLine(payload.sliced(pairs));
    }
    return line;
}

QString buildText(const CmdLines* lines, bool asHex) {
    if (!lines)
        return {};
    QString text;
    qsizetype size = 0;
    for (const CommandLine& line : *lines)
        size += (asHex ? line.payload.size() * 3 : line.payload.size()) + 1;
    text.reserve(size);
    bool first = true;
    for (const CommandLine& line : *lines) {
        if (!first)
            text += u'\n';
        first = false;
        text += lineText(line.payload, asHex);
    }
    return text;
}

namespace {

// Where the first comment of `payload` starts, when it starts before
// `window` bytes; -1 otherwise. Only the window is searched: a match that
// runs to the window's end is real unless a CR comes before the next LF
// (a comment runs to a line feed or the end).
qsizetype commentStartWithin(QByteArrayView payload, qsizetype window) {
    const QByteArrayView head = payload.first(std::min(payload.size(), window));
    const auto m = commentRegExp().firstMatchLatin1(head);
    if (!m)
        return -1;
    const qsizetype end = m->start + m->length;
    if (head.size() == payload.size() || end < head.size() || (end > 0 && head[end - 1] == '\n'))
        return m->start;
    const QByteArrayView after = payload.sliced(head.size());
    const qsizetype lf = after.indexOf('\n');
    const qsizetype cr = after.indexOf('\r');
    return cr < 0 || (lf >= 0 && lf < cr) ? m->start : -1;
}

} // namespace

ShownLine shownLine(QByteArrayView payload, bool asHex, qsizetype limit) {
    if (!asHex) {
        if (payload.size() <= limit)
            return {textLine(payload)};
        return {textLine(payload.first(limit)), limit, true};
    }
    if (payload.size() <= limit) {
        QString whole = lineText(payload, true);
        if (whole.size() <= limit)
            return {std::move(whole)};
    }
    // The pairs before the comment, each with the blank after it (more
    // follows), then the comment's text, up to the limit.
    const qsizetype comment = commentStartWithin(payload, limit + 2);
    const qsizetype pairsEnd = comment < 0 ? payload.size() : comment;
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString shown;
    shown.reserve(limit);
    qsizetype k = 0;
    while (k < pairsEnd) {
        // An escaped "#" shows as one pair and is never cut apart.
        const bool escapedHash = bytes[k] == uchar(hashEscapeByte) && k + 1 < pairsEnd &&
                                 bytes[k + 1] == uchar(hashByte);
        if (shown.size() + 3 > limit)
            return {shown, k, false};
        const unsigned char b = escapedHash ? bytes[k + 1] : bytes[k];
        shown += QChar(digits[b >> 4]);
        shown += QChar(digits[b & 15]);
        shown += u' ';
        k += escapedHash ? 2 : 1;
    }
    if (k == 0)
        shown += u' '; // a line that starts with its comment shows a blank first
    qsizetype room = std::max<qsizetype>(0, limit - shown.size());
    // A comment's mark is shown whole or not at all: half of "//" reads as
    // no comment.
    if (k < payload.size() && payload[k] == '/' && room < 2)
        room = 0;
    const qsizetype textEnd = std::min(payload.size(), k + room);
    shown += textLine(payload.sliced(k, textEnd - k));
    return {shown, textEnd < payload.size() ? textEnd : -1, true};
}

QString restText(QByteArrayView rest, bool asHex, bool restIsText) {
    return asHex && !restIsText ? lineText(rest, true) : textLine(rest);
}

CommandLine commandLine(QStringView line, qint64 lineNo, bool asHex) {
    if (!asHex)
        return CommandLine::fromString(lineNo, line);
    QString kept;
    const auto whole = hexTextRegExp().firstMatch(line);
    if (!whole || whole->start != 0 || whole->length != line.size()) {
        kept = concatenatedMatches(hexTextRegExp(), line);
        line = kept;
    }
    return CommandLine::fromHexString(commentRegExp(), lineNo, line);
}

CmdLines commandLines(QStringView text, bool asHex) {
    CmdLines lines;
    qint64 number = 1;
    for (QStringView line : text.split(u'\n'))
        lines.push_back(commandLine(line, number++, asHex));
    return lines;
}

QString withoutComments(QStringView text) {
    QString result;
    qsizetype from = 0;
    while (const auto m = commentRegExp().firstMatch(text, from)) {
        result += text.mid(from, m->start - from);
        from = m->start + m->length;
    }
    result += text.mid(from);
    return result;
}

QString lineCommand(const CmdLines* lines, qsizetype index) {
    if (!lines || index < 0 || index >= qsizetype(lines->size()))
        return {};
    return withoutComments(toAscii((*lines)[size_t(index)].payload)).trimmed();
}

QStringList selectionCommands(QStringView selected) {
    QString text;
    qsizetype from = 0;
    while (const auto m = commentRegExp().firstMatch(selected, from)) {
        text += selected.mid(from, m->start - from);
        text += u'\n';
        from = m->start + m->length;
    }
    text += selected.mid(from);
    QStringList commands;
    for (QStringView piece : QStringView(text).split(u'\n', Qt::SkipEmptyParts))
        commands << piece.trimmed().toString();
    return commands;
}

std::optional<QString> sendLineCommand(QStringView lineUpToCaret) {
    if (!hasNonWhitespace(lineUpToCaret))
        return std::nullopt;
    return lineUpToCaret.toString();
}

std::optional<QStringList> sendSelectionCommands(QStringView selected) {
    if (!hasNonWhitespace(selected))
        return std::nullopt;
    QStringList commands;
    for (QStringView piece : selected.split(u'\n', Qt::SkipEmptyParts))
        commands << piece.toString();
    return commands;
}

} // namespace CommandEditorText
